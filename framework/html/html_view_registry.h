#pragma once
// Which HTML view is shown in which window, so that the automation endpoint can read and drive
// the views of a process. Framework code that owns an HtmlView registers it with the handle of the
// window that shows it, and unregisters it before the view or the window goes.
//
// Threads: Register and Unregister run on the window's owner thread (Register makes that thread
// reachable by CallOnOwnerThread). WithHtmlView may be called from any thread: it runs `action`
// on the owner thread, where the view may be used.
#include <functional>
#include <vector>

#include "framework/core/message.h"

namespace framework {

class HtmlView;

void RegisterHtmlView(HWND hwnd, HtmlView& view);
void UnregisterHtmlView(HWND hwnd);

// The view registered for `hwnd` itself, or null. On the view's owner thread only.
HtmlView* RegisteredHtmlView(HWND hwnd);

// The windows that have a registered view.
std::vector<HWND> HtmlViewWindows();

// Runs `action` on the owner thread with the view of `hwnd`, or of the first of its descendant
// windows that has one (a dialog is usually named, its view control holds the view). False when
// there is no such view.
bool WithHtmlView(HWND hwnd, const std::function<void(HtmlView&)>& action);

}  // namespace framework
