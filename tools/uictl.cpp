// uictl: drives the UI automation endpoints of the processes of a machine root, acting as a person
// would (see --help). Exit codes: 0 done, 1 not found or refused, 2 usage, 3 time-out.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/automation/automation_client.h"
#include "platform/machine_root.h"

namespace {

using nlohmann::json;

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
// Only Wait, and Menu when --timeout is given, end with this code; every other failure to find
// something ends with kFailed.
constexpr int kTimedOut = 3;

// Programs serve automation only when asked to, so an endpoint that is missing or silent most often
// means the program was started without it.
constexpr const char* kNotServingHint =
    "; a program serves UI automation only when started with QUORIN7_UI_AUTOMATION=1";

// main prints this when --help or -h appears anywhere among the arguments, before any parsing, so
// no other argument can turn it into a usage error.
constexpr const char* kHelp = R"(usage: uictl [--machine DIR] [--pid P] [--json] COMMAND [ARGS]

  list                              dialogs and message boxes of every UI process
  controls WINDOW                   a window's controls
  click WINDOW ID                   click a button, check box or radio button
  type WINDOW ID TEXT               replace an edit's text
  select WINDOW ID ITEM             select a list/combo/tree item by text or index
  check WINDOW ID on|off            set a check box or radio button
  key WINDOW enter|escape           press Enter or Escape in a dialog
  answer WINDOW BUTTON              end a message box: ok, cancel, abort, retry, ignore, yes,
                                    no, close, help, tryagain, continue, or a button id
  tray [left|right|double] [--id N] click a notification icon (left by default)
  tray list                         the notification icons
  menu [WINDOW] [--timeout MS]      the open popup menu (waiting up to MS for one), or a
                                    window's menu bar
  choose ITEM [--window WINDOW]     choose an item (text without "&", or command id) of the
                                    open popup, or of the window's menu bar
  dismiss                           close the open popup menu without a choice
  html WINDOW url|get ID|set ID VALUE|click ID|submit FORM|navigate URL
                                    the HTML view shown in a window (FORM: an id, or
                                    the index among the page's forms; URL: an absolute
                                    address, app: ones go to the window as page commands)
  wait --title T | --template N [--timeout MS]
                                    wait for a dialog (default time-out 10000 ms)
  taskbar-created                   tell every process the taskbar was recreated

WINDOW is a handle (0x...), a template id (#1036) or a title.
Programs serve UI automation only when started with QUORIN7_UI_AUTOMATION=1.
--machine DIR  the machine root (default: $QUORIN7_MACHINE)
--pid P        only the process P
--json         print the endpoint's replies as JSON
exit codes: 0 done, 1 not found or refused, 2 usage, 3 time-out
)";

// args holds the positional words in order, with the command as args[0]; values is keyed by the
// option spelled with its dashes, and a repeated option keeps its last value.
struct Options {
  std::vector<std::string> args;
  std::map<std::string, std::string> values;  // --pid, --id, --timeout, --title, --template, --window
  bool json = false;
};

// Thrown from parsing and from the Driver's checks; main reports its text and exits with kUsage.
struct UsageError {
  std::string text;
};

// A lone "--" is kept as a positional word rather than ending the options, and single-dash words
// such as "-5" are positional too; any other "--" word not listed is refused.
Options Parse(int argc, char** argv) {
  static const std::vector<std::string> with_value{"--machine", "--pid",   "--id",    "--timeout",
                                                   "--title",   "--template", "--window"};
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--json") {
      options.json = true;
    } else if (std::find(with_value.begin(), with_value.end(), arg) != with_value.end()) {
      // The next word is taken as the value whatever it looks like, so "--title --json" sets the
      // title to "--json".
      if (i + 1 >= argc) throw UsageError{arg + " needs a value"};
      options.values[arg] = argv[++i];
    } else if (arg.starts_with("--") && arg != "--") {
      throw UsageError{"unknown option " + arg};
    } else {
      options.args.push_back(arg);
    }
  }
  return options;
}

// strtol with base 0 reads "0x10" as 16, "010" as 8 and "12" as 12; any trailing character is
// refused, so "12ms" throws a UsageError naming `what`.
long Number(const std::string& text, const std::string& what) {
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0') throw UsageError{what + " must be a number: " + text};
  return value;
}

