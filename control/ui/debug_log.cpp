/*
 * Drives the debug popup. StartDebug asks for a trace file through ChooseFile, then turns the
 * debug switch on and refreshes the menu. StopDebug turns the switch off and refreshes. ChooseFile
 * uses the chooser installed by SetDebugFileChooser when there is one, and the local save dialog
 * otherwise.
 */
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

// A function-local static, so it exists on first use regardless of static initialisation order.
DebugFileChooser& Chooser() {
  static DebugFileChooser chooser;
  return chooser;
}

// The save dialog: here, or where the chooser says; nullopt when cancelled.
std::optional<ChosenDebugFile> ChooseFile(framework::HWND owner, const DebugFileRequest& request) {
  // An empty std::function tests false, so setting an empty chooser brings back the local dialog.
  if (Chooser()) return Chooser()(owner, request);
  framework::SaveFileDialog dialog(request.default_ext, request.file_name, request.flags, request.filter, owner,
                                   request.title);
  if (dialog.DoModal() != framework::IDOK) return std::nullopt;
  // The local dialog hands back no open file, so the switch opens the chosen path itself.
  return ChosenDebugFile{dialog.GetPathName(), platform::UniqueFd()};
}

}  // namespace

// Replaces any chooser set before.
void SetDebugFileChooser(DebugFileChooser chooser) { Chooser() = std::move(chooser); }

void UpdateDebugMenu(framework::Menu& menu) {
  using framework::MF_BYCOMMAND;
  // Applied to whichever of the two commands must not be used in the current state.
  constexpr framework::UINT kOff = framework::MF_GRAYED | framework::MF_DISABLED;
  const bool on = DebugOn();
  menu.EnableMenuItem(kCmdStartDebug, MF_BYCOMMAND | (on ? kOff : framework::MF_ENABLED));
  menu.EnableMenuItem(kCmdStopDebug, MF_BYCOMMAND | (on ? framework::MF_ENABLED : kOff));
}

bool StartDebug(framework::HWND owner, framework::Menu* menu) {
  std::optional<ChosenDebugFile> chosen =
      ChooseFile(owner, {".txt", DataFilePath(DebugDataFolder(), "debug.txt").string(), framework::OFN_HIDEREADONLY,
                         AppString(kDebugFilterString), AppString(kDebugDialogTitleString)});
  if (!chosen) return false;
  SwitchDebugOn(chosen->path, std::move(chosen->file));
  if (menu) UpdateDebugMenu(*menu);
  return true;
}

void StopDebug(framework::Menu* menu) {
  SwitchDebugOff();
  if (menu) UpdateDebugMenu(*menu);
}

}  // namespace control
