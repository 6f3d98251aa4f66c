/*
 * Keeps every record in memory and, when a log path was given, appends it to that file as well. A
 * single mutex covers both steps, so the file and the list hold records in the same order.
 */
#include "outside/service/request_recorder.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace outside {

RequestRecorder::RequestRecorder(const std::filesystem::path& log_file) {
  if (log_file.empty()) return;
  log_.open(log_file, std::ios::app);
  if (!log_) throw std::runtime_error(log_file.string() + ": cannot be opened: " + std::strerror(errno));
}

void RequestRecorder::Record(nlohmann::json record) {
  std::lock_guard lock(mutex_);
  if (log_.is_open()) {
    // Request texts come unescaped from clients; replace invalid UTF-8 rather than fail.
    log_ << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n' << std::flush;
  }
  records_.push_back(std::move(record));
}

nlohmann::json RequestRecorder::Records(std::string_view kind) const {
  std::lock_guard lock(mutex_);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& record : records_) {
    if (record.at("kind") == kind) list.push_back(record);
  }
  return list;
}

}  // namespace outside