// nullopt when the option was not given; a UsageError when it was given but is not a number.
std::optional<long> OptionNumber(const Options& options, const std::string& name) {
  auto it = options.values.find(name);
  if (it == options.values.end()) return std::nullopt;
  return Number(it->second, name);
}

// `count` includes the command word, so "dismiss" needs exactly 1 and "choose ITEM" exactly 2.
void Require(const Options& options, std::size_t count, const char* form) {
  if (options.args.size() != count) throw UsageError{std::string("usage: uictl ") + form};
}

// Yields " name" when the field is true and an empty string when it is false or absent, so flags
// follow a line as extra words.
std::string Flag(const json& object, const char* name) {
  return object.value(name, false) ? std::string(" ") + name : "";
}

// The optional "message" field gets its own indented line; any other field of an unexpected type
// throws a json exception, which main reports as an unexpected reply.
void PrintWindow(const json& window, pid_t pid) {
  const json& rect = window["rect"];
  std::printf("%s pid=%d %s \"%s\" template=%u%s%s thread=%llu rect=%d,%d,%d,%d\n",
              window["hwnd"].get<std::string>().c_str(), pid, window["kind"].get<std::string>().c_str(),
              window["title"].get<std::string>().c_str(), window["template"].get<unsigned>(),
              Flag(window, "visible").c_str(), Flag(window, "modal").c_str(),
              window["owner_thread"].get<unsigned long long>(), rect[0].get<int>(), rect[1].get<int>(),
              rect[2].get<int>(), rect[3].get<int>());
  if (window.contains("message")) std::printf("  message \"%s\"\n", window["message"].get<std::string>().c_str());
}

// Recurses into each item's "items", indenting two more spaces per level; a separator prints as
// "----" and skips the id, text and flags.
void PrintMenu(const json& items, int depth) {
  std::string indent(2 * depth, ' ');
  for (const json& item : items) {
    if (item["separator"].get<bool>()) {
      std::printf("%s----\n", indent.c_str());
      continue;
    }
    std::printf("%s%u %s%s%s%s%s\n", indent.c_str(), item["id"].get<unsigned>(),
                item["text"].get<std::string>().c_str(), Flag(item, "default").c_str(),
                Flag(item, "grayed").c_str(), Flag(item, "disabled").c_str(), Flag(item, "checked").c_str());
    if (item.contains("items")) PrintMenu(item["items"], depth + 1);
  }
}

// The layout is chosen by the first key present, in the order controls, items, icons, element,
// url; a reply with none of them prints nothing.
void PrintReply(const json& reply, pid_t pid) {
  if (reply.contains("controls")) {
    PrintWindow(reply["window"], pid);
    for (const json& control : reply["controls"]) {
      std::string items;
      // Item texts are joined with '|', so ["Red", "Blue"] prints as items=[Red|Blue].
      for (const json& item : control["items"]) items += (items.empty() ? "" : "|") + item.get<std::string>();
      std::printf("  id=%d %s \"%s\"%s%s%s%s items=[%s] selection=%d\n", control["id"].get<int>(),
                  control["kind"].get<std::string>().c_str(), control["text"].get<std::string>().c_str(),
                  Flag(control, "visible").c_str(), Flag(control, "enabled").c_str(),
                  Flag(control, "checked").c_str(), Flag(control, "default").c_str(), items.c_str(),
                  control["selection"].get<int>());
    }
  } else if (reply.contains("items")) {
    PrintMenu(reply["items"], 0);
  } else if (reply.contains("icons")) {
    for (const json& icon : reply["icons"])
      std::printf("id=%u owner=%s pid=%d callback=0x%X icon=%llu tip=\"%s\"\n", icon["id"].get<unsigned>(),
                  icon["owner"].get<std::string>().c_str(), pid, icon["callback"].get<unsigned>(),
                  icon["icon"].get<unsigned long long>(), icon["tip"].get<std::string>().c_str());
  } else if (reply.contains("element")) {
    std::printf("%s\n", reply["element"].dump().c_str());
  } else if (reply.contains("url")) {
    std::printf("%s\n", reply["url"].get<std::string>().c_str());
  }
}

