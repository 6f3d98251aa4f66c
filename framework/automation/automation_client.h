#pragma once
// The client side of the automation endpoints (automation_endpoint.h): finding the processes that
// serve one under the machine root and sending a request to one of them.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include <nlohmann/json.hpp>

namespace framework {

// The directory of the endpoints and the socket of process `pid`, under the current machine root.
std::filesystem::path AutomationDirectory();
std::filesystem::path AutomationSocketPath(pid_t pid);

// The pids whose endpoint answers a connection, ascending. Sockets left behind by ended
// processes (the connection is refused) are removed.
std::vector<pid_t> AutomationProcesses();

// Sends `request` to the endpoint of `pid` and returns its reply; nullopt when the endpoint
// cannot be reached or does not answer within `timeout`.
std::optional<nlohmann::json> SendAutomationRequest(
    pid_t pid, const nlohmann::json& request,
    std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace framework
