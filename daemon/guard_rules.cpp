/*
 * Builds the nft scripts for the filter's table and runs the nft program on them. RulesScript and
 * RemovalScript only make text. RunNft and RulesLoaded go through Nft, which forks nft with a pipe
 * for its input and one for its combined output, then waits for it to exit.
 */
#include "daemon/guard_rules.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

namespace service {
namespace {

constexpr const char* kSearchPath = "/usr/sbin:/usr/bin:/sbin:/bin";

template <class Items>
std::string Listed(const Items& items) {
  std::string text;
  // Items are joined with ", ", so {0, 1000} gives "0, 1000", and an empty list gives an empty
  // string.
  for (const auto& item : items) text += (text.empty() ? "" : ", ") + std::to_string(item);
  return text;
}

// Runs nft with `args`, `input` on its standard input; its exit status (-1: not run) and output.
int Nft(const std::vector<std::string>& args, const std::string& input, std::string& output) {
  int to_child[2], from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0) return -1;
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return -1;
  }
  std::vector<std::string> command = {"nft"};
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : command) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Looked for in the service's PATH, then in the system's folders; made before the fork, after
  // which the child only calls what is safe in a child of a process with threads.
  const char* path = getenv("PATH");
  // An unset or empty PATH leaves a leading colon; the split below skips empty entries, so they
  // add no candidate.
  const std::string search = std::string(path && *path ? path : "") + ":" + kSearchPath;
  std::vector<std::string> programs;
  for (std::size_t start = 0; start <= search.size();) {
    std::size_t colon = search.find(':', start);
    if (colon == std::string::npos) colon = search.size();
    if (colon > start) programs.push_back(search.substr(start, colon - start) + "/nft");
    start = colon + 1;
  }
  const pid_t child = fork();
  if (child == 0) {
    // Output and errors share one pipe, so a rejection's message reaches RunNft.
    if (dup2(to_child[0], STDIN_FILENO) < 0 || dup2(from_child[1], STDOUT_FILENO) < 0 ||
        dup2(from_child[1], STDERR_FILENO) < 0)
      _exit(127);
    // execv returns only on failure, so each candidate is tried in turn; exit status 127 means
    // none ran.
    for (const std::string& program : programs) execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent must close the child's pipe ends, or the read below would never see end of file.
  close(to_child[0]);
  close(from_child[1]);
  if (child < 0) {
    close(to_child[1]);
    close(from_child[0]);
    return -1;
  }
  // The scripts are small: written whole before the output is read.
  for (std::size_t done = 0; done < input.size();) {
    const ssize_t n = write(to_child[1], input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(to_child[1]);
  char chunk[512];
  for (ssize_t n; (n = read(from_child[0], chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    output.append(chunk, static_cast<std::size_t>(n));
  }
  close(from_child[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal counts as not run.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string RulesScript(const GuardRules& rules) {
  const std::string table = std::string(kRulesFamily) + " " + kRulesName;
  // Both chains share these lines: sockets below UID_MIN or owned by an unfiltered uid leave the
  // chain before any redirect or reject. With uid_min 1000, uid 999 passes.
  const std::string spare = "    meta skuid < " + std::to_string(rules.uid_min) + " return\n" +
                            "    meta skuid @unfiltered return\n";
  std::ostringstream script;
  // Declaring the empty table first lets the delete succeed when no table exists, so the script
  // loads as one transaction whether or not it replaces a table.
  script << "table " << table << " {}\n"
         << "delete table " << table << "\n"
         << "table " << table << " {\n"
         << "  set unfiltered {\n"
         << "    typeof meta skuid\n"
         << "    elements = { " << Listed(rules.unfiltered) << " }\n"
         << "  }\n"
         << "  chain to_guard {\n"
         << "    type nat hook output priority -100; policy accept;\n"
         << spare
         << "    tcp dport { " << Listed(kGuardedPorts) << " } redirect to :" << rules.guard_ports.first << "-"
         << rules.guard_ports.last << "\n"
         << "  }\n"
         << "  chain refused {\n"
         << "    type filter hook output priority 0; policy accept;\n"
         << spare
         << "    udp dport { " << kQuicPort << ", " << kDnsOverTlsPort << " } reject with icmpx port-unreachable\n"
         << "    tcp dport " << kDnsOverTlsPort << " reject with tcp reset\n"
         << "  }\n"
         << "}\n";
  return script.str();
}

std::string RemovalScript() {
  const std::string table = std::string(kRulesFamily) + " " + kRulesName;
  return "table " + table + " {}\ndelete table " + table + "\n";
}

bool RunNft(const std::string& script, std::string& error) {
  std::string output;
  const int status = Nft({"-f", "-"}, script, output);
  if (status == 0) return true;
  // 127 is the child's exit when no nft could be run; any other failure carries nft's output with
  // trailing newlines trimmed.
  error = status < 0 || status == 127 ? "cannot run nft" : "nft: " + output;
  while (!error.empty() && error.back() == '\n') error.pop_back();
  return false;
}

bool RulesLoaded() {
  std::string output;
  // Listing exits nonzero when the table is absent; the output is not looked at.
  return Nft({"list", "table", kRulesFamily, kRulesName}, "", output) == 0;
}

}  // namespace service
