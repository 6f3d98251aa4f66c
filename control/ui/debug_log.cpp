#include "control/ui/debug_log.h"

#include "control/service/data_folder.h"
#include "framework/core/resource_module.h"
#include "framework/ui/save_file_dialog.h"

namespace control {
namespace {

std::string AppString(std::uint32_t id) {
  const auto module = framework::AppResourceModule();
  const auto text = module ? module->LoadString(id) : std::nullopt;
  return text ? std::string(*text) : std::string();
}

}  // namespace

void UpdateDebugMenu(framework::Menu& menu) {
  using framework::MF_BYCOMMAND;
  constexpr framework::UINT kOff = framework::MF_GRAYED | framework::MF_DISABLED;
  const bool on = DebugOn();
  menu.EnableMenuItem(kCmdStartDebug, MF_BYCOMMAND | (on ? kOff : framework::MF_ENABLED));
  menu.EnableMenuItem(kCmdStopDebug, MF_BYCOMMAND | (on ? framework::MF_ENABLED : kOff));
}

bool StartDebug(framework::HWND owner, framework::Menu* menu) {
  framework::SaveFileDialog dialog(".txt", DataFilePath(DebugDataFolder(), "debug.txt").string(),
                                   framework::OFN_HIDEREADONLY, AppString(kDebugFilterString), owner,
                                   AppString(kDebugDialogTitleString));
  if (dialog.DoModal() != framework::IDOK) return false;
  SwitchDebugOn(dialog.GetPathName());
  if (menu) UpdateDebugMenu(*menu);
  return true;
}

void StopDebug(framework::Menu* menu) {
  SwitchDebugOff();
  if (menu) UpdateDebugMenu(*menu);
}

}  // namespace control
