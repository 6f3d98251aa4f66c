// The control program serving its screen to session programs (QUORIN7_UI=session), with the test
// playing the session program: a real quorin7 on a private machine root with the stand-in service,
// layer-client as the socket layer, and a client of session.sock that reads the screen and sends a
// person's input as quorin7-session would, or sends what a forged one might.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "control/service/settings_store.h"
#include "framework/backend/screen/screen_wire.h"
#include "framework/backend/screen/session_channel.h"
#include "platform/registry.h"
#include "tests/control/program_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using framework::PersonInput;
using nlohmann::json;
using testing_support::Child;
using testing_support::CountOf;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::SpawnProgram;
using testing_support::WaitUntil;
using Kind = PersonInput::Kind;

// Bits: 0 Adult, 1 Games. Ann's mask blocks both; the group may override Games.
constexpr const char* kAccounts = R"({
  "categories": [{"bit": 0, "name": "Adult"}, {"bit": 1, "name": "Games"}],
  "default_mask": 0, "default_cache": 1,
  "sites": [{"prefix": "http://games.test/", "categories": ["Games"], "cache": 1},
            {"prefix": "http://chat.test/", "categories": ["Adult"], "cache": 1}],
  "groups": [{
    "name": "family", "GPW": "parents", "OVERRIDE": 2,
    "users": [{"name": "ann", "UPW": "annpw", "MASK": 3, "PASS": "SID=ann-1"}]
  }]
})";

// Dialog template and control identifiers as the control program's screen reports them. WindowOf
// matches windows by template_id, and inputs address controls by id, so these values must agree
// with what the program sends.
constexpr std::uint32_t kLoginTemplate = 140;
constexpr std::uint32_t kPreferencesTemplate = 1018;
constexpr int kUserCombo = 1053;
constexpr int kPassword = 1005;
constexpr int kSectionTree = 1000;
constexpr int kPageHost = 1004;
// Menu command sent as kMenuCommand to open the save dialog for the trace; the trace test pairs it
// with 32788, which stops it.
constexpr framework::UINT kStartDebug = 32787;

// A session program as the test plays it: one connection to the control program's session.sock.
class SessionClient {
 public:
  // When connect fails the descriptor is never moved into channel_, so connected() reports false
  // and Pump returns false at once. Send, SendLine and Give use channel_ unchecked, so they are
  // for connected clients only.
  explicit SessionClient(const fs::path& socket) {
    platform::UniqueFd fd(socket_fn());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most sizeof sun_path minus one bytes are copied, so the zeroed last byte of address
    // always terminates the path. A longer path would be cut short.
    socket.native().copy(address.sun_path, sizeof address.sun_path - 1);
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      channel_.emplace(std::move(fd));
  }
  // False both before a successful connect and after Pump has seen the connection close.
  bool connected() const { return channel_.has_value(); }

  // Writes what is still queued, reads what has come, keeping the latest state and every other
  // message; false once closed.
  bool Pump(std::chrono::milliseconds wait = 50ms) {
    // After a close has reset channel_, every later Pump returns false without touching a socket;
    // GarbageEndsNeitherSide waits for exactly this.
    if (!channel_) return false;
    channel_->Flush();
    pollfd ready{channel_->fd(), POLLIN, 0};
    // poll only bounds the wait to `wait`; its result is ignored and Read runs either way, so a
    // Pump with nothing to read still returns within the wait.
    poll(&ready, 1, static_cast<int>(wait.count()));
    std::vector<std::string> lines;
    const bool open = channel_->Read(lines);
    for (const std::string& line : lines) {
      // nlohmann's parse throws on malformed text, so this client expects the control program to
      // send one JSON document per line.
      json message = json::parse(line);
      if (message["type"] == "state") {
        // Only the newest state message is kept, and screen_ is rebuilt from that same message, so
        // screen() and state() always describe one message.
        state_ = message;
        screen_ = framework::ScreenFromJson(message["screen"]);
      } else {
        // Notices, shell requests and other messages pile up in arrival order for the life of the
        // client; nothing removes them, so counts from Others only grow.
        others_.push_back(message);
      }
    }
    // The reset comes after the loop, so lines read in the same call that detected the close are
    // still recorded.
    if (!open) channel_.reset();
    return open;
  }
  // Pumps until `holds` is true of the screen (20 s at most).
  bool WaitFor(const std::function<bool(const framework::ScreenState&)>& holds) {
    // Pump is checked first, so a closed connection ends the wait as a failure without calling
    // holds. Each try waits up to 50 ms, and the whole wait lasts at most 20 s.
    return WaitUntil([&] { return Pump() && holds(screen_); }, 20s);
  }

