#pragma once
// CHtmlCtrl: the preferences window's HTML view, a child control that shows a framework::HtmlView
// and reports to its parent by SendMessage:
//   0x800C (wParam 0, lParam = const char* URL) after each page has loaded;
//   0x8009 (wParam 0, lParam = const char* command) for each app: navigation, whose text after
//          "app:" is the command; the navigation itself is cancelled.
// The texts are valid during the call only. A page's meta refresh that the view leaves to its
// owner is followed with a window timer of the control once its delay has passed. A link or form
// that opens a new window, and a mailto: address, go to the desktop (platform::ShellOpen).
//
// The view is the backend's (html_view_factory.h): the browser engine on the desktop, the
// headless view otherwise.
//
// The view is registered (html_view_registry.h) while the control's window exists, so the
// automation endpoint can read and drive it.
//
// Threads: created, used and destroyed on the parent's owner thread. Lifetime: a member of its
// parent window's object; destroying its window does not free it.
#include <memory>
#include <string>

#include "framework/html/html_view.h"
#include "framework/ui/control.h"

namespace framework {
class Dialog;
}

namespace control {

inline constexpr framework::UINT kMsgHtmlCommand = 0x8009;
inline constexpr framework::UINT kMsgPageLoaded = 0x800C;
inline constexpr framework::UINT WM_MOUSEACTIVATE = 0x0021;
inline constexpr framework::LRESULT MA_ACTIVATEANDEAT = 2;

class CHtmlCtrl : public framework::Control {
 public:
  CHtmlCtrl();
  ~CHtmlCtrl() override;

  // Takes the place of the parent's control `id`: the same rectangle and id, style WS_CHILD |
  // WS_VISIBLE; the placeholder is destroyed. False when there is no such control.
  bool CreateFromStatic(int id, framework::Dialog& parent);

  // Navigates with the kNav... flags (no target frame, headers or post data).
  framework::NavigateResult Navigate(const std::string& url, unsigned flags = 0);
  framework::HtmlView& view() { return *view_; }

 protected:
  // A command of the page: sends 0x8009 with it to the parent.
  virtual void OnAppCommand(const std::string& command);

  bool OnWndMsg(const framework::MSG& msg, framework::LRESULT& result) override;

 private:
  bool OnBeforeNavigate(const std::string& url);
  void OnNavigateComplete(const std::string& url);
  void SendToParent(framework::UINT message, const std::string& text);

  std::unique_ptr<framework::HtmlView> view_;
  bool registered_ = false;
};

}  // namespace control
