#pragma once
// Records the requests that a real service would act on later: site reviews, account keep/cancel
// requests and challenge checks. Each record is a JSON object with a "kind" ("review", "account",
// "challenge") and the request's fields; passwords are never recorded.
//
// Records are kept in memory (served to tests as JSON arrays) and, when a log file is given,
// appended to it as one JSON object per line, flushed at once so another process can read it.
//
// Thread-safe.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

namespace outside {

class RequestRecorder {
 public:
  // Throws std::runtime_error when the log file cannot be opened for appending.
  explicit RequestRecorder(const std::filesystem::path& log_file = {});

  void Record(nlohmann::json record);
  // Every record of this kind, oldest first, as a JSON array.
  nlohmann::json Records(std::string_view kind) const;

 private:
  mutable std::mutex mutex_;
  std::vector<nlohmann::json> records_;
  std::ofstream log_;
};

}  // namespace outside