  // The optional descriptor travels with the message; the trace tests pass an opened file this
  // way. Flushing at once keeps messages in the order the test sends them.
  void Send(const json& message, platform::UniqueFd file = platform::UniqueFd()) {
    channel_->Queue(message.dump(), std::move(file));
    channel_->Flush();
  }
  // Sends text as it stands, without JSON encoding, so the garbage test can send lines that no
  // json value would produce.
  void SendLine(std::string line) {
    channel_->Queue(std::move(line));
    channel_->Flush();
  }
  // A person's input; waits for the control program's answer to it.
  void Give(const PersonInput& input) {
    // seq_ is bumped before sending, so the first input carries seq 1. The control program reports
    // the highest sequence it has handled as "ack" in its state.
    Send({{"type", "input"}, {"seq", ++seq_}, {"input", framework::InputJson(input)}});
    // A missing ack counts as 0. After three Give calls, seq_ is 3 and this returns once a state
    // with ack 3 or more arrives. The wait's outcome is not checked; the assertions that follow
    // decide whether the input had its effect.
    WaitUntil([&] { return Pump() && state_.value("ack", 0u) >= seq_; }, 20s);
  }

  const framework::ScreenState& screen() const { return screen_; }
  const json& state() const { return state_; }
  // Returns copies of every kept message of the given type, oldest first.
  std::vector<json> Others(const std::string& type) const {
    std::vector<json> found;
    for (const json& message : others_)
      if (message["type"] == type) found.push_back(message);
    return found;
  }

