#include "control/core/control_ui.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "control/ui/debug_trace.h"
#include "framework/core/resource_module.h"

namespace control {
namespace {

std::atomic<bool> trace_enabled{false};
std::mutex stderr_mutex;

void WriteLine(const std::string& line) {
  std::lock_guard lock(stderr_mutex);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace

ControlUiHooks& UiHooks() {
  static ControlUiHooks hooks;
  return hooks;
}

int MessageBox(const std::string& text, const std::string& caption, unsigned type) {
  if (UiHooks().message_box) return UiHooks().message_box(text, caption, type);
  WriteLine("message box" + (caption.empty() ? std::string() : " \"" + caption + "\"") + ": " + text);
  return framework::IDOK;
}

void EnableTrace() { trace_enabled = true; }

bool TraceEnabled() { return trace_enabled; }

void Trace(const std::string& line) {
  DebugTrace(line);
  if (trace_enabled) WriteLine("quorin7: " + line);
}

std::string ResourceString(std::uint32_t id) {
  auto module = framework::AppResourceModule();
  if (!module) return {};
  auto text = module->LoadString(id);
  return text ? std::string(*text) : std::string();
}

}  // namespace control
