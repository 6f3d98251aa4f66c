/*
 * Models the connection with marker files under MachineRoot(), looked up afresh on every call:
 * "offline" decides the connected state, and Dial removes it only when "dial-up" exists.
 * InternetDial asks the installed DialPrompt first when a prompt is forced and the machine can
 * dial, and InternetAutodial dials only when offline.
 */
#include "platform/connectivity.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/machine_root.h"

namespace platform {
namespace {

constexpr const char* kOfflineMarker = "offline";
constexpr const char* kDialUpMarker = "dial-up";

bool Exists(const char* name) {
  std::error_code error;
  return std::filesystem::exists(MachineRoot() / name, error);
}

struct PromptSlot {
  std::mutex mutex;
  DialPrompt prompt;
};

PromptSlot& Prompt() {
  // Built on first use, whichever call comes first.
  static PromptSlot slot;
  return slot;
}

// Brings the dial-up connection up; false when the machine has none.
bool Dial() {
  if (!Exists(kDialUpMarker)) return false;
  std::error_code error;
  // Removing a missing file is not an error, so dialling while already online succeeds.
  std::filesystem::remove(MachineRoot() / kOfflineMarker, error);
  return !error;
}

}  // namespace

bool InternetGetConnectedState(std::uint32_t* flags) {
  bool online = !Exists(kOfflineMarker);
  if (flags) *flags = online ? INTERNET_CONNECTION_LAN : INTERNET_CONNECTION_OFFLINE;
  return online;
}

DialPrompt SetDialPrompt(DialPrompt prompt) {
  std::lock_guard lock(Prompt().mutex);
  std::swap(Prompt().prompt, prompt);
  return prompt;
}

std::uint32_t InternetDial(const std::string& /*connection*/, std::uint32_t flags,
                           std::uintptr_t* connection_handle) {
  if (connection_handle) *connection_handle = 0;
  if ((flags & INTERNET_DIAL_FORCE_PROMPT) && Exists(kDialUpMarker)) {
    DialPrompt prompt;
    {
      std::lock_guard lock(Prompt().mutex);
      // Copied under the lock and called after releasing it, so a prompt that blocks holds no lock
      // and may itself call SetDialPrompt.
      prompt = Prompt().prompt;
    }
    if (prompt && !prompt()) return kErrorCancelled;
  }
  bool dialled = Dial();
  if (connection_handle) *connection_handle = dialled ? 1 : 0;
  return dialled ? kErrorSuccess : kErrorNoConnection;
}

bool InternetAutodial(std::uint32_t /*flags*/) {
  // Short-circuits: an online machine is never dialled.
  return InternetGetConnectedState() || Dial();
}

}  // namespace platform
