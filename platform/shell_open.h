#pragma once
// The shell's "open" verb: show a URL or document in the user's browser, or start a program with
// parameters. The launched process is never waited for (it is reaped in the background) and never
// runs through a shell, so no character of a URL or parameter is interpreted. It starts with the
// signal mask cleared and only the standard descriptors of this process.
//
// Callers may ignore the result, but it is honest: std::errc::no_such_file_or_directory when the
// program (or the opener) is not found, another errno value when it cannot be started (not
// executable, out of resources), std::errc::invalid_argument for an empty target, or one that
// begins with "-" (the opener would read it as an option). An empty error_code means the process
// was started; what it then does (a browser that fails to show the page) is not reported.
// Thread-safe.
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

// Where ShellOpen and ShellRun go instead of starting a program in this process: a program whose
// screen is drawn by another program (the control program of the session's screen, which runs as
// another user) hands them to that program, which starts them as the person. `target` is the
// address or document of kOpen and the program of kRun; `parameters` belong to kRun. The checks of
// ShellOpen (an empty target, one beginning with "-") come first. Set once at start-up; an empty
// forwarder starts them here again.
enum class ShellVerb { kOpen, kRun };
using ShellForwarder =
    std::function<std::error_code(ShellVerb verb, const std::string& target, std::string_view parameters)>;
void ForwardShellRequests(ShellForwarder forwarder);

// Opens `target` (a URL or a document path) with the opener program: xdg-open, or the command
// line in QUORIN7_OPENER when set (its words come first, the target is appended as one argument).
std::error_code ShellOpen(const std::string& target);

// Starts `program` (a path, or a name looked up in PATH) with `parameters` split as a command line
// (SplitCommandLine).
std::error_code ShellRun(const std::string& program, std::string_view parameters);

// Sets an environment variable meant for this process and the libraries it loads (the browser
// engine's settings) and keeps it from the programs ShellOpen and ShellRun start, which should
// see the user's environment. A variable the user had already set keeps its value and is passed on
// as before. Call from main before threads start (setenv).
void SetEnvironmentForThisProgram(const char* name, const char* value);

// Splits a command line into words as Windows programs do: blanks and tabs separate words; double
// quotes group blanks into a word and may stand inside one (a"b c"d is one word); inside quotes
// "" is a literal quote; 2n backslashes before a quote give n backslashes and the quote keeps its
// meaning, 2n+1 give n backslashes and a literal quote; other backslashes are literal.
std::vector<std::string> SplitCommandLine(std::string_view line);

}  // namespace platform
