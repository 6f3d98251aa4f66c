/*
 * Wraps one sd-login monitor of uid changes: WatchIfRunning makes it only where logind runs, and
 * the owner polls fd(), calls Flush() after each wake-up, then reads UsersWithSessions.
 */
#include "daemon/logind_sessions.h"

#include <systemd/sd-daemon.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace service {

std::unique_ptr<LogindSessions> LogindSessions::WatchIfRunning() {
  // sd-login's own test for a running logind: a systemd boot with its seats folder.
  if (sd_booted() <= 0 || access("/run/systemd/seats/", F_OK) != 0) return nullptr;
  sd_login_monitor* monitor = nullptr;
  if (sd_login_monitor_new("uid", &monitor) < 0) return nullptr;
  return std::unique_ptr<LogindSessions>(new LogindSessions(monitor));
}

LogindSessions::~LogindSessions() { sd_login_monitor_unref(monitor_); }

int LogindSessions::fd() const { return sd_login_monitor_get_fd(monitor_); }

void LogindSessions::Flush() { sd_login_monitor_flush(monitor_); }

std::set<uid_t> LogindSessions::UsersWithSessions() const {
  std::set<uid_t> users;
  uid_t* uids = nullptr;
  // A negative count (error) skips the loop and gives an empty set; the uid array and each state
  // string are allocated by sd-login and are freed here, even when the state lookup failed.
  const int count = sd_get_uids(&uids);
  for (int i = 0; i < count; ++i) {
    char* state = nullptr;
    if (sd_uid_get_state(uids[i], &state) >= 0) {
      const std::string_view text = state;
      if (text == "online" || text == "active") users.insert(uids[i]);
    }
    std::free(state);
  }
  std::free(uids);
  return users;
}

}  // namespace service
