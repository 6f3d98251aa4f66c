/*
 * Handles the state server window's messages on the main thread. Layer requests arriving as
 * WM_COPYDATA are filtered, copied into a LayerRequest and either decided at once or handed to a
 * verdict worker thread; verdict queries take the stored result out of the process's VerdictTable.
 * Login runs through UserLogin, which reads the stored password from the GroupStore, loads the
 * user's rules into the process policy and finally sets ReadyEvent, the signal the workers wait
 * for. ResetSession and the destructor undo this by emptying the rules and the verdict state.
 * Preferences, tray and login-dialog actions go through UiHooks, and each hook is called only when
 * it is set.
 */
#include "control/core/state_server_window.h"

#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

#include "control/core/layer_request.h"
#include "control/core/verdict_state.h"
#include "control/core/verdict_worker.h"
#include "control/core/worker_threads.h"
#include "control/service/group_store.h"
#include "control/service/login_steps.h"
#include "control/service/process_state.h"
#include "control/trace/debug_switch.h"
#include "control/trace/trace.h"
#include "framework/core/exception.h"
#include "framework/core/window_registry.h"
#include "platform/catalog_answer.h"
#include "platform/shell_open.h"
#include "protocol/event_name.h"
#include "protocol/layer_identity.h"
#include "protocol/layer_message.h"
#include "protocol/wire.h"

