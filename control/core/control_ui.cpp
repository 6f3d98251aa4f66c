/*
 * Holds the process's single hook table as a function-local static. MessageBox goes through the
 * installed hook, or else writes the text to stderr and answers IDOK. ResourceString returns ""
 * when there is no resource module or no such string.
 */
#include "control/core/control_ui.h"

#include "control/trace/trace.h"
#include "framework/core/resource_module.h"

namespace control {

ControlUiHooks& UiHooks() {
  static ControlUiHooks hooks;
  return hooks;
}

int MessageBox(const std::string& text, const std::string& caption, unsigned type) {
  if (UiHooks().message_box) return UiHooks().message_box(text, caption, type);
  WriteStderrLine("message box" + (caption.empty() ? std::string() : " \"" + caption + "\"") + ": " + text);
  return framework::IDOK;
}

std::string ResourceString(std::uint32_t id) {
  auto module = framework::AppResourceModule();
  if (!module) return {};
  auto text = module->LoadString(id);
  return text ? std::string(*text) : std::string();
}

}  // namespace control
