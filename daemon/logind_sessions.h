#pragma once
// The users with a session, as the login manager (systemd-logind) knows them, through sd-login.
// Where logind does not run (containers, CI, machines without systemd) there is nothing to ask:
// the service then learns of sessions from requests alone.
#include <sys/types.h>

#include <memory>
#include <set>

typedef struct sd_login_monitor sd_login_monitor;  // as sd-login.h declares it

namespace service {

class LogindSessions {
 public:
  // Watching logind's users, or null when logind does not run here.
  static std::unique_ptr<LogindSessions> WatchIfRunning();
  ~LogindSessions();
  LogindSessions(const LogindSessions&) = delete;
  LogindSessions& operator=(const LogindSessions&) = delete;

  // Readable when the users or their sessions changed; Flush() after each wake-up.
  int fd() const;
  void Flush();
  // The users with at least one session that is online or active (not closing, not only lingering).
  std::set<uid_t> UsersWithSessions() const;

 private:
  explicit LogindSessions(sd_login_monitor* monitor) : monitor_(monitor) {}
  sd_login_monitor* monitor_;
};

}  // namespace service
