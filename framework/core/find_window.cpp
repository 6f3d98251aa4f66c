#include "framework/core/find_window.h"

#include "framework/core/window_directory.h"
#include "framework/core/window_registry.h"

namespace framework {

HWND FindWindow(const std::string& title) {
  if (title.empty()) return 0;
  if (HWND local = WindowRegistry::Instance().FindTopLevel(title)) return local;
  return WindowDirectory().FindOtherProcessWindow(title);
}

bool IsWindow(HWND hwnd) {
  if (hwnd == 0) return false;
  if (IsLocalHandle(hwnd)) return WindowRegistry::Instance().Find(hwnd) != nullptr;
  return WindowDirectory().IsListed(hwnd);
}

}  // namespace framework
