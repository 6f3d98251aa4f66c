#include "framework/backend/session/session_endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/backend/screen/screen_wire.h"
#include "framework/backend/screen/session_channel.h"
#include "framework/core/accept_rest.h"
#include "framework/core/message_loop.h"
#include "framework/core/send_message.h"
#include "framework/core/ui_changes.h"
#include "framework/core/window.h"
#include "framework/ui/ui_window.h"
#include "platform/machine_root.h"
#include "platform/machine_root.h"
#include "platform/shell_open.h"

namespace framework {
namespace {

using nlohmann::json;

constexpr UINT kMsgEvents = WM_USER + 0x7E0;  // the socket thread has events for the main thread
constexpr UINT kMsgScreen = WM_USER + 0x7E1;  // the model changed
// Session programs served at once; one person rarely has more than a few desktop sessions.
constexpr std::size_t kMaxSessionPrograms = 16;

// What the socket thread hands to the main thread.
struct Event {
  enum class Kind { kConnected, kClosed, kMessage } kind = Kind::kMessage;
  int program = 0;
  json message;                   // kMessage: discarded when the line was no JSON
  platform::UniqueFd descriptor = platform::UniqueFd();  // kMessage: the file sent beside it, if it said so
};

bool PeerIsSessionUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
         credentials.uid == platform::SessionUserId();
}

// A descriptor a session program sent: kept when it is a regular file open for writing, and then
// made to append.
platform::UniqueFd WritableFile(platform::UniqueFd descriptor) {
  struct stat status {};
  const int flags = descriptor.get() >= 0 ? fcntl(descriptor.get(), F_GETFL) : -1;
  if (flags < 0 || fstat(descriptor.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      ((flags & O_ACCMODE) != O_WRONLY && (flags & O_ACCMODE) != O_RDWR) ||
      fcntl(descriptor.get(), F_SETFL, flags | O_APPEND) != 0)
    return platform::UniqueFd();
  return descriptor;
}

class Endpoint {
 public:
  static Endpoint& Instance() {
    static Endpoint* endpoint = new Endpoint;  // outlives static destruction; Stop runs at exit
    return *endpoint;
  }

  bool Start();
  void Stop();

  void SetTrace(std::function<void(const std::string&)> trace) {
    std::lock_guard lock(trace_mutex_);
    trace_ = std::move(trace);
  }
  void Trace(const std::string& line) {
    std::function<void(const std::string&)> trace;
    {
      std::lock_guard lock(trace_mutex_);
      trace = trace_;
    }
    if (trace) trace(line);
    else std::fprintf(stderr, "session screen: %s\n", line.c_str());
  }

  bool Notice(const std::string& summary, const std::string& body);
  std::error_code Shell(platform::ShellVerb verb, const std::string& target, std::string_view parameters);

  std::optional<SessionFile> SaveDialog(HWND owner, const SessionSaveDialog& dialog);
  void RequestFile(const std::string& path, std::function<void(platform::UniqueFd)> opened) {
    file_ = PendingFile{++serial_, path, std::move(opened)};
    NoteUiChange();  // the next screen holds the request
  }
  void CancelFile() {
    file_.reset();
    NoteUiChange();
  }

  // Main thread, from the hidden window.
  void TakeEvents();
  void SendScreens();

  // Any thread: the model changed (the UiChange wake, which may only schedule work).
  void WakeForScreen() {
    screen_changed_ = true;
    Wake();
  }

 private:
  // What the main thread knows of a connected session program.
  struct Program {
    std::uint64_t acked = 0;   // the number of its last input taken
    bool owes_answer = true;   // it gets the screen even when unchanged (it connected, or gave input)
    std::string last_sent;     // the screen it was sent last
  };
  struct PendingDialog {
    std::uint64_t serial = 0;
    SessionSaveDialog dialog;
    bool done = false;
    std::optional<SessionFile> chosen;
  };
  struct PendingFile {
    std::uint64_t serial = 0;
    std::string path;
    std::function<void(platform::UniqueFd)> opened;
  };

  void Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(wake_fd_, &one, sizeof one);
  }
  // Socket thread.
  void Loop();
  void Accept();
  void Serve(int program, short revents);
  void Close(int program);  // with mutex_ held
  void Push(Event event);   // with mutex_ held

  // Main thread.
  void Handle(Event& event);
  void HandleMessage(int program, const json& message, platform::UniqueFd descriptor);
  std::string ScreenBody();
  void Queue(int program, std::string line, platform::UniqueFd descriptor = platform::UniqueFd());

  std::mutex start_mutex_;
  std::thread thread_;
  std::filesystem::path path_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> screen_changed_{false};
  HWND window_ = 0;
  bool exit_hook_ = false;

  std::mutex trace_mutex_;
  std::function<void(const std::string&)> trace_;

  // Shared by the socket thread and the main thread.
  std::mutex mutex_;
  std::map<int, std::unique_ptr<SessionChannel>> channels_;
  std::deque<Event> events_;
  bool events_posted_ = false;
  int next_program_ = 0;
  int last_active_ = -1;  // the program that gave input last

  // Main thread.
  std::map<int, Program> programs_;
  std::uint64_t serial_ = 0;
  std::optional<PendingDialog> dialog_;
  std::optional<PendingFile> file_;
};

// The main thread's hidden window: events and screens are handled from its posted messages, so
// they run in the main thread's loops (modal ones too) and never inside a wait for a reply.
class EndpointWindow final : public Window {
 protected:
  bool OnWndMsg(const MSG& msg, LRESULT& result) override {
    result = 0;
    if (msg.message == kMsgEvents) Endpoint::Instance().TakeEvents();
    else if (msg.message == kMsgScreen) Endpoint::Instance().SendScreens();
    else return false;
    return true;
  }
};

void WakeEndpoint() { Endpoint::Instance().WakeForScreen(); }

bool Endpoint::Start() {
  std::lock_guard lock(start_mutex_);
  if (thread_.joinable()) return true;
  try {
    path_ = platform::RunDirectory() / kSessionSocketName;
  } catch (const std::exception& error) {
    Trace(std::string("no runtime folder: ") + error.what());
    return false;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path_.native().size() >= sizeof address.sun_path) return false;
  path_.native().copy(address.sun_path, sizeof address.sun_path - 1);
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  unlink(path_.c_str());  // one left by a program that was killed
  const mode_t previous_mask = umask(0077);
  const bool bound = listen_fd_ >= 0 && wake_fd_ >= 0 &&
                     bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  umask(previous_mask);
  // In the service's shared folder the session's user connects to a socket of the service's user:
  // every peer is checked by its credentials (PeerIsSessionUser) before anything is read.
  const bool reachable = bound && (!platform::RunDirectoryShared() || chmod(path_.c_str(), 0666) == 0);
  if (!reachable || listen(listen_fd_, 16) != 0) {
    for (int* fd : {&listen_fd_, &wake_fd_}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
    return false;
  }
  static EndpointWindow* window = new EndpointWindow;  // lives as long as the main thread's loop
  window->Create("");
  window_ = window->hwnd();
  SetUiChangeWake(WakeEndpoint);
  platform::ForwardShellRequests([this](platform::ShellVerb verb, const std::string& target, std::string_view parameters) {
    return Shell(verb, target, parameters);
  });
  stopping_ = false;
  thread_ = std::thread([this] { Loop(); });
  if (!exit_hook_) {
    exit_hook_ = true;
    std::atexit([] { Instance().Stop(); });
  }
  return true;
}

void Endpoint::Stop() {
  std::lock_guard lock(start_mutex_);
  if (!thread_.joinable()) return;
  platform::ForwardShellRequests(nullptr);
  stopping_ = true;
  Wake();
  thread_.join();
  {
    std::lock_guard channels_lock(mutex_);
    channels_.clear();
    events_.clear();
  }
  unlink(path_.c_str());
  close(listen_fd_);
  close(wake_fd_);
  listen_fd_ = wake_fd_ = -1;
}

// --- socket thread ---

void Endpoint::Loop() {
  for (;;) {
    std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    std::vector<int> ids;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [id, channel] : channels_) {
        fds.push_back({channel->fd(), static_cast<short>(POLLIN | (channel->HasQueued() ? POLLOUT : 0)), 0});
        ids.push_back(id);
      }
    }
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[1].revents) {
      std::uint64_t count = 0;
      [[maybe_unused]] auto got = read(wake_fd_, &count, sizeof count);
      if (stopping_) return;
      if (screen_changed_.exchange(false)) PostMessage(window_, kMsgScreen);
    }
    if (fds[0].revents & POLLIN) Accept();
    for (std::size_t i = 0; i < ids.size(); ++i)
      if (fds[i + 2].revents) Serve(ids[i], fds[i + 2].revents);
    // Lines queued by the main thread since the poll began are written now.
    std::lock_guard lock(mutex_);
    std::vector<int> broken;
    for (const auto& [id, channel] : channels_)
      if (channel->HasQueued() && !channel->Flush()) broken.push_back(id);
    for (int id : broken) Close(id);
  }
}

