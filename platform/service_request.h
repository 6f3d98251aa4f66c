#pragma once
// Asking the system service (quorin7d) about the session of this process's user: the client
// writes the line "session\n" to the service's request socket, and the service, which takes the
// client's uid from the socket's peer credentials (never from the message), starts the user's
// control program when the user is filtered and has none, and answers one line:
//   "ready"       the user's control program runs and its folder exists
//   "starting"    it was started just now (or is being restarted)
//   "unfiltered"  the user is not filtered: the layer lets everything of the user's programs pass
// Both sides use these words from here.
#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

enum class SessionAnswer { kReady, kStarting, kUnfiltered };

inline constexpr std::string_view kSessionRequest = "session\n";
// The service's request socket on the installed machine.
inline constexpr const char* kServiceSocketName = "daemon.sock";

std::string_view SessionAnswerWord(SessionAnswer answer);
// The answer a line (without its newline) names; nothing for any other line.
std::optional<SessionAnswer> ParseSessionAnswer(std::string_view line);

// Asks the service at `socket` (default: kServiceRunBase's). A peer that does not run as root is
// not the service and not asked. Nothing when no answer came within `timeout_ms`. Throws nothing
// but std::bad_alloc and uses one descriptor of its own: safe inside the socket layer.
std::optional<SessionAnswer> AskServiceForSession(const std::filesystem::path& socket = {}, int timeout_ms = 2000);

}  // namespace platform
