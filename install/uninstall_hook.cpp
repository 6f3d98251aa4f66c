#include "install/uninstall_hook.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "control/layer/remove_layer.h"
#include "framework/core/find_window.h"
#include "framework/core/send_message.h"
#include "install/account_dialog.h"
#include "install/account_request.h"
#include "install/challenge_authorization.h"
#include "install/password_dialog.h"
#include "install/stored_setting.h"
#include "platform/guid.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "protocol/wire.h"

namespace install {
namespace {

// Sends the notice and removes the layer: the uninstall may go on.
std::int32_t Proceed() {
  SendUninstallNotice();
  RunRemoval();
  return 1;
}

}  // namespace

std::int32_t UninstallHook(std::int32_t mode) {
  if (mode != 2 && mode != 3) {
    std::string stored = ReadStoredSetting("GPW", kSmallSettingBuffer, platform::KEY_READ);
    // In a shared machine root the control program keeps GPW in its user's own hive: the one of
    // the user who runs the uninstall, when that user's control program has logged in.
    if (stored.empty() && platform::MachineRootShared())
      stored = ReadStoredSetting("GPW", kSmallSettingBuffer, platform::KEY_READ, platform::Hive::kCurrentUser);
    if (!stored.empty()) {
      PasswordDialog password;
      password.set_stored_password(stored);
      std::intptr_t result = password.DoModal();
      if (result == framework::IDOK) {
        AccountDialog account;
        account.set_online(OnlineCheck());
        account.DoModal();
        return Proceed();
      }
      if (result != kForgotPasswordResult) return 0;
    }
  }
  return AuthorizeByChallenge(mode) ? Proceed() : 0;
}

void SendUninstallNotice() {
  if (framework::HWND window = framework::FindWindow(protocol::kWindowTitle)) {
    framework::PostMessage(window, protocol::kMsgUninstallNotice, 0, 0);
  }
}

void RunRemoval() {
  platform::RegistryKey::DeleteKey("Software\\Microsoft\\Compliance");
  if (control::RemoveLayer()) {
    std::fputs("Layer removed", stdout);
    std::fflush(stdout);
  }
}

std::int32_t GuidGen(char* buffer) {
  platform::Guid guid = platform::Guid::Create();
  if (guid.IsNull()) return 0;
  std::string text = platform::GuidToBracedString(guid);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return 1;
}

}  // namespace install