// Turns the parsed Options into automation requests, picks the processes to send them to, and maps
// the replies to output and exit codes.
class Driver {
 public:
  explicit Driver(Options options) : options_(std::move(options)) {}

  // The processes a request may go to: --pid, the process of a handle, or every UI process.
  std::vector<pid_t> Targets(const std::string& window = "") const {
    // --pid wins over everything, even over a handle naming another process.
    if (auto pid = OptionNumber(options_, "--pid")) return {static_cast<pid_t>(*pid)};
    if (window.starts_with("0x") || window.starts_with("0X")) {
      // strtoull in base 16 accepts the "0x" prefix; the upper 32 bits are taken as the pid, so
      // 0x0000123400000ABC goes to process 0x1234, that is 4660.
      unsigned long long handle = std::strtoull(window.c_str(), nullptr, 16);
      return {static_cast<pid_t>(handle >> 32)};
    }
    return framework::AutomationProcesses();
  }

  // Sends to each target until one has what the request names.
  int SendToFirst(const json& request, const std::string& window = "") const {
    auto targets = Targets(window);
    // Starts as the nobody-serves text so that an empty target list still gets a reason.
    std::string last_error = NobodyServesText();
    for (pid_t pid : targets) {
      auto reply = framework::SendAutomationRequest(pid, request);
      if (!reply) {
        last_error = "process " + std::to_string(pid) + " does not answer" + kNotServingHint;
        continue;
      }
      // The first successful reply is printed and ends the search.
      if ((*reply)["ok"].get<bool>()) {
        Print(*reply, pid);
        return kOk;
      }
      last_error = (*reply)["error"].get<std::string>();
      std::string status = (*reply)["status"].get<std::string>();
      // The endpoint judged the request's form wrong, so main exits with kUsage instead of trying
      // other processes.
      if (status == "usage") throw UsageError{last_error};
      // Only "not-found" moves on to the next process; any other refusal stops here with that
      // process's error.
      if (status != "not-found") break;
    }
    std::fprintf(stderr, "uictl: %s\n", last_error.c_str());
    return kFailed;
  }

  // The windows of every target, with their pids; nullopt when no target answers.
  std::optional<std::vector<std::pair<pid_t, json>>> ListWindows() const {
    std::optional<std::vector<std::pair<pid_t, json>>> windows;
    for (pid_t pid : Targets()) {
      auto reply = framework::SendAutomationRequest(pid, {{"command", "list"}});
      // Processes that give no reply or refuse are skipped.
      if (!reply || !(*reply)["ok"].get<bool>()) continue;
      // Set once any process answers, even with no windows, so an empty list can be told apart
      // from nobody answering.
      if (!windows) windows.emplace();
      for (const json& window : (*reply)["windows"]) windows->emplace_back(pid, window);
    }
    return windows;
  }

  // Names either the --pid process or the session's run directory, followed by the hint about
  // starting programs with automation.
  std::string NobodyServesText() const {
    std::string where = OptionNumber(options_, "--pid") ? "process " + options_.values.at("--pid")
                                                        : "any process of the session (" + platform::RunDirectory().string() + ")";
    return "no UI automation endpoint answers in " + where + kNotServingHint;
  }
  int NobodyServes() const {
    std::fprintf(stderr, "uictl: %s\n", NobodyServesText().c_str());
    return kFailed;
  }

  // --json prints the raw reply, without the pid the text form adds.
  void Print(const json& reply, pid_t pid) const {
    if (options_.json)
      std::printf("%s\n", reply.dump().c_str());
    else
      PrintReply(reply, pid);
  }

  int Run() {
    const auto& args = options_.args;
    if (args.empty()) throw UsageError{"no command (see uictl --help)"};
    const std::string& command = args[0];
    if (command == "list") return List();
    if (command == "wait") return Wait();
    if (command == "taskbar-created") return TaskbarCreated();
    if (command == "tray") return Tray();
    if (command == "menu") return Menu();
    // The --window value is both sent with the request and used to narrow the targets; without it
    // every target is tried.
    if (command == "choose") {
      Require(options_, 2, "choose ITEM [--window WINDOW]");
      json request = {{"command", "choose"}, {"item", args[1]}};
      auto window = options_.values.find("--window");
      if (window != options_.values.end()) request["window"] = window->second;
      return SendToFirst(request, window == options_.values.end() ? "" : window->second);
    }
    if (command == "dismiss") {
      Require(options_, 1, "dismiss");
      return SendToFirst({{"command", "dismiss"}});
    }
    if (command == "html") return Html();
    // Every other word, including unknown ones, goes to WindowCommand, which rejects what its
    // table lacks.
    return WindowCommand(command);
  }

