#pragma once
// The control program's screen drawn in the person's session: its windows and popup with the
// GTK views of the framework (gtk_screen.h), its pages in the browser engine (page_mirrors.h),
// its tray icon in the desktop's tray (session_tray.h). What the person does is sent as a
// person's input, numbered; a state answered before the control program took the newest input is
// not shown (it would set back what the person just did), the one that answers it is.
//
// Threads: the GTK thread only.
#include <cstdint>
#include <optional>

#include "framework/backend/gtk/gtk_screen.h"
#include "framework/backend/screen/screen_state.h"
#include "session/control_link.h"
#include "session/page_mirrors.h"
#include "session/session_tray.h"

namespace session {

class RemoteScreen {
 public:
  explicit RemoteScreen(ControlLink& link);
  RemoteScreen(const RemoteScreen&) = delete;
  RemoteScreen& operator=(const RemoteScreen&) = delete;

  void StartTray() { tray_.Start(); }
  // A state of the control program that answers its inputs up to number `ack`.
  void Show(framework::ScreenState state, std::uint64_t ack);
  // A new connection, or none: nothing of a control program is on the screen.
  void Clear();

 private:
  void Give(const framework::PersonInput& input);
  std::optional<PageMirrors::Host> HostOf(framework::HWND view) const;

  ControlLink& link_;
  framework::GtkScreen screen_;
  PageMirrors pages_;
  SessionTray tray_;
  std::uint64_t sent_ = 0;  // the number of the last input sent on this connection
  framework::ScreenState shown_;
};

}  // namespace session
