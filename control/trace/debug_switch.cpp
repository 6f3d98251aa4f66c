/*
 * Keeps the debug switch's state in memory, mirrors it into the DEBUG and DEBUG_PATH registry
 * values and drives the trace file to match. With an opener installed, start-up holds the trace
 * and waits for the opened file, and every later switch change first forgets an unanswered request
 * so that a late answer cannot attach a file for an old path.
 */
#include "control/trace/debug_switch.h"

#include "control/trace/debug_trace.h"
#include "framework/core/resource_module.h"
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

DebugFileOpener& Opener() {
  static DebugFileOpener opener;
  return opener;
}

// Resource string kDebugHeaderString when the module and the string exist and the string is not
// empty, else the built-in text.
std::string Header() {
  const auto module = framework::AppResourceModule();
  const auto header = module ? module->LoadString(kDebugHeaderString) : std::nullopt;
  return header && !header->empty() ? std::string(*header) : kDefaultHeader;
}

void StartTrace(const std::string& path) {
  if (!Opener().reopen) {
    OpenDebugTrace(path, Header());
    return;
  }
  HoldDebugTrace();
  // The path is captured by value because the answer arrives later, when the switch's path may
  // already name another file.
  Opener().reopen(path, [path](platform::UniqueFd file) {
    // The switch may have gone off or to another file meanwhile.
    if (Switch().on && Switch().path == path) AttachDebugTrace(std::move(file), Header());
  });
}

void Forget() {
  if (Opener().forget) Opener().forget();
}

}  // namespace

void SetDebugFileOpener(DebugFileOpener opener) { Opener() = std::move(opener); }

void InitDebugSwitch(const Settings& settings) {
  DebugSwitch& state = Switch();
  state.on = settings.DebugTraceOn();
  state.path = settings.debug_path;
  state.data_folder = settings.data_folder;
  if (state.on) StartTrace(state.path);
}

bool DebugOn() { return Switch().on; }

const std::string& DebugPath() { return Switch().path; }

const std::string& DebugDataFolder() { return Switch().data_folder; }

void SwitchDebugOn(const std::string& path, platform::UniqueFd file) {
  DebugSwitch& state = Switch();
  state.path = path;
  state.on = true;
  platform::RegistryKey key;
  if (key.Open(kSettingsKey, platform::KEY_WRITE) == platform::ERROR_SUCCESS) {
    key.SetDword("DEBUG", 1);
    // DEBUG_PATH is stored without its terminating zero.
    key.SetValue("DEBUG_PATH", platform::REG_SZ, state.path.data(),
                 static_cast<platform::DWORD>(state.path.size()));
  }
  // Forgetting first keeps a pending reopen from attaching its file over the one started here; a
  // descriptor below zero means no file was passed, so the path is opened here.
  Forget();
  if (file.get() >= 0) AttachDebugTrace(std::move(file), Header());
  else OpenDebugTrace(state.path, Header());
}

void SwitchDebugOff() {
  Switch().on = false;
  platform::RegistryKey key;
  if (key.Open(kSettingsKey, platform::KEY_ALL_ACCESS) == platform::ERROR_SUCCESS) {
    key.SetDword("DEBUG", 0);
    key.DeleteValue("DEBUG_PATH");
  }
  Forget();
  CloseDebugTrace();
}

}  // namespace control
