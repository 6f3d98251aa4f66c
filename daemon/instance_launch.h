#pragma once
// Starting the control program of a session: `quorin7 -nopreferences --session-of U` run as the
// service's user and group (no supplementary groups), with an environment made here and nothing
// of the service's own but root's proxy settings:
//   PATH=/usr/sbin:/usr/bin:/sbin:/bin, HOME and XDG_STATE_HOME = U's state folder,
//   QUORIN7_UI=session, LANG=C.UTF-8, http_proxy/https_proxy/no_proxy when the service has them,
//   and QUORIN7_RUN_BASE/QUORIN7_STATE_BASE when the service runs on other bases than the
//   installed ones (tests).
// Its standard output and error are the service's (the journal). It gets SIGTERM when the
// service ends, even by SIGKILL.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "daemon/session_folders.h"

namespace service {

struct InstanceLaunch {
  std::filesystem::path program;
  FolderBases bases;
  bool installed_bases = true;  // the bases are platform's fixed ones
  ServiceAccount service;
  uid_t user = 0;
};

// The environment as NAME=VALUE lines; `own` is the service's environment (environ).
std::vector<std::string> InstanceEnvironment(const InstanceLaunch& launch, const char* const* own);
// Forks and runs the program; its pid, or -1 (errno set) when it could not be forked. A child that
// cannot take on the service's identity or run the program ends with 127 before running anything.
pid_t StartInstance(const InstanceLaunch& launch, const char* const* own);

// Forks and runs `args` (the program first) as the service's user and group for good (no
// supplementary groups), in `folder`, with `environment` alone, umask 022, SIGTERM should the
// service die, and of the service's descriptors only its standard ones and `passed` (as 3, 4, ...
// in that order). Its pid, or -1 (errno set); a child that cannot become so ends with 127.
pid_t SpawnAsService(const ServiceAccount& service, const std::filesystem::path& folder,
                     std::vector<std::string> args, std::vector<std::string> environment,
                     const std::vector<int>& passed = {});

}  // namespace service