 private:
  // SOCK_CLOEXEC keeps the descriptor from being inherited by the programs the test starts, such
  // as layer-client and quorin7.
  static int socket_fn() { return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

  // Empty means never connected or already closed.
  std::optional<framework::SessionChannel> channel_;
  json state_ = json::object();
  framework::ScreenState screen_;
  std::vector<json> others_;
  std::uint64_t seq_ = 0;
};

// Only visible windows count, so a dialog that is hidden reads as gone, as the login test expects
// after Enter. The pointer refers into the screen passed in and is valid only until the next Pump
// replaces that screen.
const framework::WindowSnapshot* WindowOf(const framework::ScreenState& screen, std::uint32_t template_id) {
  for (const auto& window : screen.windows)
    if (window.template_id == template_id && window.visible) return &window;
  return nullptr;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class SessionScreenProgramTest : public testing_support::ProgramFixture {
 protected:
  void SetUp() override {
    // Set before the service and control program start, so the control program inherits it and
    // serves its screen on session.sock.
    setenv("QUORIN7_UI", "session", 1);
    ASSERT_NO_FATAL_FAILURE(StartService(kAccounts));
  }
  void TearDown() override {
    // Only children that were started have a positive pid. Each one gets SIGTERM and up to 10 s to
    // exit, the resident program first.
    for (Child* child : {&resident_, &layer_}) {
      if (child->pid() <= 0) continue;
      child->Kill(SIGTERM);
      child->Wait(10s);
    }
    unsetenv("QUORIN7_UI");
  }

  void StartResident(const testing_support::InstalledGroup& settings) {
    // The settings must be written before the control program starts, since it reads them at
    // startup.
    WriteSettings(settings);
    StartControlProgram(resident_, root() / "quorin7.log");
  }
  // The socket the control program listens on for session programs; every SessionClient in these
  // tests connects here.
  fs::path Socket() const { return root() / "run" / "session.sock"; }
  std::string Log() const { return ReadFile(root() / "quorin7.log"); }

  // A layer request for `url` in the background.
  void Request(const std::string& url) {
    // Runs in the background so the test can answer the login dialog while the request is pending.
    // The tests read exit code 1 from layer_ as a blocked verdict.
    layer_ = SpawnProgram("layer-client", {"--timeout", "30000", "--number", "1", "--get", url},
                          (root() / "layer.log").string());
  }

  Child resident_;
  Child layer_;
};

TEST_F(SessionScreenProgramTest, TheScreenComesWholeAndThePersonLogsInThroughIt) {
  // With auto-login off and no saved password, a request needs a login, so the control program
  // shows its login dialog through the session program.
  StartResident({.auto_login = 0, .saved_password = "", .show_blocked = 0});
  SessionClient session(Socket());
  ASSERT_TRUE(session.connected());
  // The tray icon is the first thing waited for; its presence shows that a full screen has
  // arrived.
  ASSERT_TRUE(session.WaitFor([](const auto& screen) { return !screen.icons.empty(); }));
  EXPECT_EQ(session.screen().icons[0].tip, "Halvex Active");

  Request("http://games.test/arcade/index.html");
  ASSERT_TRUE(session.WaitFor([](const auto& screen) { return WindowOf(screen, kLoginTemplate); })) << Log();
  const framework::HWND login = WindowOf(session.screen(), kLoginTemplate)->hwnd;
  // Index 0 is ann, the only user in kAccounts.
  session.Give({.kind = Kind::kSelect, .window = login, .control = kUserCombo, .index = 0});
  session.Give({.kind = Kind::kType, .window = login, .control = kPassword, .text = "annpw"});
  // Five stars for the five characters of "annpw" show that the typed text reached the control and
  // is displayed masked.
  ASSERT_TRUE(session.WaitFor([&](const auto& screen) {
    const auto* window = WindowOf(screen, kLoginTemplate);
    return window && window->controls.size() > 0 &&
           std::any_of(window->controls.begin(), window->controls.end(),
                       [](const auto& control) { return control.id == kPassword && control.text == "*****"; });
  })) << "the password edit shows what was typed, as stars";
  session.Give({.kind = Kind::kKey, .window = login, .key = framework::DialogKey::kEnter});
  EXPECT_TRUE(WaitUntil([&] { return Has(Log(), "logged in as ann"); }, 20s)) << Log();
  EXPECT_TRUE(session.WaitFor([](const auto& screen) { return !WindowOf(screen, kLoginTemplate); }));
  // ann's MASK 3 sets bits 0 and 1, so Games is blocked for her and the pending request ends with
  // exit code 1.
  EXPECT_EQ(layer_.Wait(30s), 1) << "blocked for ann\n" << ReadFile(root() / "layer.log");
}

// What a forged session program sends on the person's behalf reaches no further than a person at
// the screen: input to a hidden or missing control, or to a window under its modal dialog, is
// refused, and so is a page address the page shown could not have produced.
TEST_F(SessionScreenProgramTest, InputAPersonCouldNotGiveIsRefused) {
  StartResident({.show_blocked = 1});
  SessionClient session(Socket());
  ASSERT_TRUE(session.connected());
  // A second quorin7 exits with 0 and makes the resident program open its preferences window.
  ASSERT_EQ(RunProgram("quorin7").exit_code, 0) << "a second start opens the preferences";
  ASSERT_TRUE(session.WaitFor([](const auto& screen) {
    const auto* window = WindowOf(screen, kPreferencesTemplate);
    return window && screen.pages.size() == 1 && Has(screen.pages[0].url, "ABOUT.HTM");
  })) << Log();
  const framework::HWND preferences = WindowOf(session.screen(), kPreferencesTemplate)->hwnd;
  // Returns an empty string while no page is shown, so the waits below simply keep polling.
  auto page_url = [&] { return session.screen().pages.empty() ? std::string() : session.screen().pages[0].url; };

  // The About page has no form: an administrator login cannot come from it.
  session.Give({.kind = Kind::kPageNavigate, .window = preferences, .control = kPageHost,
                .text = "app:Login?pass=parents", .flag = true});
  // A click on control 4242, which the preferences window lacks, adds the second refusal.
  session.Give({.kind = Kind::kClick, .window = preferences, .control = 4242});
  // The window handle just after the preferences window is not one a person could reach, which
  // adds the third refusal.
  session.Give({.kind = Kind::kClick, .window = preferences + 1, .control = 1});
  // The log count is a running total for this test; the later checks for 4 and 5 build on these 3.
  EXPECT_TRUE(WaitUntil([&] { return CountOf(Log(), "refused a person's input") == 3; })) << Log();

  // Tree items are chosen by their text; this selection is what loads the administrator login
  // page.
  session.Give({.kind = Kind::kSelectText, .window = preferences, .control = kSectionTree, .text = "Administration"});
  ASSERT_TRUE(session.WaitFor([&](const auto&) { return Has(page_url(), "ADMINLOGIN.HTM"); })) << page_url();
  const framework::PageState& page = session.screen().pages[0];
  // The page's view must be the handle of the kPageHost control; the lambda yields 0 if that
  // control is missing, which fails the check.
  EXPECT_EQ(page.view, [&] {
    for (const auto& control : WindowOf(session.screen(), kPreferencesTemplate)->controls)
      if (control.id == kPageHost) return control.hwnd;
    return framework::HWND{0};
  }()) << "the page names the control that shows it";
  // The session program is told to put "family", the group name, into the form's groupBox field.
  EXPECT_EQ(page.edits, (std::vector<framework::PageEdit>{{framework::PageEdit::Kind::kValue, "groupBox", "family"}}))
      << "the session program fills the account name as the program did";

  // A field the form lacks is refused; the form as the person filled it logs the administrator in.
  session.Give({.kind = Kind::kPageNavigate, .window = preferences, .control = kPageHost,
                .text = "app:Login?pass=parents&admin=1", .flag = true});
  // After the admin=1 variant was refused for a field the form lacks, the plain form is accepted
  // and leads to the logout page.
  session.Give({.kind = Kind::kPageNavigate, .window = preferences, .control = kPageHost,
                .text = "app:Login?pass=parents", .flag = true});
  ASSERT_TRUE(session.WaitFor([&](const auto&) { return Has(page_url(), "ADMINLOGOUT.HTM"); })) << page_url();
  // Exactly one more refusal than before: the admin=1 navigation.
  EXPECT_EQ(CountOf(Log(), "refused a person's input"), 4u) << Log();

  // While the save dialog of the trace is open the window is disabled: its menu is out of reach.
  session.Give({.kind = Kind::kMenuCommand, .window = preferences, .command = kStartDebug});
  // Start Debug opens a save dialog, which appears as a save_dialog object in the state while the
  // preferences window stays disabled.
  ASSERT_TRUE(session.WaitFor([&](const auto&) { return session.state()["save_dialog"].is_object(); }));
  EXPECT_FALSE(WindowOf(session.screen(), kPreferencesTemplate)->enabled);
  // Selecting a tree item in the disabled window is refused, which brings the running count to 5.
  session.Give({.kind = Kind::kSelectText, .window = preferences, .control = kSectionTree, .text = "About"});
  EXPECT_TRUE(WaitUntil([&] { return CountOf(Log(), "refused a person's input") == 5; })) << Log();
  // A reply with only the serial, without a path or descriptor, cancels the dialog. The serial
  // ties the reply to the dialog that the state announced.
  session.Send({{"type", "save-dialog"}, {"serial", session.state()["save_dialog"]["serial"]}});  // cancelled
  EXPECT_TRUE(session.WaitFor([&](const auto& screen) { return WindowOf(screen, kPreferencesTemplate)->enabled; }));
  // The cancel left DEBUG unwritten.
  EXPECT_EQ(Setting("DEBUG"), "<missing>");
}

// The display options saved from the page: the confirmation page returns by itself to the form
// (the model follows its refresh), and the session program is told of each page and its edits.
TEST_F(SessionScreenProgramTest, PagesTheModelLoadsByItselfReachTheSessionProgram) {
  StartResident({.show_blocked = 1});
  SessionClient session(Socket());
  ASSERT_EQ(RunProgram("quorin7").exit_code, 0);
  ASSERT_TRUE(session.WaitFor([](const auto& screen) { return WindowOf(screen, kPreferencesTemplate); }));
  const framework::HWND preferences = WindowOf(session.screen(), kPreferencesTemplate)->hwnd;
  auto page = [&] { return session.screen().pages.empty() ? framework::PageState{} : session.screen().pages[0]; };
  auto navigate = [&](const std::string& url, bool form) {
    session.Give({.kind = Kind::kPageNavigate, .window = preferences, .control = kPageHost, .text = url, .flag = form});
  };
  // Options is reached only after the administrator has logged in through the Administration page
  // with the group password "parents".
  session.Give({.kind = Kind::kSelectText, .window = preferences, .control = kSectionTree, .text = "Administration"});
  navigate("app:Login?pass=parents", true);
  session.Give({.kind = Kind::kSelectText, .window = preferences, .control = kSectionTree, .text = "Options"});
  ASSERT_TRUE(session.WaitFor([&](const auto&) { return Has(page().url, "DISPLAYOPTIONS.HTM"); })) << page().url;
  // These edits match the stored settings: show_blocked 1, the tray shown and dial never, as the
  // defaults give them.
  EXPECT_EQ(page().edits, (std::vector<framework::PageEdit>{{framework::PageEdit::Kind::kClick, "ShowTray"},
                                                           {framework::PageEdit::Kind::kClick, "ShowBlocked"},
                                                           {framework::PageEdit::Kind::kClick, "never"}}))
      << "the stored options, ticked as the program ticked them";
  // Load counter of the form's own load; the wait after saving compares against it.
  const std::uint64_t form_load = page().load;

  // ShowBlocked is left out of the submitted form, so it is stored as 0, and dial=auto stores DIAL
  // 2.
  navigate("app:DisplayOptions?tray=on&dial=auto", true);
  EXPECT_TRUE(WaitUntil([&] { return Setting("DIAL") == "2" && Setting("SHOW_BLOCKED") == "0"; }));
  ASSERT_TRUE(session.WaitFor([&](const auto&) {
    // A count of form_load plus two or more means both the confirmation page and the form after it
    // have loaded. For example, with form_load 5 this waits for load 7 or higher.
    return Has(page().url, "DISPLAYOPTIONS.HTM") && !Has(page().url, "UPDATED") && page().load > form_load + 1;
  })) << page().url << " " << page().load;
  // The form loaded again now ticks only what was saved: the tray and auto.
  EXPECT_EQ(page().edits, (std::vector<framework::PageEdit>{{framework::PageEdit::Kind::kClick, "ShowTray"},
                                                           {framework::PageEdit::Kind::kClick, "auto"}}));
}

TEST_F(SessionScreenProgramTest, GarbageEndsNeitherSide) {
  StartResident({.show_blocked = 0});
  {
    SessionClient session(Socket());
    ASSERT_TRUE(session.connected());
    // Each line is bad in a different way: not JSON, not an object, missing fields, wrongly typed
    // fields, or a number out of range. The program drops them, as the log check at the end
    // confirms.
    for (const char* line : {"not json", "[1,2,3]", "{\"type\":\"launch\"}", "{\"type\":\"input\"}",
                             "{\"type\":\"input\",\"seq\":1,\"input\":{\"kind\":\"click\",\"window\":\"x\"}}",
                             "{\"type\":\"input\",\"seq\":1.5e300,\"input\":{}}", "{\"type\":\"save-dialog\",\"serial\":-1}",
                             "{\"type\":\"file\",\"serial\":{}}", "{\"descriptor\":true}"})
      session.SendLine(line);
    // A line past the limit ends the connection.
    session.SendLine(std::string(framework::kMaxSessionLine + 1, 'x'));
    // Pump returns false once the control program has closed its end after the over-long line.
    EXPECT_TRUE(WaitUntil([&] { return !session.Pump(); }, 20s)) << "the program closes the connection\n" << Log();
  }
  // The first client has been destroyed; a new connection must receive a whole screen again.
  SessionClient again(Socket());
  ASSERT_TRUE(again.connected());
  EXPECT_TRUE(again.WaitFor([](const auto& screen) { return !screen.icons.empty(); })) << Log();
  // The filtering side keeps working after the bad connection: the request is still blocked.
  EXPECT_EQ(Layer({"--number", "1", "--get", "http://games.test/a.html"}).exit_code, 1) << "it still decides";
  EXPECT_TRUE(Has(Log(), "dropped a message of a session program")) << Log();
}

TEST_F(SessionScreenProgramTest, AProgramThatConnectsLaterGetsTheCurrentScreen) {
  StartResident({.auto_login = 0, .saved_password = "", .show_blocked = 0});
  // Nobody is connected: the login dialog waits as it would for a person.
  Request("http://games.test/arcade/index.html");
  // The handle is kept across both connections to show that the second client sees the very same
  // dialog.
  framework::HWND login = 0;
  {
    SessionClient first(Socket());
    ASSERT_TRUE(first.WaitFor([](const auto& screen) { return WindowOf(screen, kLoginTemplate); }));
    login = WindowOf(first.screen(), kLoginTemplate)->hwnd;
    // Give waits for the ack, so the typed password has reached the control program before this
    // client disconnects.
    first.Give({.kind = Kind::kType, .window = login, .control = kPassword, .text = "annpw"});
  }
  SessionClient second(Socket());
  ASSERT_TRUE(second.WaitFor([&](const auto& screen) {
    const auto* window = WindowOf(screen, kLoginTemplate);
    return window && window->hwnd == login && !screen.icons.empty();
  })) << "the same dialog, and the tray icon";
  // After the reconnect, a click on control 1 of the same dialog completes the login with the
  // password typed earlier, as the log line then shows.
  second.Give({.kind = Kind::kClick, .window = login, .control = 1});
  EXPECT_TRUE(WaitUntil([&] { return Has(Log(), "logged in as ann"); }, 20s)) << Log();
  EXPECT_EQ(layer_.Wait(30s), 1);
}

TEST_F(SessionScreenProgramTest, BlockedSitesAreToldOnceASiteAMinuteWhenTheDialogIsOff) {
  StartResident({.show_blocked = 0});
  SessionClient session(Socket());
  ASSERT_TRUE(session.WaitFor([](const auto& screen) { return !screen.icons.empty(); }));
  // Four blocked requests across two sites: games.test three times and chat.test once.
  for (const char* url : {"http://games.test/a.html", "http://games.test/b.html", "http://chat.test/",
                          "http://games.test/c.html"})
    EXPECT_EQ(Layer({"--number", "1", "--get", url}).exit_code, 1) << url;
  // Notices arrive on their own, so the test first waits for two of them.
  WaitUntil([&] { return session.Pump() && session.Others("notice").size() >= 2; }, 5s);
  // It then pumps once more to catch any late third notice, so the exact count of two means
  // something.
  session.Pump(300ms);
  const std::vector<json> notices = session.Others("notice");
  ASSERT_EQ(notices.size(), 2u) << testing::PrintToString(notices.size());
  EXPECT_EQ(notices[0]["summary"], "Quorin7");
  // The games.test notice comes first because its request came first; the second and third
  // games.test blocks add none within the minute.
  EXPECT_EQ(notices[0]["body"], "Blocked: games.test");
  EXPECT_EQ(notices[1]["body"], "Blocked: chat.test");
}

// What the program opens for the person (the help page) is opened by the session program; with
// none connected it is dropped and traced.
TEST_F(SessionScreenProgramTest, ThePersonsProgramsAreStartedByTheSessionProgram) {
  const fs::path opened = root() / "opened.txt";
  const fs::path opener = root() / "opener.sh";
  // The opener script appends its first argument to opened.txt. The file existing afterwards would
  // mean the control program ran an opener itself.
  std::ofstream(opener) << "#!/bin/sh\necho \"$1\" >> '" << opened.string() << "'\n";
  fs::permissions(opener, fs::perms::owner_all);
  // The variable is set before the control program starts, so that program inherits it.
  setenv("QUORIN7_OPENER", opener.c_str(), 1);
  StartResident({.show_blocked = 1});
  auto help = [&](SessionClient& session) {
    // A right click on the first tray icon's owner opens the popup, and the choice is then sent
    // with that popup's serial. An ASSERT failing inside the lambda leaves only the lambda.
    session.Give({.kind = Kind::kIconClick, .window = session.screen().icons[0].owner, .command = 1000,
                  .click = framework::IconClick::kRight});
    ASSERT_TRUE(session.WaitFor([](const auto& screen) { return screen.popup.has_value(); }));
    session.Give({.kind = Kind::kPopupChoose, .command = 0xE146, .serial = session.screen().popup->serial});
  };
  {
    SessionClient session(Socket());
    ASSERT_TRUE(session.WaitFor([](const auto& screen) { return !screen.icons.empty(); }));
    help(session);
    // The program's request to open the help page arrives as a "shell" message for the session
    // program to carry out.
    ASSERT_TRUE(WaitUntil([&] { return session.Pump() && !session.Others("shell").empty(); }, 20s));
    const json shell = session.Others("shell")[0];
    EXPECT_EQ(shell["verb"], "open");
    EXPECT_TRUE(Has(shell["target"].get<std::string>(), "http")) << shell.dump();
  }
  unsetenv("QUORIN7_OPENER");
  EXPECT_FALSE(fs::exists(opened)) << "the control program opens nothing itself";
}

// The trace file is opened by the session program as the person: at the start while DEBUG is on
// (the lines traced before it came are kept), and through the session program's save dialog.
TEST_F(SessionScreenProgramTest, TheTraceFileComesFromTheSessionProgram) {
  const fs::path trace = root() / "trace.txt";
  WriteSettings({.show_blocked = 0});
  // DEBUG is on with a DEBUG_PATH before the program starts, so the program asks for the trace
  // file at startup.
  SetDword("DEBUG", 1);
  {
    platform::RegistryKey key;
    ASSERT_EQ(key.Open(control::kSettingsKey, platform::KEY_ALL_ACCESS), 0);
    key.SetString("DEBUG_PATH", trace.string());
  }
  StartControlProgram(resident_, root() / "quorin7.log");
  EXPECT_EQ(Layer({"--number", "1", "--get", "http://games.test/a.html"}).exit_code, 1);
  // Request 1 is traced while no session program is connected; no file exists yet, since the path
  // is only named, not opened.
  EXPECT_FALSE(fs::exists(trace)) << "the control program opens no path itself";

  SessionClient session(Socket());
  // When the session program connects, the state carries a file request with the path and a serial
  // to answer.
  ASSERT_TRUE(session.WaitFor([&](const auto&) { return session.state()["file"].is_object(); }));
  EXPECT_EQ(session.state()["file"]["path"], trace.string());
  // The test opens the file itself, for appending, and hands over the descriptor with
  // "descriptor": true.
  platform::UniqueFd file(open(trace.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  session.Send({{"type", "file"}, {"serial", session.state()["file"]["serial"]}, {"descriptor", true}}, std::move(file));
  // A null "file" in the state means the descriptor was taken.
  ASSERT_TRUE(session.WaitFor([&](const auto&) { return session.state()["file"].is_null(); }));
  EXPECT_EQ(Layer({"--number", "2", "--get", "http://games.test/b.html"}).exit_code, 1);
  // Two requests have been made by now, so two matches include the line traced before the file
  // came.
  ASSERT_TRUE(WaitUntil([&] { return CountOf(ReadFile(trace), "verdict 0") == 2; })) << ReadFile(trace);
  const std::string text = ReadFile(trace);
  EXPECT_TRUE(text.starts_with("Debug File Started: ")) << text;
  EXPECT_TRUE(Has(text, "logged in as ann")) << "held from before the file came:\n" << text;

  // Start Debug again from the menu bar: the session program's dialog names another file.
  ASSERT_EQ(RunProgram("quorin7").exit_code, 0);
  ASSERT_TRUE(session.WaitFor([](const auto& screen) { return WindowOf(screen, kPreferencesTemplate); }));
  const framework::HWND preferences = WindowOf(session.screen(), kPreferencesTemplate)->hwnd;
  // Stopping writes DEBUG 0, so the next Start Debug asks for a file through the save dialog.
  session.Give({.kind = Kind::kMenuCommand, .window = preferences, .command = 32788});  // Stop Debug
  ASSERT_TRUE(WaitUntil([&] { return Setting("DEBUG") == "0"; }));
  session.Give({.kind = Kind::kMenuCommand, .window = preferences, .command = kStartDebug});
  ASSERT_TRUE(session.WaitFor([&](const auto&) { return session.state()["save_dialog"].is_object(); }));
  // The dialog suggests debug.txt in the data folder.
  EXPECT_EQ(session.state()["save_dialog"]["file_name"], (DataFolder() / "debug.txt").string());
  EXPECT_EQ(session.state()["save_dialog"]["title"], "Select a file to save debug output...");
  const fs::path chosen = root() / "chosen.txt";
  // This answer carries both the path and an opened descriptor; the program then stores DEBUG 1
  // and this path.
  session.Send({{"type", "save-dialog"}, {"serial", session.state()["save_dialog"]["serial"]}, {"path", chosen.string()},
                {"descriptor", true}},
               platform::UniqueFd(open(chosen.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600)));
  ASSERT_TRUE(WaitUntil([&] { return Setting("DEBUG") == "1" && Setting("DEBUG_PATH") == chosen.string(); }));
  EXPECT_EQ(Layer({"--number", "3", "--get", "http://games.test/c.html"}).exit_code, 1);
  EXPECT_TRUE(WaitUntil([&] { return Has(ReadFile(chosen), "verdict 0"); })) << ReadFile(chosen);
}

}  // namespace
