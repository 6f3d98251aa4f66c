// The library's exports, with C linkage and undecorated names. UninstInitialize keeps the
// one-argument form whose callee removed the argument on the original platform; on this one the
// calling convention is the platform's only one.
#include <cstdint>

#include "framework/automation/automation_dialog_commands.h"
#include "framework/backend/ui_backend.h"
#include "framework/ui/proxy_credentials_dialog.h"
#include "install/uninstall_hook.h"

#define Q7_EXPORT extern "C" __attribute__((visibility("default")))

// 1: the uninstall may go on (the layer has already been removed); 0: do not uninstall.
Q7_EXPORT std::int32_t UninstInitialize(std::int32_t mode) {
  // The library's dialogs are drawn on the desktop when there is one, can be driven like any
  // other user interface, and a proxy that asks for credentials gets the framework's dialog.
  framework::StartUiBackend();
  framework::StartUiAutomation();
  platform::ProxyCredentialsPrompt previous = framework::InstallProxyCredentialsDialog();
  std::int32_t result = install::UninstallHook(mode);
  platform::SetProxyCredentialsPrompt(std::move(previous));
  return result;
}

Q7_EXPORT std::int32_t UninstUnInitialize() { return 0; }

Q7_EXPORT std::int32_t GUIDGen(char* buffer) { return install::GuidGen(buffer); }
