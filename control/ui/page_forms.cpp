/*
 * Stateless text and number helpers for the preferences window. Each one reads a page command or a
 * stored setting and returns the value that the window writes back to a page, to the settings or
 * to the status bar. None of them touches a window, so each result depends only on its arguments.
 */
#include "control/ui/page_forms.h"

#include <algorithm>

#include "control/service/settings_store.h"

namespace control {
namespace {

// This is a plain substring test, so a word also counts when it sits inside a longer one.
bool Contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

}  // namespace

DisplayOptions ParseDisplayOptions(std::string_view command) {
  DisplayOptions options;
  options.show_tray = Contains(command, "tray") ? 1 : 0;
  options.show_taskbar = Contains(command, "taskbar") ? 1 : 0;
  options.show_blocked = Contains(command, "blocked") ? 1 : 0;
  // The dial words are tested in a fixed order, so a text holding both "prompt" and "never" gives
  // never.
  if (Contains(command, "never")) {
    options.dial = kDialNever;
  } else if (Contains(command, "prompt")) {
    options.dial = kDialPrompt;
  } else if (Contains(command, "auto")) {
    options.dial = kDialAuto;
  } else {
    options.dial = kDialNever;
  }
  return options;
}

std::string TypedAdminPassword(std::string_view command) {
  constexpr std::string_view kField = "pass=";
  std::size_t at = command.find(kField);
  // E.g. "Login?pass=abc" gives "abc"; only the first "pass=" is used.
  return at == std::string_view::npos ? std::string() : std::string(command.substr(at + kField.size()));
}

std::string AccountName(const std::string& group, const std::string& suffix) {
  if (suffix.empty()) return group;
  // find returns npos when the suffix is absent, and substr(0, npos) then keeps the whole name;
  // e.g. "labNET" with suffix "NET" gives "lab".
  return group.substr(0, group.find(suffix));
}

std::vector<std::string> UsersLastFirst(const std::vector<std::string>& users, const std::string& last_user) {
  auto last = last_user.empty() ? users.end() : std::find(users.begin(), users.end(), last_user);
  if (last == users.end()) return users;
  // Only the first equal entry is moved to the front; e.g. {a, b, c} with "b" gives {b, a, c}.
  std::vector<std::string> ordered{*last};
  for (auto it = users.begin(); it != users.end(); ++it) {
    if (it != last) ordered.push_back(*it);
  }
  return ordered;
}

ProgramLine SplitMaintenanceCommand(const std::string& text) {
  std::size_t blank = text.find(' ');
  if (blank == std::string::npos) return {text, ""};
  return {text.substr(0, blank), text.substr(blank + 1)};
}

std::vector<int> StatusPartEdges(int width) {
  // E.g. width 803: 803 / 8 = 100, so the edges are 600, 700 and -1.
  int eighth = width / 8;
  return {eighth * 6, eighth * 7, -1};
}

}  // namespace control