void Endpoint::Accept() {
  platform::UniqueFd fd(accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
  if (fd.get() < 0) {
    if (AcceptMustRest(errno)) RestFromAccepting(wake_fd_);
    return;
  }
  if (!PeerIsSessionUser(fd.get())) return;  // closed unread
  std::lock_guard lock(mutex_);
  if (channels_.size() >= kMaxSessionPrograms) return;
  const int id = ++next_program_;
  channels_.emplace(id, std::make_unique<SessionChannel>(std::move(fd)));
  Push({Event::Kind::kConnected, id});
}

void Endpoint::Serve(int program, short revents) {
  std::lock_guard lock(mutex_);
  auto found = channels_.find(program);
  if (found == channels_.end()) return;
  SessionChannel& channel = *found->second;
  std::vector<std::string> lines;
  bool open = (revents & (POLLIN | POLLHUP | POLLERR)) == 0 || channel.Read(lines);
  for (const std::string& line : lines) {
    Event event{Event::Kind::kMessage, program, json::parse(line, nullptr, false)};
    if (event.message.is_object() && event.message.value("descriptor", false) == true)
      event.descriptor = channel.TakeDescriptor();
    Push(std::move(event));
  }
  if (open && (revents & POLLOUT)) open = channel.Flush();
  if (!open) Close(program);
}

void Endpoint::Close(int program) {
  if (channels_.erase(program) == 0) return;
  if (last_active_ == program) last_active_ = -1;
  Push({Event::Kind::kClosed, program});
}

void Endpoint::Push(Event event) {
  events_.push_back(std::move(event));
  if (events_posted_) return;
  events_posted_ = PostMessage(window_, kMsgEvents);
}

// --- main thread ---

void Endpoint::TakeEvents() {
  for (;;) {
    Event event;
    {
      std::lock_guard lock(mutex_);
      if (events_.empty()) {
        events_posted_ = false;
        break;
      }
      event = std::move(events_.front());
      events_.pop_front();
      // A nested loop inside this event (a message box the input opened) goes on with the rest.
      if (!events_.empty()) events_posted_ = PostMessage(window_, kMsgEvents);
    }
    Handle(event);
  }
  SendScreens();
}

void Endpoint::Handle(Event& event) {
  switch (event.kind) {
    case Event::Kind::kConnected:
      programs_[event.program] = Program{};
      return;
    case Event::Kind::kClosed:
      programs_.erase(event.program);
      return;
    case Event::Kind::kMessage:
      if (!programs_.contains(event.program)) return;  // it went meanwhile
      try {
        HandleMessage(event.program, event.message, std::move(event.descriptor));
      } catch (const std::exception& error) {  // WireError, or the JSON library's own
        Trace(std::string("dropped a message of a session program: ") + error.what());
      }
      return;
  }
}

void Endpoint::HandleMessage(int program, const json& message, platform::UniqueFd descriptor) {
  if (!message.is_object()) throw WireError("not a JSON object");
  const std::string type = message.at("type").get<std::string>();
  if (type == "input") {
    // Taken before it is decoded and applied: an input that does not decode is answered too, and
    // a nested loop inside one answers with screens that show it.
    Program& sender = programs_[program];
    sender.acked = std::max(sender.acked, WireNumber<std::uint64_t>(message.at("seq")));
    sender.owes_answer = true;
    const PersonInput input = InputFromJson(message.at("input"));
    {
      std::lock_guard lock(mutex_);
      last_active_ = program;
    }
    if (!ApplyPersonInput(input)) Trace("refused a person's input: " + InputJson(input).dump());
  } else if (type == "save-dialog") {
    if (!dialog_ || dialog_->done || WireNumber<std::uint64_t>(message.at("serial")) != dialog_->serial) return;
    dialog_->done = true;
    if (!message.contains("path")) return;  // cancelled
    platform::UniqueFd file = WritableFile(std::move(descriptor));
    const std::string path = message.at("path").get<std::string>();
    if (file.get() < 0 || path.empty()) {
      Trace("the session program's file for " + path + " is no writable file");
      return;
    }
    dialog_->chosen.emplace(SessionFile{path, std::move(file)});
  } else if (type == "file") {
    if (!file_ || WireNumber<std::uint64_t>(message.at("serial")) != file_->serial) return;
    platform::UniqueFd file = WritableFile(std::move(descriptor));
    if (file.get() < 0) {
      Trace("a session program could not open " + file_->path);
      return;
    }
    auto opened = std::move(file_->opened);
    file_.reset();
    NoteUiChange();
    opened(std::move(file));
  } else {
    throw WireError("unknown message type " + type);
  }
}

std::string Endpoint::ScreenBody() {
  json body = {{"screen", ScreenJson(CaptureScreenState())}, {"save_dialog", nullptr}, {"file", nullptr}};
  if (dialog_ && !dialog_->done) {
    const SessionSaveDialog& dialog = dialog_->dialog;
    body["save_dialog"] = {{"serial", dialog_->serial}, {"default_ext", dialog.default_ext},
                           {"file_name", dialog.file_name}, {"flags", dialog.flags},
                           {"filter", dialog.filter}, {"title", dialog.title}};
  }
  if (file_) body["file"] = {{"serial", file_->serial}, {"path", file_->path}};
  return body.dump();
}

void Endpoint::SendScreens() {
  TakeUiChange();  // before capturing: a change made from here on wakes the endpoint again
  if (programs_.empty()) return;
  const std::string body = ScreenBody();
  for (auto& [id, program] : programs_) {
    if (!program.owes_answer && program.last_sent == body) continue;
    program.owes_answer = false;
    program.last_sent = body;
    // {"type":"state","ack":N, followed by the body's members.
    Queue(id, "{\"type\":\"state\",\"ack\":" + std::to_string(program.acked) + "," + body.substr(1));
  }
}

void Endpoint::Queue(int program, std::string line, platform::UniqueFd descriptor) {
  {
    std::lock_guard lock(mutex_);
    auto found = channels_.find(program);
    if (found == channels_.end()) return;
    found->second->Queue(std::move(line), std::move(descriptor));
  }
  Wake();
}

bool Endpoint::Notice(const std::string& summary, const std::string& body) {
  const std::string line = json{{"type", "notice"}, {"summary", summary}, {"body", body}}.dump();
  {
    std::lock_guard lock(mutex_);
    if (channels_.empty()) return false;
    for (auto& [id, channel] : channels_) channel->Queue(line);
  }
  Wake();
  return true;
}

std::error_code Endpoint::Shell(platform::ShellVerb verb, const std::string& target, std::string_view parameters) {
  const bool open = verb == platform::ShellVerb::kOpen;
  const std::string line = json{{"type", "shell"},
                                {"verb", open ? "open" : "run"},
                                {"target", target},
                                {"parameters", std::string(parameters)}}
                               .dump();
  {
    std::lock_guard lock(mutex_);
    auto chosen = channels_.find(last_active_);
    if (chosen == channels_.end()) chosen = channels_.begin();
    if (chosen != channels_.end()) {
      chosen->second->Queue(line);
      Wake();
      return {};
    }
  }
  Trace(std::string("no session program to ") + (open ? "open " : "run ") + target + ": dropped");
  return std::make_error_code(std::errc::not_connected);
}

std::optional<SessionFile> Endpoint::SaveDialog(HWND owner, const SessionSaveDialog& dialog) {
  if (dialog_) return std::nullopt;  // one at a time
  dialog_ = PendingDialog{++serial_, dialog};
  NoteUiChange();
  const bool owner_was_enabled = owner != 0 && IsWindowEnabled(owner);
  if (owner_was_enabled) EnableWindow(owner, false);
  const bool answered = RunModalLoop([this] { return dialog_->done; });
  if (owner_was_enabled) EnableWindow(owner, true);
  std::optional<SessionFile> chosen = answered ? std::move(dialog_->chosen) : std::nullopt;
  dialog_.reset();
  NoteUiChange();
  return chosen;
}

}  // namespace

bool StartSessionEndpoint() { return Endpoint::Instance().Start(); }
void StopSessionEndpoint() { Endpoint::Instance().Stop(); }
void SetSessionTrace(std::function<void(const std::string&)> trace) { Endpoint::Instance().SetTrace(std::move(trace)); }
bool SendSessionNotice(const std::string& summary, const std::string& body) {
  return Endpoint::Instance().Notice(summary, body);
}
std::optional<SessionFile> RunSessionSaveDialog(HWND owner, const SessionSaveDialog& dialog) {
  return Endpoint::Instance().SaveDialog(owner, dialog);
}
void RequestSessionFile(const std::string& path, std::function<void(platform::UniqueFd)> opened) {
  Endpoint::Instance().RequestFile(path, std::move(opened));
}
void CancelSessionFile() { Endpoint::Instance().CancelFile(); }

}  // namespace framework