 private:
  int List() {
    Require(options_, 1, "list [--pid P]");
    auto windows = ListWindows();
    if (!windows) return NobodyServes();
    if (options_.json) {
      json all = json::array();
      // In JSON each window is wrapped with the pid of the process that listed it.
      for (auto& [pid, window] : *windows) all.push_back(json{{"pid", pid}, {"window", window}});
      std::printf("%s\n", all.dump().c_str());
    } else {
      for (const auto& [pid, window] : *windows) PrintWindow(window, pid);
    }
    return kOk;
  }

  int Wait() {
    Require(options_, 1, "wait --title T | --template N [--timeout MS]");
    auto title = options_.values.find("--title");
    auto template_id = OptionNumber(options_, "--template");
    // True when both or neither of --title and --template were given.
    if ((title == options_.values.end()) == !template_id)
      throw UsageError{"wait needs exactly one of --title and --template"};
    // Defaults to 10000 ms; the windows are checked before the deadline, so even --timeout 0 makes
    // one full pass.
    auto timeout = std::chrono::milliseconds(OptionNumber(options_, "--timeout").value_or(10000));
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto windows = ListWindows();
      for (const auto& [pid, window] : windows.value_or(std::vector<std::pair<pid_t, json>>{})) {
        // A title must match exactly; a template is compared as a number, so "--template 0x40C"
        // matches template 1036.
        bool match = template_id ? window["template"].get<long>() == *template_id
                                 : window["title"].get<std::string>() == title->second;
        if (match) {
          // In JSON only the window object is printed, without its pid.
          options_.json ? (void)std::printf("%s\n", window.dump().c_str()) : PrintWindow(window, pid);
          return kOk;
        }
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        std::fprintf(stderr, "uictl: no such window after %lld ms%s\n", static_cast<long long>(timeout.count()),
                     windows ? "" : ("; " + NobodyServesText()).c_str());
        return kTimedOut;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  int TaskbarCreated() {
    Require(options_, 1, "taskbar-created");
    int processes = 0;
    for (pid_t pid : Targets())
      if (framework::SendAutomationRequest(pid, {{"command", "taskbar-created"}})) ++processes;
    if (processes == 0) return NobodyServes();
    std::printf("TaskbarCreated sent to %d process(es)\n", processes);
    return kOk;
  }

  // A word other than "list" is sent unchecked as the click kind, so the endpoint decides whether,
  // for example, "middle" is accepted.
  int Tray() {
    const auto& args = options_.args;
    if (args.size() > 2) throw UsageError{"usage: uictl tray [left|right|double|list] [--id N]"};
    std::string click = args.size() == 2 ? args[1] : "left";
    if (click == "list") {
      bool answered = false;
      for (pid_t pid : Targets()) {
        // Every answering process's reply is printed, whether or not it reports success.
        if (auto reply = framework::SendAutomationRequest(pid, {{"command", "tray"}})) {
          Print(*reply, pid);
          answered = true;
        }
      }
      return answered ? kOk : NobodyServes();
    }
    json request = {{"command", "tray-click"}, {"click", click}};
    if (auto id = OptionNumber(options_, "--id")) request["id"] = *id;
    return SendToFirst(request);
  }

  int Menu() {
    const auto& args = options_.args;
    if (args.size() > 2) throw UsageError{"usage: uictl menu [WINDOW] [--timeout MS]"};
    // With a WINDOW, that window's menu bar is asked once, with no waiting.
    if (args.size() == 2) return SendToFirst({{"command", "menu"}, {"window", args[1]}}, args[1]);
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(OptionNumber(options_, "--timeout").value_or(0));
    bool answered = false;
    for (;;) {
      for (pid_t pid : Targets()) {
        auto reply = framework::SendAutomationRequest(pid, {{"command", "menu"}});
        // Remembers whether any process answered at all, to decide whether the nobody-serves text
        // is added.
        answered = answered || reply.has_value();
        if (reply && (*reply)["ok"].get<bool>()) {
          Print(*reply, pid);
          return kOk;
        }
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "uictl: no popup menu is open%s\n", answered ? "" : ("; " + NobodyServesText()).c_str());
    // kTimedOut only when a time-out was asked for; a single pass that finds nothing is kFailed.
    return options_.values.count("--timeout") ? kTimedOut : kFailed;
  }

  int Html() {
    const auto& args = options_.args;
    // Counts include "html" and WINDOW: "html W url" has 3 words, "html W set ID VALUE" has 5.
    static const std::map<std::string, std::size_t> arity{{"url", 3},   {"get", 4},    {"set", 5},
                                                          {"click", 4}, {"submit", 4}, {"navigate", 4}};
    auto expected = args.size() >= 3 ? arity.find(args[2]) : arity.end();
    if (expected == arity.end() || args.size() != expected->second)
      throw UsageError{"usage: uictl html WINDOW url|get ID|set ID VALUE|click ID|submit FORM|navigate URL"};
    json request = {{"command", "html"}, {"window", args[1]}, {"action", args[2]}};
    // The fourth word goes out as "id" for every action that has one, including a FORM for submit
    // and a URL for navigate.
    if (args.size() >= 4) request["id"] = args[3];
    if (args.size() == 5) request["value"] = args[4];
    return SendToFirst(request, args[1]);
  }

  int WindowCommand(const std::string& command) {
    // Each entry gives the exact word count, command included, and the form shown in the usage
    // error.
    static const std::map<std::string, std::pair<std::size_t, const char*>> forms{
        {"controls", {2, "controls WINDOW"}},  {"click", {3, "click WINDOW ID"}},
        {"type", {4, "type WINDOW ID TEXT"}},  {"select", {4, "select WINDOW ID ITEM"}},
        {"check", {4, "check WINDOW ID on|off"}}, {"key", {3, "key WINDOW enter|escape"}},
        {"answer", {3, "answer WINDOW BUTTON"}}};
    auto form = forms.find(command);
    if (form == forms.end()) throw UsageError{"unknown command " + command + " (see uictl --help)"};
    Require(options_, form->second.first, form->second.second);
    const auto& args = options_.args;
    json request = {{"command", command}, {"window", args[1]}};
    if (command == "click" || command == "type" || command == "select" || command == "check")
      request["id"] = Number(args[2], "the control id");
    if (command == "type") request["text"] = args[3];
    if (command == "select") request["item"] = args[3];
    if (command == "check") {
      if (args[3] != "on" && args[3] != "off") throw UsageError{"check takes on or off"};
      request["checked"] = args[3] == "on";
    }
    if (command == "key") request["key"] = args[2];
    if (command == "answer") request["button"] = ButtonId(args[2]);
    return SendToFirst(request, args[1]);
  }

  // A known name maps to its number; anything else must parse as a number, so "0x10" sends 16 and
  // "later" is a usage error.
  static int ButtonId(const std::string& name) {
    static const std::map<std::string, int> buttons{
        {"ok", 1},     {"cancel", 2}, {"abort", 3}, {"retry", 4},     {"ignore", 5},    {"yes", 6},
        {"no", 7},     {"close", 8},  {"help", 9},  {"tryagain", 10}, {"continue", 11}};
    auto button = buttons.find(name);
    return button != buttons.end() ? button->second : static_cast<int>(Number(name, "the button"));
  }

  Options options_;
};

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // Scanned before parsing, so "uictl bogus --help" still prints help and exits 0.
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::fputs(kHelp, stdout);
      return kOk;
    }
  }
  try {
    Options options = Parse(argc, argv);
    if (auto machine = options.values.find("--machine"); machine != options.values.end())
      setenv("QUORIN7_MACHINE", machine->second.c_str(), 1);
    return Driver(std::move(options)).Run();
  } catch (const UsageError& error) {
    std::fprintf(stderr, "uictl: %s\n", error.text.c_str());
    return kUsage;
  } catch (const nlohmann::json::exception& error) {
    std::fprintf(stderr, "uictl: unexpected reply: %s\n", error.what());
    return kFailed;
  }
}
