#include "layer/layer_process.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/catalog_answer.h"
#include "platform/installed_machine.h"
#include "protocol/layer_identity.h"

namespace layer {
namespace {

enum State : int { kUnknown, kInstalled, kNotInstalled };

// Written once per process under `mutex` (or by the fork handler), read without it afterwards.
std::atomic<int> state{kUnknown};
std::atomic<std::int32_t> request_counter{0};
std::mutex mutex;
bool debugging = false;

// Never destroyed, like everything the intercepted calls may reach during the host's exit.
std::string& Path() {
  static auto* path = new std::string;
  return *path;
}

std::string ReadProgramPath() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

// The catalog is read again in a child: it may belong to another session by the time it asks.
void RegisterForkHandlers() {
  pthread_atfork([] { mutex.lock(); }, [] { mutex.unlock(); },
                 [] {
                   mutex.unlock();
                   state = kUnknown;
                   request_counter = 0;
                 });
}

void Decide() {
  static std::once_flag registered;
  std::call_once(registered, RegisterForkHandlers);
  std::lock_guard lock(mutex);
  if (state != kUnknown) return;
  const char* debug = secure_getenv("QUORIN7_LAYER_DEBUG");
  debugging = debug && std::string(debug) == "1";
  Path() = ReadProgramPath();
  const auto started = std::chrono::steady_clock::now();
  bool installed = false;
  try {
    // The installed machine first: no variable switches its layer off or points it elsewhere.
    installed = platform::FollowInstalledMachineWhenSetUp(protocol::kLayerProviderId) ||
                platform::CatalogHoldsProviderAsPublished(protocol::kLayerProviderId);
  } catch (...) {
    installed = false;
  }
  state = installed ? kInstalled : kNotInstalled;
  const auto spent = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  DebugLine(std::string("catalog read: ") + (installed ? "installed" : "not installed") + " in " +
            std::to_string(spent.count()) + " us");
}

}  // namespace

bool Installed() {
  int current = state.load(std::memory_order_acquire);
  if (current == kUnknown) {
    Decide();
    current = state.load(std::memory_order_acquire);
  }
  return current == kInstalled;
}

bool KnownNotInstalled() { return state.load(std::memory_order_acquire) == kNotInstalled; }

const std::string& ProgramPath() { return Path(); }

std::int32_t NextRequestNumber() {
  std::int32_t number = ++request_counter;
  while (number <= 0) {  // after wrapping: request numbers of the text form must not be 0
    request_counter = 0;
    number = ++request_counter;
  }
  return number;
}

bool Debugging() { return debugging; }

void DebugLine(const std::string& line) {
  if (!debugging) return;
  std::string text = "winorbenix[" + std::to_string(getpid()) + "]: " + line + "\n";
  ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
}

}  // namespace layer
