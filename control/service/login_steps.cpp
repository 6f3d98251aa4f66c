/*
 * Parses the login form, splits the group's user list and maps a password lookup's response code
 * to what the window does, all without shared state.
 */
#include "control/service/login_steps.h"

#include "control/service/service_query.h"

namespace control {
namespace {

constexpr std::string_view kUserField = "user=";
constexpr std::string_view kPasswordField = "pass=";
constexpr std::size_t kNone = std::string_view::npos;

// The value after `field` (found at `at`) up to `end`; up to the next "&" after it when `end`
// is kNone or stands before the value.
std::string FieldValue(std::string_view text, std::size_t at, std::string_view field,
                       std::size_t end = kNone) {
  // For "&user=k" the first "&" (0) stands before the value start (6), so the value runs to the
  // next "&" or the end, giving "k".
  if (at == kNone) return {};
  const std::size_t start = at + field.size();
  if (end == kNone || end < start) end = text.find('&', start);
  return std::string(text.substr(start, end == kNone ? kNone : end - start));
}

}  // namespace

LoginForm ParseLoginForm(std::string_view text) {
  const std::size_t user = text.find(kUserField);
  const std::size_t password = text.find(kPasswordField);
  const std::size_t first_ampersand = text.find('&');
  LoginForm form;
  form.save = text.find("save=on") != kNone;
  // For "pass=x&user=k" the password runs from 5 to the "&" at 6, giving "x", and the user name
  // runs to the end, giving "k"; for "user=k&pass=x&save=on" the else branch gives "k" and "x".
  if (password != kNone && first_ampersand != kNone && password < first_ampersand) {
    form.password = FieldValue(text, password, kPasswordField, first_ampersand);
    form.user = FieldValue(text, user, kUserField);
  } else {
    form.user = FieldValue(text, user, kUserField, first_ampersand);
    form.password = FieldValue(text, password, kPasswordField);
  }
  return form;
}

std::vector<std::string> SplitUserList(std::string_view users, std::string_view no_users_text) {
  if (users.empty()) return {std::string(no_users_text)};
  std::vector<std::string> list;
  std::size_t start = 0;
  for (std::size_t comma = users.find(','); comma != kNone; comma = users.find(',', start)) {
    list.emplace_back(users.substr(start, comma - start));
    start = comma + 1;
  }
  // A trailing comma adds no empty entry: "a," gives only "a", while "a,,b" keeps the empty middle
  // piece.
  if (start < users.size()) list.emplace_back(users.substr(start));
  return list;
}

ResponseCodeOutcome HandleResponseCode(std::int32_t code) {
  switch (code) {
    case kResponseAccountError: return {.go_on = false, .message_box_string = kAccountErrorString};
    case kResponseWrongPassword: return {.go_on = true, .status_string = kWrongPasswordString};
    default: return {};
  }
}

}  // namespace control
