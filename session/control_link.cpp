/*
 * Keeps the session side connected to the control program over a Unix stream socket in its runtime
 * folder, driven by GLib main-loop sources. Start asks the system service for the program, then
 * TryConnect either wraps the socket in a SessionChannel with an input watch or schedules a retry
 * with a doubling delay. Lose tears the channel down and retries the same way. Incoming JSON lines
 * go to the message handler, and Send queues and flushes, with an output watch while bytes remain.
 * A source id of zero means no source is active.
 */
#include "session/control_link.h"

#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine_root.h"
#include "platform/service_request.h"
#include "platform/unique_fd.h"
#include "session/session_trace.h"

namespace session {
namespace {

// The retry delay starts at 250 ms and doubles after each failure up to 2000 ms: 250, 500, 1000,
// 2000, 2000 and so on.
constexpr int kFirstDelayMs = 250;
constexpr int kLongestDelayMs = 2000;
// On an installed machine the system service starts the session's control program when asked.
void AskServiceForSession() {
  // Only an installed machine is asked; otherwise the link simply tries to connect.
  if (!platform::FollowsInstalledMachine()) return;
  const std::optional<platform::SessionAnswer> answer = platform::AskServiceForSession();
  Trace(std::string("the system service says: ") +
        (answer ? std::string(platform::SessionAnswerWord(*answer)) : std::string("nothing")));
}

// The connected socket of the control program, when it runs as the owner of its runtime folder.
platform::UniqueFd ConnectToControl(std::string& why) {
  std::filesystem::path folder;
  try {
    folder = platform::RunDirectory();
  } catch (const std::exception& error) {
    why = error.what();
    return platform::UniqueFd();
  }
  // The folder's owner uid is kept here for the peer check further down.
  struct stat status {};
  if (stat(folder.c_str(), &status) != 0) {
    why = "no runtime folder " + folder.string();
    return platform::UniqueFd();
  }
  const std::filesystem::path path = folder / framework::kSessionSocketName;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path needs room for the terminating NUL that the zeroed address supplies, so a path
  // exactly as long as sun_path is refused too.
  if (path.native().size() >= sizeof address.sun_path) {
    why = "the socket's path is too long";
    return platform::UniqueFd();
  }
  path.native().copy(address.sun_path, sizeof address.sun_path - 1);
  // Any non-zero return from this non-blocking connect counts as no control program, and the
  // attempt is retried later.
  platform::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0 || connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    why = "no control program at " + path.string();
    return platform::UniqueFd();
  }
  ucred peer{};
  socklen_t size = sizeof peer;
  // SO_PEERCRED gives the uid the listening peer runs as. A program at that path under any other
  // user than the folder's owner is refused.
  if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != status.st_uid) {
    why = "the program at " + path.string() + " does not run as the owner of its folder";
    return platform::UniqueFd();
  }
  return fd;
}

}  // namespace

ControlLink::~ControlLink() {
  // Removes every GLib source still registered, so that no callback runs against a destroyed link.
  for (guint source : {input_watch_, output_watch_, retry_})
    if (source) g_source_remove(source);
}

void ControlLink::Start() {
  AskServiceForSession();
  // Start resets the backoff, so the first retry comes after the shortest delay.
  delay_ms_ = kFirstDelayMs;
  TryConnect();
}

void ControlLink::TryConnect() {
  std::string why;
  platform::UniqueFd fd = ConnectToControl(why);
  if (fd.get() < 0) {
    Retry();
    return;
  }
  // A success resets the backoff, so a later loss retries after 250 ms again.
  delay_ms_ = kFirstDelayMs;
  channel_ = std::make_unique<framework::SessionChannel>(std::move(fd));
  // HUP and ERR are watched as well, so a closed peer wakes OnInput, where Read reports the end.
  input_watch_ = g_unix_fd_add(channel_->fd(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnInput, this);
  Trace("connected to the control program");
  if (handlers_.connected) handlers_.connected();
}

void ControlLink::Retry() {
  // At most one retry timer exists; a failure while one is pending keeps that one.
  if (retry_) return;
  retry_ = g_timeout_add(static_cast<guint>(delay_ms_), OnRetry, this);
  delay_ms_ = std::min(delay_ms_ * 2, kLongestDelayMs);
}

gboolean ControlLink::OnRetry(gpointer self) {
  auto* link = static_cast<ControlLink*>(self);
  // Cleared before TryConnect because this source ends on return, and TryConnect may call Retry,
  // which schedules only when retry_ is zero.
  link->retry_ = 0;
  link->TryConnect();
  return G_SOURCE_REMOVE;
}

// Returns at once when already disconnected, so several failure paths can call it without running
// the lost handler or a retry twice.
void ControlLink::Lose(const std::string& why) {
  if (!channel_) return;
  // Both watches on the channel's descriptor are removed before the channel is destroyed.
  for (guint* source : {&input_watch_, &output_watch_}) {
    if (*source) g_source_remove(*source);
    *source = 0;
  }
  channel_.reset();
  Trace("lost the control program: " + why);
  if (handlers_.lost) handlers_.lost();
  Retry();
}

gboolean ControlLink::OnInput(gint, GIOCondition, gpointer self) {
  auto* link = static_cast<ControlLink*>(self);
  std::vector<std::string> lines;
  // Read collects the complete lines that have arrived and tells whether the connection is still
  // open; those lines are handled even when it has ended.
  const bool open = link->channel_->Read(lines);
  for (const std::string& line : lines) {
    // The non-throwing parse yields a discarded value on bad input, which is no object and is
    // dropped below.
    nlohmann::json message = nlohmann::json::parse(line, nullptr, false);
    if (!message.is_object()) {
      Trace("dropped a line that is no JSON object");
      continue;
    }
    link->handlers_.message(message);
    if (!link->channel_) return G_SOURCE_REMOVE;  // a handler lost the connection meanwhile
  }
  if (open) return G_SOURCE_CONTINUE;
  link->input_watch_ = 0;  // this source ends with the return
  link->Lose("the connection ended");
  return G_SOURCE_REMOVE;
}

// While disconnected the message and its file descriptor are dropped without notice.
void ControlLink::Send(const nlohmann::json& message, platform::UniqueFd file) {
  if (!channel_) return;
  channel_->Queue(message.dump(), std::move(file));
  Flush();
}

void ControlLink::Flush() {
  // A false return from the channel's flush counts as losing the connection.
  if (!channel_->Flush()) {
    Lose("the control program does not take what is sent");
    return;
  }
  // The output watch is added once and only while bytes remain queued; OnOutput clears it and
  // flushes again, which re-adds it if needed.
  if (channel_->HasQueued() && !output_watch_)
    output_watch_ = g_unix_fd_add(channel_->fd(), G_IO_OUT, OnOutput, this);
}

gboolean ControlLink::OnOutput(gint, GIOCondition, gpointer self) {
  auto* link = static_cast<ControlLink*>(self);
  // Cleared first because returning G_SOURCE_REMOVE ends this source, while Flush may add a new
  // one.
  link->output_watch_ = 0;
  link->Flush();
  return G_SOURCE_REMOVE;
}

}  // namespace session
