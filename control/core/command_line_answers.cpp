/*
 * Answers what can be answered from the command line and the settings alone, before any start-up
 * work. "--help" or "-h" prints the usage and "--version" reads the product version from the
 * resource library; either gives an exit code, and any other line gives nothing.
 * ReportMissingSetup refuses a start that nobody could see: no group configured and no way to show
 * windows. Its checks run from cheapest to costliest, so "-install" skips both the environment
 * probe and the registry read.
 */
#include "control/core/command_line_answers.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "control/core/control_app.h"
#include "control/service/settings_store.h"
#include "framework/automation/automation_endpoint.h"
#include "framework/backend/ui_backend.h"
#include "framework/core/resource_module.h"
#include "platform/machine_root.h"
#include "platform/registry.h"

namespace control {
namespace {

constexpr const char* kUsage =
    "usage: quorin7 [-install] [-nopreferences] [--verbose] [--session-of UID]\n"
    "       quorin7 --help | --version\n"
    "\n"
    "The control program of the internet filter: it stays resident, answers the socket layer's\n"
    "questions about every connection and web request of the session's programs, and asks the\n"
    "filtering service when nothing local decides. Started while it is already running, it opens\n"
    "the resident instance's preferences window instead.\n"
    "\n"
    "  -install        write the socket layer's entries into the catalog and end\n"
    "  -nopreferences  when a resident instance runs, end without opening its preferences\n"
    "  --verbose       trace start-up, requests and notices on standard error (QUORIN7_TRACE=1)\n"
    "  --session-of UID\n"
    "                  serve the session of user UID in the system service's folders; the service\n"
    "                  quorin7d starts the control program so, as its own user, for each filtered\n"
    "                  user (refused for anyone else)\n"
    "  --help          show this text and end\n"
    "  --version       show the version and end\n"
    "\n"
    "The machine-wide state lives under the machine root: QUORIN7_MACHINE when set, else\n"
    "/var/lib/quorin7 when it exists (the installed package), else ~/.local/state/quorin7/machine.\n"
    "Configure the filter with quorin7-setup. Once it is set up there, the system service runs the\n"
    "control program of every filtered user's session, and quorin7 started by a user hands over to\n"
    "it.\n";

// Compares whole arguments only, so "--helpme" does not match "--help".
bool Has(const std::vector<std::string>& args, const char* word) {
  return std::find(args.begin(), args.end(), word) != args.end();
}

// Returns 1 with the loader's text, or with a missing-resource note, when there is no version.
// Otherwise it prints the four product version parts joined by dots; for example, 2, 1, 0, 5 gives
// 2.1.0.5.
int PrintVersion() {
  framework::ResourceLoadError error;
  auto module = framework::ResourceModule::Load(kResourceLibraryName, error);
  if (!module || !module->Version()) {
    std::cerr << "quorin7: cannot read the version of " << kResourceLibraryName << ": "
              << (module ? "it has no version resource" : error.text) << "\n";
    return 1;
  }
  const auto& parts = module->Version()->product_version;
  std::cout << "quorin7 " << parts[0] << '.' << parts[1] << '.' << parts[2] << '.' << parts[3] << "\n";
  return 0;
}

// A display, a session program that draws the windows, or the automation endpoint through which
// someone drives them instead.
bool CanShowWindows() {
  if (framework::UiAutomationRequested()) return true;
  // The backend choice reads the environment through getenv; the session backend counts as a way
  // to show windows even without a display.
  if (framework::ChooseUiBackend([](const char* name) { return std::getenv(name); }) == framework::UiBackend::kSession)
    return true;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    // A variable that is set but empty does not count as a display.
    if (value && *value) return true;
  }
  return false;
}

// True only when the settings key opens and GROUP can be read and is not empty.
bool GroupConfigured() {
  platform::RegistryKey key;
  std::string group;
  return key.Open(kSettingsKey, platform::KEY_READ) == platform::ERROR_SUCCESS &&
         key.QueryString("GROUP", group) == platform::ERROR_SUCCESS && !group.empty();
}

}  // namespace

std::optional<int> AnswerInfoSwitches(const std::vector<std::string>& args) {
  // Help wins over version when both are given.
  if (Has(args, "--help") || Has(args, "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (Has(args, "--version")) return PrintVersion();
  return std::nullopt;
}

bool ReportMissingSetup(const std::vector<std::string>& args) {
  if (Has(args, "-install") || CanShowWindows() || GroupConfigured()) return false;
  std::cerr << "quorin7: no filtering group is configured (the setting GROUP under\n"
               "  " << kSettingsKey << " in the machine root " << platform::MachineRootPath().string() << "),\n"
               "  and there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set) on which to say so.\n"
               "  Configure the filter first, as root: quorin7-setup install --group NAME --service HOST:PORT\n"
               "  (see quorin7-setup --help); then start quorin7 again.\n";
  return true;
}

}  // namespace control
