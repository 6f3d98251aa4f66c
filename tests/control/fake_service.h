#pragma once
// A loopback stand-in for the filtering service's query endpoint: records every raw query string
// it receives and answers with what the test's handler returns. Runs on 127.0.0.1, a free port.
//
// ServiceTest is the fixture for tests that talk to it: a private machine root, no proxy from the
// environment, no proxy prompt installed.
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

#include "control/service/service_query.h"
#include "tests/support/temp_machine.h"

namespace service_testing {

struct Reply {
  int status = 200;
  std::string body;
};

class FakeService {
 public:
  using Handler = std::function<Reply(const std::string& query)>;
  explicit FakeService(Handler handler);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // The endpoint at "/v700.php", with short waits for tests.
  control::ServiceEndpoint endpoint() const;
  // The query strings received so far (the text after "?"), in order.
  std::vector<std::string> queries() const;

 private:
  Handler handler_;
  mutable std::mutex mutex_;
  std::vector<std::string> queries_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class ServiceTest : public testing_support::MachineTest {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  std::vector<std::pair<std::string, std::string>> saved_proxy_;
};

}  // namespace service_testing
