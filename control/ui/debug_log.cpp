#include "control/ui/debug_log.h"

#include "control/service/data_folder.h"
#include "control/ui/debug_trace.h"
#include "framework/core/resource_module.h"
#include "framework/ui/save_file_dialog.h"
#include "platform/registry.h"

namespace control {
namespace {

constexpr const char* kDefaultHeader = "Debug File Started: ";

// The switch; main thread only.
struct DebugSwitch {
  bool on = false;
  std::string path;
  std::string data_folder;
};

DebugSwitch& Switch() {
  static DebugSwitch state;
  return state;
}

std::string AppString(std::uint32_t id) {
  const auto module = framework::AppResourceModule();
  const auto text = module ? module->LoadString(id) : std::nullopt;
  return text ? std::string(*text) : std::string();
}

void StartTrace(const std::string& path) {
  std::string header = AppString(kDebugHeaderString);
  OpenDebugTrace(path, header.empty() ? kDefaultHeader : header);
}

}  // namespace

void InitDebugSwitch(const Settings& settings) {
  DebugSwitch& state = Switch();
  state.on = settings.DebugTraceOn();
  state.path = settings.debug_path;
  state.data_folder = settings.data_folder;
  if (state.on) StartTrace(state.path);
}

bool DebugOn() { return Switch().on; }

const std::string& DebugPath() { return Switch().path; }

void UpdateDebugMenu(framework::Menu& menu) {
  using framework::MF_BYCOMMAND;
  constexpr framework::UINT kOff = framework::MF_GRAYED | framework::MF_DISABLED;
  const bool on = DebugOn();
  menu.EnableMenuItem(kCmdStartDebug, MF_BYCOMMAND | (on ? kOff : framework::MF_ENABLED));
  menu.EnableMenuItem(kCmdStopDebug, MF_BYCOMMAND | (on ? framework::MF_ENABLED : kOff));
}

bool StartDebug(framework::HWND owner, framework::Menu* menu) {
  DebugSwitch& state = Switch();
  framework::SaveFileDialog dialog(".txt", DataFilePath(state.data_folder, "debug.txt").string(),
                                   framework::OFN_HIDEREADONLY, AppString(kDebugFilterString), owner,
                                   AppString(kDebugDialogTitleString));
  if (dialog.DoModal() != framework::IDOK) return false;
  state.path = dialog.GetPathName();
  state.on = true;
  if (menu) UpdateDebugMenu(*menu);
  platform::RegistryKey key;
  if (key.Open(kSettingsKey, platform::KEY_WRITE) == platform::ERROR_SUCCESS) {
    key.SetDword("DEBUG", 1);
    // DEBUG_PATH is stored without its terminating zero.
    key.SetValue("DEBUG_PATH", platform::REG_SZ, state.path.data(),
                 static_cast<platform::DWORD>(state.path.size()));
  }
  StartTrace(state.path);
  return true;
}

void StopDebug(framework::Menu* menu) {
  DebugSwitch& state = Switch();
  state.on = false;
  if (menu) UpdateDebugMenu(*menu);
  platform::RegistryKey key;
  if (key.Open(kSettingsKey, platform::KEY_ALL_ACCESS) == platform::ERROR_SUCCESS) {
    key.SetDword("DEBUG", 0);
    key.DeleteValue("DEBUG_PATH");
  }
  CloseDebugTrace();
}

}  // namespace control
