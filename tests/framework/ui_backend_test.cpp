/*
 * Checks ChooseUiBackend against a set of environment tables. Each case reads variables through a
 * lookup callback instead of the process environment, so cases cannot leak into one another.
 */
#include "framework/backend/ui_backend.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using framework::UiBackend;

TEST(UiBackendTest, ChosenFromTheDisplayUnlessForced) {
  struct Case {
    std::map<std::string, std::string> environment;
    UiBackend expected;
  };
  // A non-empty DISPLAY or a WAYLAND_DISPLAY selects GTK. QUORIN7_UI overrides this only when its
  // value is one of the exact lowercase words, so "GTK" and "qt" fall back to the display rule.
  const Case cases[] = {
      {{}, UiBackend::kHeadless},
      {{{"DISPLAY", ":0"}}, UiBackend::kGtk},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, UiBackend::kGtk},
      {{{"DISPLAY", ""}}, UiBackend::kHeadless},
      {{{"DISPLAY", ":0"}, {"QUORIN7_UI", "headless"}}, UiBackend::kHeadless},
      {{{"QUORIN7_UI", "gtk"}}, UiBackend::kGtk},
      {{{"DISPLAY", ":0"}, {"QUORIN7_UI", "GTK"}}, UiBackend::kGtk},  // not a known word: ignored
      {{{"QUORIN7_UI", "qt"}}, UiBackend::kHeadless},
      {{{"QUORIN7_UI", "session"}}, UiBackend::kSession},
      {{{"DISPLAY", ":0"}, {"QUORIN7_UI", "session"}}, UiBackend::kSession},
  };
  for (const Case& c : cases) {
    // Absent names yield nullptr, the way getenv reports an unset variable.
    auto lookup = [&c](const char* name) -> const char* {
      auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    };
    std::string shown;
    // Builds a "NAME=value" list for the failure message, so a failing case can be identified.
    for (const auto& [name, value] : c.environment) shown += name + "=" + value + " ";
    EXPECT_EQ(framework::ChooseUiBackend(lookup), c.expected) << shown;
  }
}

}  // namespace
