#pragma once
// What quorin7 answers from its command line and settings alone, before any other work (no
// semaphore, no window, nothing created under the machine root for --help and --version).
#include <optional>
#include <string>
#include <vector>

namespace control {

// "--help" (or "-h") prints the usage on standard output, "--version" the product version of the
// version resource of quorin7.dll; either returns the exit code. Nothing for any other line.
std::optional<int> AnswerInfoSwitches(const std::vector<std::string>& args);

// When no group is configured and there is no display on which the program could say so (nor the
// UI automation endpoint, which stands in for one), prints
// on standard error what is missing and how to configure it and returns true: the program would
// otherwise wait invisibly for a login that nobody can give. Not for "-install".
bool ReportMissingSetup(const std::vector<std::string>& args);

}  // namespace control
