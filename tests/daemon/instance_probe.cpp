// Stands in for the control program when the service starts one: writes what it was given (ids,
// arguments, environment, folder) to probe-<pid>.txt in its working folder and waits for a signal.
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
  const std::string name = "probe-" + std::to_string(getpid()) + ".txt";
  {
    std::ofstream out(name + ".tmp");
    out << "ids " << getuid() << " " << geteuid() << " " << getgid() << " " << getegid() << "\n";
    std::vector<gid_t> groups(static_cast<std::size_t>(getgroups(0, nullptr)));
    getgroups(static_cast<int>(groups.size()), groups.data());
    out << "groups";
    for (gid_t group : groups) out << " " << group;
    out << "\n";
    for (int i = 1; i < argc; ++i) out << "arg " << argv[i] << "\n";
    for (char** entry = environ; *entry; ++entry) out << "env " << *entry << "\n";
    char folder[4096] = {};
    out << "cwd " << (getcwd(folder, sizeof folder) ? folder : "?") << "\n";
  }
  std::rename((name + ".tmp").c_str(), name.c_str());
  for (;;) pause();
}
