#pragma once
// The session program's connection to the control program of its session: the UI endpoint
// RunDirectory()/session.sock (framework/backend/session/session_endpoint.h), found the way the
// socket layer finds the control program. On an installed machine it first asks the system
// service (/run/quorin7/daemon.sock) to start the session's control program, which the service
// does for a filtered user that has none. It connects at start and again whenever the connection
// is lost (the control program ended or restarted), first after 250 ms, then waiting twice as long
// each time up to 2 s; without a control program the session program keeps running and trying.
//
// Trust: the peer must run as the owner of the runtime folder that holds the socket (the system
// service's user when installed, this user in a private root), checked with SO_PEERCRED.
//
// Each line received is handed on as JSON; a line that is no JSON object is dropped and traced.
// The socket is a source of GLib's main context, so messages arrive in whatever loop the GTK
// thread runs.
//
// Threads: the GTK thread only.
#include <glib.h>

#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "framework/backend/screen/session_channel.h"
#include "platform/unique_fd.h"

namespace session {

class ControlLink {
 public:
  struct Handlers {
    std::function<void()> connected;
    std::function<void()> lost;
    std::function<void(const nlohmann::json& message)> message;
  };

  explicit ControlLink(Handlers handlers) : handlers_(std::move(handlers)) {}
  ~ControlLink();
  ControlLink(const ControlLink&) = delete;
  ControlLink& operator=(const ControlLink&) = delete;

  // Connects now, or keeps trying.
  void Start();
  bool connected() const { return channel_ != nullptr; }
  // Sends `message`, with `file` beside it when it holds one; dropped when not connected.
  void Send(const nlohmann::json& message, platform::UniqueFd file = platform::UniqueFd());

 private:
  void TryConnect();
  void Retry();
  void Lose(const std::string& why);
  void Flush();
  static gboolean OnInput(gint fd, GIOCondition condition, gpointer self);
  static gboolean OnOutput(gint fd, GIOCondition condition, gpointer self);
  static gboolean OnRetry(gpointer self);

  Handlers handlers_;
  std::unique_ptr<framework::SessionChannel> channel_;
  guint input_watch_ = 0;
  guint output_watch_ = 0;
  guint retry_ = 0;
  int delay_ms_ = 0;
};

}  // namespace session
