// Messages between processes: each test's peers are real child processes on the test's machine
// root, found by window title.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "framework/core/find_window.h"
#include "framework/core/registered_message.h"
#include "framework/core/remote_endpoint.h"
#include "framework/core/send_message.h"
#include "framework/core/window_directory.h"
#include "framework/core/window_registry.h"
#include "platform/machine_root.h"
#include "tests/framework/test_window.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine.h"

namespace {

using namespace framework;
using framework_testing::ProbeWindow;
using framework_testing::PumpUntil;

constexpr UINT kAdd = WM_APP + 1;
constexpr UINT kBlock = WM_APP + 2;
constexpr UINT kPing = WM_APP + 3;
constexpr UINT kFillDescriptors = WM_APP + 4;
constexpr UINT kFreeDescriptors = WM_APP + 5;
constexpr UINT kRetitle = WM_APP + 6;
constexpr UINT kUninstallNotice = 0x8016;
constexpr UINT kVerdictQuery = 0x8011;

HWND WaitForWindow(const std::string& title) {
  HWND found = 0;
  testing_support::WaitUntil([&] { return (found = FindWindow(title)) != 0; });
  return found;
}

std::vector<char> Payload(const std::string& kind) {
  if (kind == "empty") return {};
  if (kind == "nuls") return {'\0', 'a', '\0', '\xff', '\0', '\0', 'z', '\0'};
  std::vector<char> big(64 * 1024);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
  return big;
}

LRESULT SendCopyData(HWND to, ULONG_PTR tag, const std::vector<char>& bytes) {
  COPYDATASTRUCT data{tag, static_cast<DWORD>(bytes.size()), bytes.empty() ? nullptr : bytes.data()};
  return SendMessage(to, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
}

// A window titled args[0] that adds wParam and lParam for kAdd, bounces kPing to the window
// titled args[1] (when given; "--advertise" advertises the window instead), takes the title
// "Renamed" for kRetitle, and ends the process when it is destroyed.
static testing_support::ChildRegistration window_owner("window_owner", [](const std::vector<std::string>& args) {
  std::string peer = args.size() > 1 ? args[1] : "";
  ProbeWindow window([&](const MSG& m) -> std::optional<LRESULT> {
    switch (m.message) {
      case kAdd:
        return static_cast<LRESULT>(m.wParam) + m.lParam;
      case kRetitle:
        window.SetWindowText("Renamed");
        return 0;
      case kPing:
        return m.wParam == 0 ? 0 : 1 + SendMessage(FindWindow(peer), kPing, m.wParam - 1);
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      default:
        return std::nullopt;
    }
  });
  if (!window.Create(args.at(0))) return 1;
  if (peer == "--advertise") RemoteEndpoint::Instance().Advertise(window.hwnd());
  return RunMessageLoop();
});

// A window titled "Crowded" (adding like window_owner) whose process can be made to run out of
// descriptors (kFillDescriptors: duplicates of stdin until none is left) and to get them back
// (kFreeDescriptors). Answers how many it holds.
static testing_support::ChildRegistration crowded_owner("crowded_owner", [](const std::vector<std::string>&) {
  std::vector<int> held;
  ProbeWindow window([&](const MSG& m) -> std::optional<LRESULT> {
    switch (m.message) {
      case kAdd:
        return static_cast<LRESULT>(m.wParam) + m.lParam;
      case kFillDescriptors:
        for (int fd; (fd = dup(0)) >= 0;) held.push_back(fd);
        return static_cast<LRESULT>(held.size());
      case kFreeDescriptors:
        for (int fd : held) close(fd);
        held.clear();
        return 0;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      default:
        return std::nullopt;
    }
  });
  if (!window.Create("Crowded")) return 1;
  return RunMessageLoop();
});

// Acts like the socket layer: one WM_COPYDATA request and one verdict query to "Receiver".
static testing_support::ChildRegistration layer("layer", [](const std::vector<std::string>&) {
  HWND receiver = WaitForWindow("Receiver");
  std::string request = "4321 GET / HTTP/1.0\r\nHost: example.test\r\n";
  if (SendCopyData(receiver, 7, std::vector<char>(request.begin(), request.end())) != 1) return 2;
  if (SendMessage(receiver, kVerdictQuery, 4321, 7) != 4328) return 3;
  return 0;
});

// The window directory entry of a program of an earlier build: its lock held, no note in it, and
// one window titled args[0] (its endpoint is not needed to be found).
static testing_support::ChildRegistration earlier_window_owner("earlier_window_owner", [](const std::vector<std::string>& args) {
  WindowDirectory directory;
  const int lock = open(directory.LockPath(getpid()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) return 1;
  directory.WriteEntry(static_cast<HWND>(getpid()) << 32 | 1, args.at(0));
  for (;;) pause();
});

static testing_support::ChildRegistration poster("poster", [](const std::vector<std::string>&) {
  HWND target = WaitForWindow("PostTarget");
  if (PostMessage(target, WM_COPYDATA, 0, 0)) return 2;  // a pointer payload cannot be posted
  return PostMessage(target, kUninstallNotice, 5, -6) ? 0 : 3;
});

// Sends the payload args[0] with dwData args[1] to "CopyTarget"; the receiver answers its size + 1.
static testing_support::ChildRegistration copier("copier", [](const std::vector<std::string>& args) {
  auto bytes = Payload(args.at(0));
  LRESULT result = SendCopyData(WaitForWindow("CopyTarget"), std::stoull(args.at(1)), bytes);
  return result == static_cast<LRESULT>(bytes.size()) + 1 ? 0 : 2;
});

// Registers the names in args in that order; the exit code packs each name's offset from 0xC000
// in two bits per name, in the order of the names sorted.
static testing_support::ChildRegistration registrar("registrar", [](const std::vector<std::string>& args) {
  std::vector<std::string> sorted = args;
  std::sort(sorted.begin(), sorted.end());
  std::map<std::string, UINT> ids;
  for (const auto& name : args) ids[name] = RegisterWindowMessage(name);
  int code = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    UINT offset = ids[sorted[i]] - kFirstRegisteredMessage;
    if (offset > 3) return 255;
    code |= static_cast<int>(offset) << (2 * i);
  }
  return code;
});

// Sends to "Adder" once (its connection is now cached), forks, and then parent and child both send
// many kAdd at once, each checking every answer; exit code 0 when every answer was its own.
static testing_support::ChildRegistration forking_sender("forking_sender", [](const std::vector<std::string>&) {
  HWND adder = WaitForWindow("Adder");
  if (SendMessage(adder, kAdd, 1, 1) != 2) return 2;
  auto send_many = [adder](WPARAM base) {
    for (WPARAM i = 0; i < 2000; ++i) {
      if (SendMessage(adder, kAdd, base + i, 1) != static_cast<LRESULT>(base + i + 1)) return 3;
    }
    return 0;
  };
  pid_t child = fork();
  if (child == 0) _exit(send_many(1000000));
  int mine = send_many(0);
  int status = 0;
  waitpid(child, &status, 0);
  return mine != 0 ? mine : (WIFEXITED(status) ? WEXITSTATUS(status) : 4);
});

// A fresh process's FindWindow(args[0]): exit code 0 when it gives the handle args[1] (hexadecimal).
static testing_support::ChildRegistration finder("finder", [](const std::vector<std::string>& args) {
  return FindWindow(args.at(0)) == std::stoull(args.at(1), nullptr, 16) ? 0 : 1;
});

class RemoteMessageTest : public testing_support::MachineTest {};

// The login dialog's situation: the receiving thread sits in a nested modal loop, and the socket
// layer's request and query are still handled and answered.
TEST_F(RemoteMessageTest, SendFromAnotherProcessIsServedInsideAModalLoop) {
  int depth = 0;
  std::vector<std::string> served;
  bool modal_done = false;
  ProbeWindow receiver([&](const MSG& m) -> std::optional<LRESULT> {
    switch (m.message) {
      case kBlock:
        ++depth;
        RunModalLoop([&] { return served.size() == 2; });
        --depth;
        modal_done = true;
        return 0;
      case WM_COPYDATA: {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(m.lParam);
        served.push_back("copy " + std::to_string(depth) + " " + std::to_string(data->dwData) + " " +
                         std::string(static_cast<const char*>(data->lpData), 4));
        return 1;
      }
      case kVerdictQuery:
        served.push_back("query " + std::to_string(depth));
        return static_cast<LRESULT>(m.wParam) + m.lParam;
      default:
        return std::nullopt;
    }
  });
  ASSERT_TRUE(receiver.Create("Receiver"));
  ASSERT_TRUE(receiver.PostMessage(kBlock));
  auto child = testing_support::SpawnChild("layer");
  EXPECT_TRUE(PumpUntil([&] { return modal_done; }));
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(served, (std::vector<std::string>{"copy 1 7 4321", "query 1"}));
}

TEST_F(RemoteMessageTest, PostFromAnotherProcessArrives) {
  std::vector<std::pair<WPARAM, LPARAM>> notices;
  ProbeWindow target([&](const MSG& m) -> std::optional<LRESULT> {
    if (m.message != kUninstallNotice) return std::nullopt;
    notices.emplace_back(m.wParam, m.lParam);
    return 0;
  });
  ASSERT_TRUE(target.Create("PostTarget"));
  auto child = testing_support::SpawnChild("poster");
  EXPECT_TRUE(PumpUntil([&] { return !notices.empty(); }));
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(notices, (std::vector<std::pair<WPARAM, LPARAM>>{{5, -6}}));
}

TEST_F(RemoteMessageTest, CopyDataPayloadArrivesIntact) {
  struct Received {
    ULONG_PTR tag = 0;
    std::vector<char> bytes;
  };
  std::vector<Received> received;
  ProbeWindow target([&](const MSG& m) -> std::optional<LRESULT> {
    if (m.message != WM_COPYDATA) return std::nullopt;
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(m.lParam);
    const auto* bytes = static_cast<const char*>(data->lpData);
    received.push_back({data->dwData, std::vector<char>(bytes, bytes + data->cbData)});
    return static_cast<LRESULT>(data->cbData) + 1;
  });
  ASSERT_TRUE(target.Create("CopyTarget"));
  struct Case {
    std::string payload;
    ULONG_PTR tag;
  };
  for (const Case& c : {Case{"empty", 0}, Case{"nuls", 1}, Case{"64k", 0xFFFFFFFFFFull}}) {
    received.clear();
    auto child = testing_support::SpawnChild("copier", {c.payload, std::to_string(c.tag)});
    EXPECT_TRUE(PumpUntil([&] { return !received.empty(); })) << c.payload;
    EXPECT_EQ(child.Wait(), 0) << c.payload;
    ASSERT_EQ(received.size(), 1u) << c.payload;
    EXPECT_EQ(received[0].tag, c.tag) << c.payload;
    EXPECT_EQ(received[0].bytes, Payload(c.payload)) << c.payload;
  }
}

// A process out of descriptors cannot take a new connection; it rests from accepting meanwhile
// and takes the waiting one once descriptors are free again, while connections it already has
// are served throughout.
TEST_F(RemoteMessageTest, ConnectionWaitingWhileTheOwnerIsOutOfDescriptorsIsServedOnceItHasSome) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' runtime needs descriptors of its own (it checks memory through a pipe) and
  // reports a fault where it finds none; the normal build runs this.
  GTEST_SKIP() << "a process without free descriptors cannot run under the sanitizers";
#endif
  auto owner = testing_support::SpawnChild("crowded_owner");
  HWND crowded = WaitForWindow("Crowded");
  ASSERT_NE(crowded, 0u);
  // This thread's connection is taken while descriptors are plenty.
  ASSERT_GT(SendMessage(crowded, kFillDescriptors), 0);
  // Another thread makes a connection of its own, which waits to be taken.
  auto late = std::async(std::launch::async, [crowded] { return SendMessage(crowded, kAdd, 40, 2); });
  EXPECT_EQ(late.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "taken without descriptors";
  EXPECT_EQ(SendMessage(crowded, kAdd, 1, 2), 3) << "an existing connection is served meanwhile";
  EXPECT_EQ(SendMessage(crowded, kFreeDescriptors), 0);
  if (late.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    owner.Kill(SIGKILL);  // ends the send still waiting, so the test can end
    FAIL() << "never taken";
  }
  EXPECT_EQ(late.get(), 42);
  EXPECT_EQ(SendMessage(crowded, WM_CLOSE), 0);
}

TEST_F(RemoteMessageTest, KilledProcessDisappearsAtOnce) {
  auto child = testing_support::SpawnChild("window_owner", {"Victim"});
  HWND victim = WaitForWindow("victim");
  ASSERT_NE(victim, 0u);
  EXPECT_EQ(HandleProcess(victim), child.pid());
  EXPECT_EQ(SendMessage(victim, kAdd, 2, 40), 42);
  EXPECT_TRUE(IsWindow(victim));
  child.Kill(SIGKILL);
  EXPECT_EQ(FindWindow("Victim"), 0u);
  EXPECT_FALSE(IsWindow(victim));
  EXPECT_EQ(SendMessage(victim, kAdd, 2, 40), 0);
  EXPECT_FALSE(PostMessage(victim, kAdd));
  // Its entries were cleaned away by the lookup.
  for (const auto& file : std::filesystem::directory_iterator(platform::RunDirectory() / "windows"))
    EXPECT_EQ(file.path().filename().string().find(std::to_string(child.pid())), std::string::npos)
        << file.path();
}

// FindWindow remembers what it found in another process and gives it again without looking, but
// only while that process lives and has changed none of its windows.
TEST_F(RemoteMessageTest, RememberedWindowFollowsItsProcess) {
  auto child = testing_support::SpawnChild("window_owner", {"Before"});
  HWND window = WaitForWindow("Before");
  ASSERT_NE(window, 0u);
  EXPECT_EQ(FindWindow("before"), window);
  EXPECT_TRUE(OpensObjectsFromTable(window));
  EXPECT_EQ(SendMessage(window, kRetitle), 0);
  EXPECT_EQ(FindWindow("Before"), 0u) << "the old title was remembered";
  EXPECT_EQ(FindWindow("Renamed"), window);
  EXPECT_TRUE(IsWindow(window));
  child.Kill(SIGKILL);
  EXPECT_EQ(FindWindow("Renamed"), 0u);
  EXPECT_FALSE(IsWindow(window));
}

// An advertised window is found through its hint, which follows its title and goes with it; a hint
// that names anything else (another live window, a dead process, garbage) costs the look through
// the directory, never a wrong window.
TEST_F(RemoteMessageTest, AdvertisedWindowIsFoundByItsHintAndOnlyAHintThatHoldsIsBelieved) {
  auto owner = testing_support::SpawnChild("window_owner", {"Advertised", "--advertise"});
  auto other = testing_support::SpawnChild("window_owner", {"Other"});
  const HWND window = WaitForWindow("Advertised");
  const HWND other_window = WaitForWindow("Other");
  ASSERT_NE(window, 0u);
  ASSERT_NE(other_window, 0u);
  const WindowDirectory directory;
  EXPECT_EQ(directory.Hinted("advertised"), window);
  EXPECT_EQ(directory.Hinted("Other"), 0u) << "only advertised windows have hints";
  auto found_afresh = [](const std::string& title, HWND expected) {
    char text[17];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(expected));
    return testing_support::SpawnChild("finder", {title, text}).Wait() == 0;
  };
  EXPECT_TRUE(found_afresh("Advertised", window));

  const struct {
    const char* what;
    std::function<void()> spoil;
  } hints[] = {
      {"another live window", [&] { directory.WriteHint(other_window, "Advertised"); }},
      {"a dead process's", [&] { directory.WriteHint(HWND{0x7ffffff0} << 32 | 1, "Advertised"); }},
      {"garbage", [&] {
         for (const auto& file : std::filesystem::directory_iterator(directory.path()))
           if (file.path().extension() == ".hint") std::ofstream(file.path(), std::ios::trunc) << "not a handle at all";
       }},
  };
  for (const auto& hint : hints) {
    hint.spoil();
    EXPECT_TRUE(found_afresh("Advertised", window)) << hint.what;
  }

  EXPECT_EQ(SendMessage(window, kRetitle), 0);
  EXPECT_EQ(directory.Hinted("Renamed"), window);
  EXPECT_TRUE(found_afresh("Renamed", window));
  owner.Kill(SIGKILL);
  EXPECT_TRUE(found_afresh("Renamed", 0)) << "a hint left by a killed process";
  other.Kill(SIGKILL);
}

// A program of an earlier build, still running after an upgrade, is found like any other; it looks
// for named objects only as files, which a layer asks before it makes its event.
TEST_F(RemoteMessageTest, WindowOfAnEarlierBuildIsFoundAndKnownForItsFileObjects) {
  auto child = testing_support::SpawnChild("earlier_window_owner", {"Earlier"});
  const HWND expected = static_cast<HWND>(child.pid()) << 32 | 1;
  HWND window = WaitForWindow("Earlier");
  ASSERT_EQ(window, expected);
  EXPECT_FALSE(OpensObjectsFromTable(window));
  EXPECT_EQ(FindWindow("Earlier"), window);
  EXPECT_TRUE(IsWindow(window));
  child.Kill(SIGKILL);
  EXPECT_EQ(FindWindow("Earlier"), 0u);
  EXPECT_FALSE(IsWindow(window));
}

TEST_F(RemoteMessageTest, DestroyedWindowDisappearsAndItsProcessEnds) {
  auto child = testing_support::SpawnChild("window_owner", {"Closable"});
  HWND closable = WaitForWindow("Closable");
  ASSERT_NE(closable, 0u);
  EXPECT_EQ(SendMessage(closable, WM_CLOSE), 0);
  EXPECT_EQ(FindWindow("Closable"), 0u);
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(SendMessage(closable, kAdd, 1, 1), 0);
}

// Two processes whose handlers send to each other: each waits for its own reply while serving the
// other's sends.
TEST_F(RemoteMessageTest, ProcessesSendingToEachOtherDoNotDeadlock) {
  std::vector<WPARAM> pings;
  ProbeWindow origin([&](const MSG& m) -> std::optional<LRESULT> {
    if (m.message != kPing) return std::nullopt;
    pings.push_back(m.wParam);
    return m.wParam == 0 ? 0 : 1 + SendMessage(FindWindow("Bouncer"), kPing, m.wParam - 1);
  });
  ASSERT_TRUE(origin.Create("Origin"));
  auto child = testing_support::SpawnChild("window_owner", {"Bouncer", "Origin"});
  HWND bouncer = WaitForWindow("Bouncer");
  ASSERT_NE(bouncer, 0u);
  EXPECT_EQ(SendMessage(bouncer, kPing, 6), 6);
  EXPECT_EQ(pings, (std::vector<WPARAM>{5, 3, 1}));
}

// Names keep one number machine-wide, whichever process registers them first and in which order.
// A child made by fork must not share its parent's connection: the replies would be mixed up.
TEST_F(RemoteMessageTest, ForkedChildSendsOnAConnectionOfItsOwn) {
  auto owner = testing_support::SpawnChild("window_owner", {"Adder"});
  ASSERT_NE(WaitForWindow("Adder"), 0u);
  auto sender = testing_support::SpawnChild("forking_sender");
  EXPECT_EQ(sender.Wait(std::chrono::seconds(60)), 0);
  owner.Kill(SIGKILL);
}

TEST_F(RemoteMessageTest, RegisteredMessagesAgreeAcrossProcesses) {
  const std::vector<std::string> names{"Alpha", "Beta", "Gamma", "TaskbarCreated"};
  std::vector<testing_support::Child> children;
  for (std::size_t start = 0; start < names.size(); ++start) {
    std::vector<std::string> order;
    for (std::size_t i = 0; i < names.size(); ++i) order.push_back(names[(start + i) % names.size()]);
    children.push_back(testing_support::SpawnChild("registrar", order));
  }
  std::vector<int> codes;
  for (auto& child : children) {
    auto code = child.Wait();
    ASSERT_TRUE(code.has_value());
    codes.push_back(*code);
  }
  int expected = 0;
  std::vector<UINT> ids;
  for (std::size_t i = 0; i < names.size(); ++i) {
    UINT id = RegisterWindowMessage(names[i]);
    ASSERT_GE(id, kFirstRegisteredMessage);
    ASSERT_LE(id, kFirstRegisteredMessage + 3);
    expected |= static_cast<int>(id - kFirstRegisteredMessage) << (2 * i);
    ids.push_back(id);
  }
  for (int code : codes) EXPECT_EQ(code, expected);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << "names share a number";
  EXPECT_EQ(RegisterWindowMessage("taskbarcreated"), RegisterWindowMessage("TaskbarCreated"));
  EXPECT_EQ(RegisterWindowMessage(""), 0u);
  EXPECT_EQ(RegisterWindowMessage("two\nlines"), 0u);
}

}  // namespace
