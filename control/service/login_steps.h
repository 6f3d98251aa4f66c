#pragma once
// Pure steps of the user login and the user-list load, for the state server window to call
// between its own status-bar and page updates. Pure; thread-safe.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace control {

// Resource strings these steps choose between.
inline constexpr std::uint32_t kNoUsersSetString = 69;     // "No users set"
inline constexpr std::uint32_t kAccountErrorString = 70;   // message box for response 99
inline constexpr std::uint32_t kWrongPasswordString = 88;  // status for response 101

// The login form text "user=%s&pass=%s", optionally followed by "&save=on". Values are taken as
// they stand, without unescaping.
struct LoginForm {
  std::string user;
  std::string password;
  bool save = false;  // "save=on" occurs anywhere in the text
};

// When "pass=" stands before the first "&", the password runs from after "pass=" to that "&" and
// the user name from after "user=" to the next "&" (or the end); otherwise the user name runs
// from after "user=" to the first "&" and the password from after "pass=" to the next "&" (or the
// end). A missing "user=" or "pass=" gives an empty value; when the first "&" stands before the
// user name, the name runs to the next "&" after it.
LoginForm ParseLoginForm(std::string_view text);

// The group's USERS= value as the user list: every piece before a "," (empty ones included), then
// the text after the last "," when it is not empty. An empty value gives the single entry
// `no_users_text` (string 69).
std::vector<std::string> SplitUserList(std::string_view users, std::string_view no_users_text);

// What the window does with the response code of a password lookup.
struct ResponseCodeOutcome {
  bool go_on = true;                               // false: the login counts as failed (99)
  std::optional<std::uint32_t> message_box_string;  // show this string in a message box
  std::optional<std::uint32_t> status_string;       // show this string as status, when the
                                                    // main window is open
};

ResponseCodeOutcome HandleResponseCode(std::int32_t code);

}  // namespace control
