#pragma once
// PreferencesWindow: the modeless "Filtering Preferences" dialog (template 1018, menu 1042) with
// the section tree (control 1000), the HTML view (CHtmlCtrl, in place of control 1004) and a
// three-part status bar (1010: progress, login state, user name).
//
// Selecting a section loads its page: a stored page "res://quorin7.dll/NAME.HTM" or a page of the
// filtering service. Pages talk back through app: addresses, which the view turns into commands
// (0x8009) dispatched here in table order by prefix, ignoring case: Login, Logout, DisplayOptions,
// UserLogin, UserLogout, Uninstall/Reinstall, goto. After each load (0x800C) the page's fields
// are filled from the settings (options form, account name, user list).
//
// Menu 1042: "E&xit" is the OK below, "&Online Help" opens the service's help page in the user's
// browser, "&Start Debug..." and "St&op Debug" are the debug switches (debug_log.h).
//
// Administrator mode lives only in this object: it starts with a correct group password typed on
// the administrator login page and ends with its logout or with the window.
//
// Closing: OK ("E&xit") posts 0x8006 and Cancel 0x8007 to the owner, which destroys the window;
// without an owner they end the dialog.
//
// Threads: created, used and destroyed on the main thread, which owns the StateServerWindow.
// Lifetime: the owner outlives the window.
#include <string>

#include "control/core/control_ui.h"
#include "control/ui/html_ctrl.h"
#include "framework/ui/dialog.h"
#include "framework/ui/status_bar.h"
#include "framework/ui/tree_view.h"

namespace control {

class StateServerWindow;

inline constexpr std::uint32_t kPreferencesTemplate = 1018;
inline constexpr int kSectionTreeId = 1000;
inline constexpr int kHtmlViewId = 1004;
inline constexpr int kStatusBarId = 1010;
inline constexpr framework::UINT kCmdOnlineHelp = 32778;
// Status bar parts.
inline constexpr int kProgressPart = 0;
inline constexpr int kLoginPart = 1;
inline constexpr int kUserPart = 2;

class PreferencesWindow : public framework::MappedDialog<PreferencesWindow>, public PreferencesPanel {
 public:
  explicit PreferencesWindow(StateServerWindow* owner);
  ~PreferencesWindow() override;

  static const Map& GetMessageMap();

  void set_close_after_login(bool close) { close_after_login_ = close ? 1 : 0; }

  // Selects the visible tree item whose text is `text` (case-sensitive); nothing when it is
  // already selected or not visible.
  void SelectSectionByName(const std::string& text);
  void Navigate(const std::string& url, unsigned flags = 0);
  // The tray menu's logout while the window is open: the owner's ResetSession, the login panes
  // emptied (the login state pane only outside administrator mode), the user login page.
  void UserLogout();

  // PreferencesPanel.
  void SetStatusText(int part, const std::string& text) override;
  bool AdminMode() const override { return admin_mode_ != 0; }
  void ShowPage(const std::string& page) override;

  // The stored page's address: "res://quorin7.dll/" + `page`.
  std::string PageUrl(const std::string& page) const;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(framework::DataExchange& dx) override;
  void OnOK() override;
  void OnCancel() override;

 private:
  framework::LRESULT OnNotify(framework::WPARAM, framework::LPARAM notice);
  framework::LRESULT OnCommandText(framework::WPARAM, framework::LPARAM command);
  framework::LRESULT OnPageLoaded(framework::WPARAM, framework::LPARAM url);
  void OnOnlineHelp();
  void OnStartDebug();
  void OnStopDebug();

  void BuildTree();
  framework::LRESULT OnItemExpanding(const framework::NMTREEVIEW& notice);
  void OnSectionSelected(const std::string& section);
  // False when the machine is offline and dialling (by the DIAL setting) did not bring it online.
  bool EnsureConnected();
  std::string AccountToken() const;
  std::string String(std::uint32_t id) const;

  // The commands of the pages.
  void AdminLogin(const std::string& command);
  void AdminLogout();
  void SaveDisplayOptions(const std::string& command);
  void UserLoginFromPage(const std::string& command);
  // Starts the maintenance program (MAINTENANCE_REPAIR), which offers uninstall and reinstall.
  void RunMaintenance();
  void Goto(const std::string& command);

  void FillDisplayOptions();
  void FillAccountName();
  void FillUserList();

  framework::TreeView* tree_ = nullptr;
  framework::StatusBar status_bar_;
  std::string status_text_;
  std::string admin_password_;
  std::string resource_library_;
  std::int32_t admin_mode_ = 0;
  std::int32_t close_after_login_ = 0;
  CHtmlCtrl view_;
  StateServerWindow* owner_;
};

}  // namespace control
