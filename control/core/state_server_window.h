#pragma once
// StateServerWindow: the hidden top-level window titled "StateServer", the meeting point of the
// socket layer and the control program. The layer hands it requests with WM_COPYDATA and fetches
// verdicts with 0x8011; it also owns the login state, the settings, the tray icon record and the
// commands of the tray menu.
//
// The layer protocol (protocol/wire.h) is read by protocol::ReadLayerMessage: this window decides
// which requests it accepts and answers the verdict queries from the process's VerdictTable.
//
// Threads: every handler runs on the main thread (the window's owner). Workers never touch this
// object; they get copies in their LayerRequest and use only the window handle.
#include <chrono>
#include <string>
#include <vector>

#include "control/core/control_ui.h"
#include "control/service/settings_store.h"
#include "framework/core/message_map.h"
#include "framework/ui/notify_icon.h"
#include "platform/named_event.h"

namespace control {

// Private messages of the window; those other programs send are the protocol's (protocol/wire.h).
inline constexpr framework::UINT kMsgNotifyIcon = 0x8005;
inline constexpr framework::UINT kMsgPreferencesOk = 0x8006;
inline constexpr framework::UINT kMsgPreferencesCancel = 0x8007;
// Tray-menu commands (WM_COMMAND).
inline constexpr framework::UINT kCmdPreferences = 0x8004;
inline constexpr framework::UINT kCmdCancelOverrides = 0x8005;
inline constexpr framework::UINT kCmdLogout = 0x800B;
inline constexpr framework::UINT kCmdLogin = 0x800E;
inline constexpr framework::UINT kCmdHelp = 0xE146;

class StateServerWindow : public framework::MappedWindow<StateServerWindow> {
 public:
  // Resets the process-wide verdict state for a new window (OverrideActive cleared, ReadyEvent
  // reset, the blocked-dialog gate set), creates StopEvent and empties AuthFragment.
  StateServerWindow();
  // Removes the tray icon, closes the preferences window, empties the process-wide tables and the
  // rules, sets StopEvent.
  ~StateServerWindow() override;

  static const Map& GetMessageMap();

  // Start-up after creation: settings, automatic login, the tray icon, preferences when no group.
  bool StartFiltering();

  // WM_COPYDATA: 1 accepted (a worker owns the request), 0 refused.
  framework::LRESULT AcceptLayerMessage(framework::HWND source, const framework::COPYDATASTRUCT& data);
  // protocol::kMsgQueryVerdict: the verdict stored for (process id, request number), removed from
  // the table.
  framework::LRESULT QueryVerdict(framework::WPARAM process_id, framework::LPARAM request_number);

  void CancelOverrides();
  void ResetSession();

  // Refreshes the user list from group.hsh; false when the service was unreachable meanwhile.
  bool LoadUserList();
  // Logs a user in from the form text "user=U&pass=P[&save=on]"; true on success, which sets
  // ReadyEvent and saves LAST_USER (and AUTO with the password when "save=on" was given).
  bool UserLogin(const std::string& form_text);

  // The login state and settings, for the preferences window (main thread only).
  SettingsStore& settings() { return settings_; }
  bool logged_in() const { return logged_in_ != 0; }
  const std::string& current_user() const { return current_user_; }
  const std::vector<std::string>& user_list() const { return user_list_; }
  const framework::NOTIFYICONDATA& notify_icon() const { return notify_icon_; }

 private:
  void OnPreferences();
  void OnLogout();
  void OnLoginCommand();
  void OnHelp();
  void OnOverrideExpiry(framework::UINT_PTR id);
  void OnPreferencesClosed();
  framework::LRESULT OnNotifyIcon(framework::WPARAM wParam, framework::LPARAM lParam);
  void OnUninstallNotice();
  framework::LRESULT OnTaskbarCreated(framework::WPARAM, framework::LPARAM);
  // Runs the login dialog modally, remembering that it is open.
  int RunLoginDialog();
  void AddNotifyIcon();
  // Keeps the catalog's answer about the layer published for fresh programs' layers
  // (platform/catalog_answer.h), looking at most once a second whether the catalog changed; a
  // catalog that cannot be read at once is looked at again a second later, never waited for.
  void KeepCatalogAnswerPublished();

  // The settings members (GUID, suffix, show taskbar, NoGroup, password, AutoLogin, last user,
  // data folder, maintenance text, dial mode, show blocked, group name, show tray) are the fields
  // of the store's in-memory copy.
  SettingsStore settings_;
  bool login_dialog_open_ = false;
  std::string current_user_;
  std::int32_t logged_in_ = 0;
  std::vector<std::string> user_list_;
  framework::NOTIFYICONDATA notify_icon_;
  platform::NamedEvent stop_event_;
  std::chrono::steady_clock::time_point catalog_answer_checked_{};
};

}  // namespace control
