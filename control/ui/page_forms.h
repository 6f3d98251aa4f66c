#pragma once
// What the preferences window reads from the commands of its pages' forms and writes into the
// pages' fields. Command texts are used as the form sent them: no percent-decoding.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace control {

struct DisplayOptions {
  std::int32_t show_tray = 0;
  std::int32_t show_blocked = 0;
  std::int32_t show_taskbar = 0;
  std::int32_t dial = 0;
};

// The options of a "DisplayOptions?..." command: each flag is set when its word ("tray",
// "blocked", "taskbar") occurs anywhere in the text (case-sensitive); the dial mode is 0 for
// "never", else 1 for "prompt", else 2 for "auto", else 0, tested in that order.
DisplayOptions ParseDisplayOptions(std::string_view command);

// The password typed into the administrator login form: the text after the first "pass=" up to
// the end; empty when there is none.
std::string TypedAdminPassword(std::string_view command);

// The account name shown for `group`: the part before the first occurrence of `suffix` when the
// suffix is not empty and occurs, else the whole name.
std::string AccountName(const std::string& group, const std::string& suffix);

// The users in the order the login pages list them: `last_user` first when it is not empty and
// equals an entry (case-sensitive), then the others in list order.
std::vector<std::string> UsersLastFirst(const std::vector<std::string>& users, const std::string& last_user);

// The maintenance text split into the program (before the first blank) and its parameters (after
// it); without a blank the whole text is the program.
struct ProgramLine {
  std::string program;
  std::string parameters;
};
ProgramLine SplitMaintenanceCommand(const std::string& text);

// The right edges of the status bar's three parts for a bar `width` pixels wide: 6/8 and 7/8 of
// the width (divided by 8, remainder dropped) and the end (-1).
std::vector<int> StatusPartEdges(int width);

}  // namespace control
