/*
 * Wraps a backend HtmlView in a child control. The constructor wires the view's navigation
 * callbacks to this object, and CreateFromStatic replaces a placeholder control and registers the
 * view. OnWndMsg handles destruction, right-button activation and the refresh timer.
 * OnBeforeNavigate sends mailto: to the shell and app: commands to the parent. OnNavigateComplete
 * arms the timer for a pending refresh and reports the URL. Parent messages use synchronous
 * SendMessage, so a pointer into a local string is valid for as long as the parent needs it.
 */
#include "control/ui/html_ctrl.h"

#include <strings.h>

#include <algorithm>
#include <chrono>

#include "framework/core/send_message.h"
#include "framework/core/timer.h"
#include "framework/html/html_view_factory.h"
#include "framework/html/html_view_registry.h"
#include "framework/ui/dialog.h"
#include "framework/ui/notify_icon.h"  // the right-button message values
#include "framework/ui/window_styles.h"
#include "platform/shell_open.h"

namespace control {
namespace {

// Matched without regard to case, so "APP:" and "Mailto:" count too.
constexpr std::string_view kAppScheme = "app:";
constexpr std::string_view kMailtoScheme = "mailto:";
// The only timer id; it is killed before each SetTimer, so at most one refresh is pending.
constexpr framework::UINT_PTR kRefreshTimer = 1;

// WM_MOUSEACTIVATE carries the triggering mouse message in the high word of lParam.
bool IsRightButtonMessage(framework::UINT mouse_message) {
  return mouse_message == framework::WM_RBUTTONDOWN || mouse_message == framework::WM_RBUTTONUP ||
         mouse_message == framework::WM_RBUTTONDBLCLK;
}

bool StartsWithIgnoringCase(const std::string& text, std::string_view prefix) {
  // The size check comes first, so strncasecmp never compares past the end of `text`.
  return text.size() >= prefix.size() && strncasecmp(text.c_str(), prefix.data(), prefix.size()) == 0;
}

}  // namespace

CHtmlCtrl::CHtmlCtrl() : Control(framework::ControlKind::kOther), view_(framework::CreateHtmlView()) {
  // The callbacks capture `this` and are stored in `view_`, which this object owns.
  view_->SetBeforeNavigate([this](const std::string& url) { return OnBeforeNavigate(url); });
  view_->SetNavigateComplete([this](const std::string& url) { OnNavigateComplete(url); });
  view_->SetNewWindow([](const std::string& url) { platform::ShellOpen(url); });
}

// The window is destroyed in the destructor body, so the WM_DESTROY handling unregisters the view
// while `view_` still exists.
CHtmlCtrl::~CHtmlCtrl() { DestroyWindow(); }

bool CHtmlCtrl::CreateFromStatic(int id, framework::Dialog& parent) {
  framework::Control* placeholder = parent.GetDlgItem(id);
  if (!placeholder) return false;
  // The rectangle comes in screen coordinates and is converted to the parent's client coordinates,
  // where child positions are given.
  framework::RECT rect = placeholder->GetWindowRect();
  framework::ScreenToClient(parent.hwnd(), rect);
  // The placeholder is destroyed before Create, so the id is held by only one control.
  parent.DestroyControl(id);
  framework::ControlSpec control_spec;
  control_spec.id = id;
  control_spec.window_class = "CHtmlCtrl";
  control_spec.position = rect;
  control_spec.style = framework::WS_CHILD | framework::WS_VISIBLE;
  if (!Create(parent, control_spec)) return false;
  // `registered_` records the registration so WM_DESTROY unregisters only a view that was
  // registered.
  framework::RegisterHtmlView(hwnd(), *view_);
  registered_ = true;
  return true;
}

framework::NavigateResult CHtmlCtrl::Navigate(const std::string& url, unsigned flags) {
  return view_->Navigate(url, flags);
}

void CHtmlCtrl::OnAppCommand(const std::string& command) { SendToParent(kMsgHtmlCommand, command); }

bool CHtmlCtrl::OnWndMsg(const framework::MSG& msg, framework::LRESULT& result) {
  switch (msg.message) {
    case framework::WM_DESTROY:
      KillTimer(kRefreshTimer);
      if (registered_) framework::UnregisterHtmlView(hwnd());
      // Cleared so a later destroy does not unregister again.
      registered_ = false;
      return Control::OnWndMsg(msg, result);
    case WM_MOUSEACTIVATE:
      // The browser's context menu never opens: right-button activation is eaten.
      if (!IsRightButtonMessage(framework::HIWORD(static_cast<framework::WPARAM>(msg.lParam)))) {
        return Control::OnWndMsg(msg, result);
      }
      result = MA_ACTIVATEANDEAT;
      return true;
    case framework::WM_TIMER:
      if (msg.wParam != kRefreshTimer) return Control::OnWndMsg(msg, result);
      // One-shot: the timer is killed before the refresh is followed. The new load re-arms it
      // through OnNavigateComplete if that page also refreshes.
      KillTimer(kRefreshTimer);
      view_->FollowPendingRefresh();
      result = 0;
      return true;
    default:
      return Control::OnWndMsg(msg, result);
  }
}

// Returns true to cancel the navigation and false to let the view go on.
bool CHtmlCtrl::OnBeforeNavigate(const std::string& url) {
  if (StartsWithIgnoringCase(url, kMailtoScheme)) {
    platform::ShellOpen(url);  // the desktop's mail program writes the message
    return true;
  }
  if (!StartsWithIgnoringCase(url, kAppScheme)) return false;
  OnAppCommand(url.substr(kAppScheme.size()));
  return true;
}

void CHtmlCtrl::OnNavigateComplete(const std::string& url) {
  // Each load replaces the pending refresh, so the timer follows the page shown now.
  KillTimer(kRefreshTimer);
  if (const auto& refresh = view_->PendingRefresh()) {
    // Clamped to at least 10 ms. A zero or negative delay gives 10 ms, and a 5 s delay gives 5000
    // ms.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(refresh->delay).count();
    SetTimer(kRefreshTimer, static_cast<framework::UINT>(std::max<long long>(ms, 10)));
  }
  SendToParent(kMsgPageLoaded, url);
}

// Without a parent window the message is dropped.
void CHtmlCtrl::SendToParent(framework::UINT message, const std::string& text) {
  if (framework::UiWindow* parent = parent_window()) {
    framework::SendMessage(parent->hwnd(), message, 0, reinterpret_cast<framework::LPARAM>(text.c_str()));
  }
}

}  // namespace control
