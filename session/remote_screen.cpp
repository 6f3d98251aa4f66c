/*
 * Draws the control program's states and sends back the person's inputs, numbered per connection.
 * Give numbers each input through sent_. Show drops any state whose ack is behind sent_, then
 * mirrors pages before the GTK screen is drawn and updates the tray. It also leaves out a popup
 * that the tray host already draws.
 */
#include "session/remote_screen.h"

#include "framework/backend/screen/screen_wire.h"

namespace session {

// Members are built in declaration order: screen_, pages_, then tray_, which needs
// screen_.links(). screen_'s page_widget lambda reaches pages_ only when called, after
// construction.
RemoteScreen::RemoteScreen(ControlLink& link)
    : link_(link),
      screen_({.give = [this](const framework::PersonInput& input) { Give(input); },
               .page_widget = [this](framework::HWND view) { return pages_.WidgetOf(view); }}),
      pages_([this](const framework::PersonInput& input) { Give(input); },
             [this](framework::HWND view) { return HostOf(view); }),
      tray_(screen_.links()) {}

void RemoteScreen::Give(const framework::PersonInput& input) {
  if (!link_.connected()) return;
  // Example: after three inputs sent_ is 3, so a state with ack 2 is dropped and one with ack 3 is
  // shown.
  link_.Send({{"type", "input"}, {"seq", ++sent_}, {"input", framework::InputJson(input)}});
}

std::optional<PageMirrors::Host> RemoteScreen::HostOf(framework::HWND view) const {
  for (const framework::WindowSnapshot& window : shown_.windows)
    for (const framework::ControlSnapshot& control : window.controls)
      if (control.hwnd == view) return PageMirrors::Host{window.hwnd, control.id};
  return std::nullopt;
}

void RemoteScreen::Show(framework::ScreenState state, std::uint64_t ack) {
  if (ack < sent_) return;  // the answer to the newest input is still to come
  shown_ = std::move(state);
  // Views first, so that their hosts can place their widgets; the loads come after.
  pages_.Mirror(shown_.pages);
  tray_.Show(shown_.icons, shown_.popup);
  framework::ScreenState on_screen = shown_;
  // A popup drawn by the desktop's tray host as an exported menu is left out of the GTK screen's
  // copy, so it is not drawn twice. shown_ keeps it.
  if (on_screen.popup && tray_.HostsPopup(on_screen.popup->serial)) on_screen.popup.reset();
  screen_.Show(on_screen);
}

void RemoteScreen::Clear() {
  // sent_ is reset first so that ack 0 passes the check in Show; the empty state clears windows,
  // pages and tray.
  sent_ = 0;
  Show({}, 0);
}

}  // namespace session
