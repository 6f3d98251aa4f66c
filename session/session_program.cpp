/*
 * Joins the session program's parts. link_ is declared first, so it exists before screen_ and
 * files_, which hold it by reference. Start begins the tray search and then the connection.
 * Connecting and losing the connection both clear the screen and reset the file requests.
 * OnMessage dispatches each message by its type and traces any that fail to decode.
 */
#include "session/session_program.h"

#include "framework/backend/screen/screen_wire.h"
#include "platform/shell_open.h"
#include "session/desktop_notices.h"
#include "session/session_trace.h"

namespace session {

SessionProgram::SessionProgram()
    : link_({.connected = [this] { OnConnectionChange(); },
             .lost = [this] { OnConnectionChange(); },
             .message = [this](const nlohmann::json& message) { OnMessage(message); }}),
      screen_(link_),
      files_(link_) {}

void SessionProgram::Start() {
  // The tray starts first, so its bus lookup runs even while no control program answers.
  screen_.StartTray();
  link_.Start();
}

void SessionProgram::OnConnectionChange() {
  // Runs on both connect and loss, so nothing of an earlier connection stays shown and its
  // requests can be answered again.
  screen_.Clear();
  files_.Reset();
}

void SessionProgram::OnMessage(const nlohmann::json& message) {
  try {
    const std::string type = message.at("type").get<std::string>();
    if (type == "state") {
      screen_.Show(framework::ScreenFromJson(message.at("screen")), framework::WireNumber<std::uint64_t>(message.at("ack")));
      // A state must carry both members, even if they are null; null means no request.
      files_.OnRequests(message.at("save_dialog"), message.at("file"));
    } else if (type == "notice") {
      ShowDesktopNotice(message.at("summary").get<std::string>(), message.at("body").get<std::string>());
    } else if (type == "shell") {
      const std::string verb = message.at("verb").get<std::string>();
      const std::string target = message.at("target").get<std::string>();
      // Only the verb "run" uses parameters; any other verb opens the target.
      const std::error_code error = verb == "run" ? platform::ShellRun(target, message.at("parameters").get<std::string>())
                                                  : platform::ShellOpen(target);
      // A failure to start is only traced; nothing is sent back.
      Trace((verb == "run" ? "ran " : "opened ") + target + (error ? ": " + error.message() : ""));
    } else {
      Trace("dropped a message of unknown type " + type);
    }
  } catch (const std::exception& error) {  // WireError, or the JSON library's own
    Trace(std::string("dropped a message that does not decode: ") + error.what());
  }
}

}  // namespace session
