/*
 * Runs a loopback HTTP server on its own thread that logs each query string under a mutex and
 * answers with what the test's handler returns; the destructor stops and joins it. ServiceTest
 * clears the proxy variables for each test and restores the saved values afterwards.
 */
#include "tests/control/fake_service.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "platform/http_client.h"
#include "tests/support/child_process.h"

namespace service_testing {
namespace {

constexpr const char* kProxyVariables[] = {"http_proxy", "https_proxy", "all_proxy", "no_proxy",
                                           "HTTPS_PROXY", "ALL_PROXY",  "NO_PROXY"};

}  // namespace

FakeService::FakeService(Handler handler) : handler_(std::move(handler)) {
  server_.Get("/v700.php", [this](const httplib::Request& request, httplib::Response& response) {
    // The query is the text after the first '?', or empty when there is none: "/v700.php?GN=x"
    // gives "GN=x".
    const std::size_t question = request.target.find('?');
    const std::string query =
        question == std::string::npos ? std::string() : request.target.substr(question + 1);
    {
      std::lock_guard lock(mutex_);
      queries_.push_back(query);
    }
    // The handler runs outside the lock, so a slow handler never blocks queries().
    const Reply reply = handler_(query);
    response.status = reply.status;
    response.set_content(reply.body, "text/plain");
  });
  // Binding before listening fixes port_ before the constructor returns, so endpoint() is usable
  // at once.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind the fake service");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  testing_support::WaitUntil([this] { return server_.is_running(); });
}

FakeService::~FakeService() {
  // listen_after_bind returns only after stop, so the join would hang without it.
  server_.stop();
  thread_.join();
}

control::ServiceEndpoint FakeService::endpoint() const {
  return {.url = "http://127.0.0.1:" + std::to_string(port_) + "/v700.php",
          .connect_timeout = std::chrono::seconds(5),
          .send_timeout = std::chrono::seconds(5)};
}

std::vector<std::string> FakeService::queries() const {
  std::lock_guard lock(mutex_);
  return queries_;
}

void ServiceTest::SetUp() {
  for (const char* name : kProxyVariables) {
    // Only variables that were set are saved; TearDown restores those and leaves the rest unset.
    if (const char* value = std::getenv(name)) saved_proxy_.emplace_back(name, value);
    unsetenv(name);
  }
  platform::SetProxyCredentialsPrompt({});
}

void ServiceTest::TearDown() {
  for (const auto& [name, value] : saved_proxy_) setenv(name.c_str(), value.c_str(), 1);
  platform::SetProxyCredentialsPrompt({});
}

}  // namespace service_testing