namespace control {
namespace {

// Identifiers handed to ResourceString; the icon value is copied into the tray record as it
// stands.
constexpr std::uint32_t kHelpPageString = 12;
constexpr std::uint32_t kTrayTipString = 11;
constexpr std::uint32_t kTrayIconResource = 1015;
// Status texts and pages of a login shown in the preferences window.
constexpr std::uint32_t kUserSectionString = 4;
constexpr std::uint32_t kConnectingString = 59;
constexpr std::uint32_t kVerifyingString = 60;
constexpr std::uint32_t kLoggedInString = 61;
constexpr std::uint32_t kLoadingSettingsString = 64;
constexpr std::uint32_t kReadyString = 66;
constexpr std::uint32_t kErrorString = 67;
// Pages the preferences panel shows after a wrong password and after a successful login.
constexpr const char* kUserIncorrectPage = "USERINCORRECT.HTM";
constexpr const char* kUserLoggedInPage = "USERLOGOUT.HTM";

// Empties the process-wide custom and site rule tables.
void RemoveAllRules() {
  // Runs both on logout and on window destruction, so the rules loaded by one login never outlive
  // its session.
  ProcessPolicy().custom_rules.RemoveAll();
  ProcessPolicy().site_rules.RemoveAll();
}

}  // namespace

StateServerWindow::StateServerWindow()
    : stop_event_(platform::NamedEvent::Create("", /*manual_reset=*/true, /*initially_set=*/false)) {
  // Runs before any layer message can arrive, so each new window starts with no override in force,
  // ReadyEvent reset (workers wait for a login) and the blocked-dialog gate open.
  PrepareVerdictStateForWindow();
  // Stays empty until a successful login fills it from the user's data file.
  ProcessPolicy().auth_fragment.Set("");
}

StateServerWindow::~StateServerWindow() {
  framework::Shell_NotifyIcon(framework::NIM_DELETE, notify_icon_);
  if (UiHooks().preferences_closed) UiHooks().preferences_closed();
  // Verdicts, overrides and cached sites are dropped here; ReadyEvent and the gate are left as
  // they are, and the next window's constructor resets them.
  ClearVerdictStateForWindowEnd();
  user_list_.clear();
  RemoveAllRules();
  stop_event_.Set();
}

const StateServerWindow::Map& StateServerWindow::GetMessageMap() {
  using framework::WM_COPYDATA;
  // Built once and shared by every window. The OK and Cancel notices of the preferences window
  // both reach the same handler, and kMsgOpenPreferences opens preferences just as the tray
  // command does.
  static const Map map{
      Map::OnCommand(kCmdPreferences, &StateServerWindow::OnPreferences),
      Map::OnCommand(kCmdLogout, &StateServerWindow::OnLogout),
      Map::OnCommand(kCmdLogin, &StateServerWindow::OnLoginCommand),
      Map::OnCommand(kCmdHelp, &StateServerWindow::OnHelp),
      Map::OnCommand(kCmdCancelOverrides, &StateServerWindow::CancelOverrides),
      Map::OnCopyData(&StateServerWindow::AcceptLayerMessage),
      Map::OnTimer(&StateServerWindow::OnOverrideExpiry),
      Map::OnNotice(kMsgPreferencesCancel, &StateServerWindow::OnPreferencesClosed),
      Map::OnNotice(kMsgPreferencesOk, &StateServerWindow::OnPreferencesClosed),
      Map::OnMessage(kMsgNotifyIcon, &StateServerWindow::OnNotifyIcon),
      Map::OnNotice(protocol::kMsgOpenPreferences, &StateServerWindow::OnPreferences),
      Map::OnMessage(protocol::kMsgQueryVerdict, &StateServerWindow::QueryVerdict),
      Map::OnNotice(protocol::kMsgUninstallNotice, &StateServerWindow::OnUninstallNotice),
      Map::OnRegisteredMessage("TaskbarCreated", &StateServerWindow::OnTaskbarCreated),
  };
  return map;
}

bool StateServerWindow::StartFiltering() {
  // The first step refreshes the catalog answer, which is throttled to once a second.
  KeepCatalogAnswerPublished();
  settings_.Read();
  // A read failure is only traced; start-up goes on with whatever values the store holds.
  if (!settings_.read_failure().empty()) Trace("settings cannot be read: " + settings_.read_failure());
  Settings& s = settings_.values();
  InitDebugSwitch(s);
  // Automatic login replays the saved pair through the same form parser as the dialog, e.g. user
  // "ann" with password "pw" gives "user=ann&pass=pw". If that login fails, AutoLogin is turned
  // off, and the check in AcceptLayerMessage then opens the login dialog for the next request.
  if (s.auto_login) {
    std::string form = "user=" + s.last_user + "&pass=" + s.saved_password;
    if (!UserLogin(form)) settings_.SetAutoLogin(false);
  }
  // The record is zeroed first, and the tip is cut to one byte less than szTip, so the text copied
  // without its terminator still ends in a zero byte.
  notify_icon_ = framework::NOTIFYICONDATA{};
  notify_icon_.cbSize = framework::kNotifyIconDataSize;
  notify_icon_.hWnd = hwnd();
  notify_icon_.uID = kTrayIconId;
  notify_icon_.uFlags = framework::NIF_MESSAGE | framework::NIF_ICON | framework::NIF_TIP;
  notify_icon_.uCallbackMessage = kMsgNotifyIcon;
  notify_icon_.hIcon = kTrayIconResource;
  std::string tip = ResourceString(kTrayTipString).substr(0, sizeof notify_icon_.szTip - 1);
  std::memcpy(notify_icon_.szTip, tip.data(), tip.size());
  // The record is filled even when the tray setting is off, so OnTaskbarCreated can add the icon
  // from it later.
  if (s.show_tray) AddNotifyIcon();
  if (s.no_group) OnPreferences();
  Trace("started: group \"" + s.group + "\", " + (logged_in_ ? "logged in as " + current_user_ : "nobody logged in"));
  return true;
}

void StateServerWindow::KeepCatalogAnswerPublished() {
  const auto now = std::chrono::steady_clock::now();
  // A call 0.4 s after the last publish returns without doing anything; only a call a second or
  // more later publishes again.
  if (now - catalog_answer_checked_ < std::chrono::seconds(1)) return;
  catalog_answer_checked_ = now;
  platform::PublishCatalogAnswer(protocol::kLayerProviderId);
}

framework::LRESULT StateServerWindow::AcceptLayerMessage(framework::HWND,
                                                         const framework::COPYDATASTRUCT& data) {
  try {
    // Each incoming message also refreshes the catalog answer, subject to the same one-second
    // throttle.
    KeepCatalogAnswerPublished();
    std::optional<protocol::LayerMessage> message = protocol::ReadLayerMessage(data);
    if (!message) return 0;
    // A message carrying this process's own id is refused (0), so requests made by the control
    // program itself are never judged here.
    if (message->process_id == static_cast<std::int32_t>(framework::CurrentProcessId())) return 0;
    auto request = std::make_unique<LayerRequest>();
    if (message->record) {
      request->kind = kConnectionRequest;
      // The message's record is copied into a new object owned by the request, and the worker
      // takes it from there.
      request->record = std::make_unique<protocol::ConnectionRecord>(*message->record);
    } else {
      request->kind = kTextRequest;
      // Text that has neither a GET line with a Host header nor a leading GROUP line is refused
      // before any state is touched.
      if (!IsFilterableRequest(message->text)) return 0;
      request->text = std::move(message->text);
    }
    request->eventName = std::move(message->event_name);
    const Settings& s = settings_.values();
    // When nobody is logged in, automatic login is off and a group is set, the first request runs
    // the login dialog modally before it is handed on. Requests that arrive while the dialog is
    // open skip this step. An unreachable service refuses the request. A cancelled dialog only
    // marks the request, which still goes to the worker.
    if (!logged_in_ && !s.auto_login && !s.no_group && !login_dialog_open_) {
      if (!LoadUserList()) return 0;
      if (RunLoginDialog() == framework::IDCANCEL) request->cancelled = 1;
    }
    // The settings are copied now, so the worker never has to read the window.
    request->showBlocked = s.show_blocked;
    request->window = hwnd();
    request->userName = current_user_;
    request->groupName = s.group;
    request->dataFolder = s.data_folder;
    request->guid = s.guid;
    if (TraceOn()) Trace("accepted " + request->eventName);
    // A verdict that needs no waiting is signalled before the acceptance returns, which the layer
    // cannot tell from a worker that was quick; it spares the hop to a worker thread and back.
    if (DecideOnTheSpot(*request)) return 1;
    // Ownership passes to the lambda, which wraps the pointer back into a unique_ptr inside the
    // worker thread.
    LayerRequest* handed = request.release();
    if (!VerdictWorkerThreads().Start([handed] { VerdictWorker(std::unique_ptr<LayerRequest>(handed)); })) {
      // No worker means no verdict would ever be stored: refuse, so the layer does not wait.
      delete handed;
      return 0;
    }
    return 1;
  } catch (const std::exception& error) {
    // Out of memory (the framework's own error or the standard library's) while the request was
    // being copied or accepted: no worker runs for it, so it is refused and the layer does not
    // wait for a verdict that would never come.
    Trace(framework::CaughtErrorText(error));
    return 0;
  }
}

framework::LRESULT StateServerWindow::QueryVerdict(framework::WPARAM process_id,
                                                   framework::LPARAM request_number) {
  // Returns 0 when no verdict has been stored for the key yet or it was already taken, so a second
  // query for the same request gets 0.
  return ProcessVerdictState().verdicts.TakeAndRemove(protocol::VerdictQueryKey(process_id, request_number));
}

void StateServerWindow::CancelOverrides() {
  CancelAllOverrides();
  Trace("overrides cancelled");
}

void StateServerWindow::ResetSession() {
  logged_in_ = 0;
  // Dropping the saved password and AutoLogin means no later start logs this user in again, and
  // resetting ReadyEvent makes workers wait for the next login.
  settings_.values().saved_password.clear();
  ResetVerdictSession();
  RemoveAllRules();
  settings_.SetAutoLogin(false);
  Trace("session reset (logout)");
}

bool StateServerWindow::LoadUserList() {
  const Settings& s = settings_.values();
  // The store is rebuilt from the current data folder, group and GUID on each call, so a change in
  // the settings takes effect at once.
  GroupStore store(s.data_folder, s.group, s.guid);
  // The list is replaced even when the store turns out to be offline; the boolean result only
  // reports that state.
  user_list_ = SplitUserList(store.GetUserNames(), ResourceString(kNoUsersSetString));
  return !store.offline();
}

bool StateServerWindow::UserLogin(const std::string& form_text) {
  Settings& s = settings_.values();
  // The window is looked up at each step: a message box shown meanwhile may let it close.
  auto panel = [] { return UiHooks().preferences_panel ? UiHooks().preferences_panel() : nullptr; };
  // Writes to a status section only while a panel exists, and looks the panel up again on every
  // call.
  auto status = [&panel](int part, const std::string& text) {
    if (PreferencesPanel* p = panel()) p->SetStatusText(part, text);
  };
  LoginForm form = ParseLoginForm(form_text);
  GroupStore store(s.data_folder, s.group, s.guid);
  std::string stored;
  std::string status_text;
  // An empty user name skips the password lookup, so stored stays empty and the login fails with
  // the error status.
  if (!form.user.empty()) {
    store.set_user(form.user);
    status_text = ResourceString(kConnectingString);
    status(0, status_text);
    std::int32_t code = 0;
    stored = store.GetPassword(UserDataFileName(form.user), &code);
    // HandleResponseCode decides whether a message box is shown, which status text appears, and
    // whether to go on. If not going on, the fetched password is discarded and the login fails as
    // having no user data.
    ResponseCodeOutcome outcome = HandleResponseCode(code);
    if (outcome.message_box_string) MessageBox(ResourceString(*outcome.message_box_string), "", framework::MB_OK);
    if (outcome.status_string) status(0, ResourceString(*outcome.status_string));
    if (!outcome.go_on) stored.clear();
  }
  status_text += ResourceString(kVerifyingString);
  status(0, status_text);
  if (stored.empty()) {
    // When no preferences window is open, one is opened on the user section.
    if (!panel() && UiHooks().open_preferences_for_login) {
      UiHooks().open_preferences_for_login(ResourceString(kUserSectionString));
    }
    status(0, ResourceString(kErrorString));
    Trace("login of \"" + form.user + "\" failed: no user data");
    return false;
  }
  // An exact, case-sensitive comparison of the stored and the typed password.
  if (stored != form.password) {
    if (PreferencesPanel* p = panel(); p && !p->AdminMode()) p->SetStatusText(1, "");
    status(0, ResourceString(kReadyString));
    if (PreferencesPanel* p = panel()) p->ShowPage(kUserIncorrectPage);
    Trace("login of \"" + form.user + "\" failed: wrong password");
    return false;
  }
  status_text += ResourceString(kLoadingSettingsString);
  status(0, status_text);
  // The password is kept in memory; the save option also turns AutoLogin on.
  s.saved_password = stored;
  if (form.save) settings_.SetAutoLogin(true);
  std::string user_file = UserDataFileName(form.user);
  PolicyState& policy = ProcessPolicy();
  // The rules, the group override and the auth fragment are all stored before ReadyEvent is set
  // below, so a worker released by that event finds the complete policy.
  store.LoadUserMaskAndRules(user_file, policy);
  logged_in_ = 1;
  policy.group_override.Update([&] { return store.GetOverride(kGroupDataFile); });
  policy.auth_fragment.Update([&] { return store.GetQueryFragment(user_file); });
  if (PreferencesPanel* p = panel(); p && !p->AdminMode()) p->SetStatusText(1, ResourceString(kLoggedInString));
  // The user's name goes to status section 2 with a leading space.
  status(2, " " + form.user);
  status(0, ResourceString(kReadyString));
  current_user_ = form.user;
  s.last_user = form.user;
  settings_.SaveLastUser();
  if (PreferencesPanel* p = panel()) p->ShowPage(kUserLoggedInPage);
  ProcessVerdictState().ready.Set();
  Trace("logged in as " + form.user);
  return true;
}

void StateServerWindow::OnPreferences() {
  Trace("open preferences");
  if (UiHooks().open_preferences) UiHooks().open_preferences();
}

void StateServerWindow::OnLogout() {
  // A logout hook that returns true has dealt with the logout itself; otherwise the session is
  // reset here.
  if (UiHooks().preferences_logout && UiHooks().preferences_logout()) return;
  ResetSession();
}

void StateServerWindow::OnLoginCommand() {
  if (login_dialog_open_) return;
  // The result is ignored: unlike a layer request, the tray command opens the dialog even while
  // the service is unreachable.
  LoadUserList();
  RunLoginDialog();
}

void StateServerWindow::OnHelp() { platform::ShellOpen(ResourceString(kHelpPageString)); }

void StateServerWindow::OnOverrideExpiry(framework::UINT_PTR id) {
  // The free function receives the window handle because that window owns the override timers.
  control::OnOverrideExpiry(hwnd(), id);
}

void StateServerWindow::OnPreferencesClosed() {
  if (UiHooks().preferences_closed) UiHooks().preferences_closed();
}

framework::LRESULT StateServerWindow::OnNotifyIcon(framework::WPARAM wParam, framework::LPARAM lParam) {
  if (UiHooks().notify_icon_callback) UiHooks().notify_icon_callback(wParam, lParam);
  return 0;
}

void StateServerWindow::OnUninstallNotice() {
  stop_event_.Set();
  // Wait(0) only tests the event's state without blocking; the trace confirms the event is set.
  if (stop_event_.Wait(0) == platform::WaitResult::kSignaled) Trace("stop event set");
}

// The new taskbar shows the icon again only while the tray setting asks for it: the person who
// switched the icon off must not see it come back with the taskbar.
framework::LRESULT StateServerWindow::OnTaskbarCreated(framework::WPARAM, framework::LPARAM) {
  if (settings_.values().show_tray) AddNotifyIcon();
  return 0;
}

int StateServerWindow::RunLoginDialog() {
  // Without a dialog hook the result counts as IDOK, so a request is never marked cancelled.
  if (!UiHooks().run_login_dialog) return framework::IDOK;
  login_dialog_open_ = true;
  int result = UiHooks().run_login_dialog();
  login_dialog_open_ = false;
  return result;
}

void StateServerWindow::AddNotifyIcon() {
  framework::Shell_NotifyIcon(framework::NIM_ADD, notify_icon_);
}

}  // namespace control
