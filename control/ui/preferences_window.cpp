/*
 * Implements the preferences dialog: a section tree, an HTML view showing stored or service pages,
 * and a status bar, all driven through a static message map. Selecting a tree item goes through
 * OnNotify to OnSectionSelected, which checks connectivity and then navigates. Pages answer with
 * command texts that OnCommandText dispatches to the login, options, maintenance and goto
 * handlers. Each finished load returns through OnPageLoaded, which fills the page's fields from
 * the owner's settings. Administrator mode and its password live only in this object and gate the
 * admin-only sections, the Administration expansion and the account token.
 */
#include "control/ui/preferences_window.h"

#include <strings.h>

#include <string_view>

#include "control/core/state_server_window.h"
#include "control/service/data_file_scrambler.h"
#include "control/service/group_store.h"
#include "control/service/login_steps.h"
#include "control/ui/debug_log.h"
#include "control/ui/page_forms.h"
#include "control/ui/section_tree.h"
#include "framework/core/resource_module.h"
#include "framework/ui/data_exchange.h"
#include "framework/ui/menu.h"
#include "framework/ui/notify_icon.h"
#include "framework/ui/window_styles.h"
#include "platform/connectivity.h"
#include "platform/shell_open.h"

namespace control {
namespace {

constexpr const char* kResourceLibrary = "quorin7.dll";
constexpr framework::UINT kPreferencesMenu = 1042;

// Stored pages.
constexpr const char* kAboutPage = "ABOUT.HTM";
constexpr const char* kUserLoginPage = "USERLOGIN.HTM";
constexpr const char* kUserLoggedInPage = "USERLOGOUT.HTM";
constexpr const char* kUserIncorrectPage = "USERINCORRECT.HTM";
constexpr const char* kAdminLoginPage = "ADMINLOGIN.HTM";
constexpr const char* kAdminLoggedInPage = "ADMINLOGOUT.HTM";
constexpr const char* kAdminIncorrectPage = "ADMININCORRECT.HTM";
constexpr const char* kOptionsPage = "DISPLAYOPTIONS.HTM";
constexpr const char* kOptionsSavedPage = "DISPLAYOPTIONSUPDATED.HTM";
constexpr const char* kMaintenancePage = "MAINTENANCE.HTM";
constexpr const char* kOfflinePage = "OFFLINE.HTM";

// Strings.
constexpr std::uint32_t kHelpPageString = 12;
constexpr std::uint32_t kSiteReviewUrlString = 40;
constexpr std::uint32_t kMyAccountUrlString = 42;
constexpr std::uint32_t kProfilesUrlString = 43;
constexpr std::uint32_t kUpgradeUrlString = 47;
constexpr std::uint32_t kVersionString = 51;
constexpr std::uint32_t kConnectingString = 59;
constexpr std::uint32_t kVerifyingString = 60;
constexpr std::uint32_t kLoggedInString = 61;
constexpr std::uint32_t kAdminString = 63;
constexpr std::uint32_t kLoadingUsersString = 65;
constexpr std::uint32_t kReadyString = 66;
constexpr std::uint32_t kErrorString = 67;

// navNoHistory | navNoReadFromCache | navNoWriteToCache.
constexpr unsigned kFreshPageFlags =
    framework::kNavNoHistory | framework::kNavNoReadFromCache | framework::kNavNoWriteToCache;

// The size test keeps strncasecmp within `text`; e.g. "userlogin?x" matches "UserLogin".
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The LPARAM carries a NUL-terminated char pointer. Null yields an empty string, which matches no
// command prefix and no page address.
std::string TextParameter(framework::LPARAM text) {
  const char* chars = reinterpret_cast<const char*>(text);
  return chars ? std::string(chars) : std::string();
}

}  // namespace

PreferencesWindow::PreferencesWindow(StateServerWindow* owner)
    : MappedDialog(kPreferencesTemplate), resource_library_(kResourceLibrary), owner_(owner) {}

PreferencesWindow::~PreferencesWindow() {
  if (hwnd()) framework::SetMenu(hwnd(), nullptr);
  DestroyWindow();
}

const PreferencesWindow::Map& PreferencesWindow::GetMessageMap() {
  static const Map map{
      Map::OnCommand(kCmdOnlineHelp, &PreferencesWindow::OnOnlineHelp),
      Map::OnMessage(framework::WM_NOTIFY, &PreferencesWindow::OnNotify),
      Map::OnMessage(kMsgHtmlCommand, &PreferencesWindow::OnCommandText),
      Map::OnMessage(kMsgPageLoaded, &PreferencesWindow::OnPageLoaded),
      Map::OnCommand(kCmdStartDebug, &PreferencesWindow::OnStartDebug),
      Map::OnCommand(kCmdStopDebug, &PreferencesWindow::OnStopDebug),
  };
  return map;
}

std::string PreferencesWindow::String(std::uint32_t id) const { return ResourceString(id); }

std::string PreferencesWindow::PageUrl(const std::string& page) const {
  return "res://" + resource_library_ + "/" + page;
}

void PreferencesWindow::DoDataExchange(framework::DataExchange& dx) {
  framework::ExchangeControl(dx, kSectionTreeId, tree_);
}

// Order matters here: the status bar must exist before its width is split, and the tree must be
// filled before the About section can be found among its visible items.
bool PreferencesWindow::OnInitDialog() {
  Dialog::OnInitDialog();
  // The taskbar setting is read only here, so saving display options does not change the style of
  // an open window.
  if (owner_ && owner_->settings().values().show_taskbar) ModifyStyleEx(0, framework::WS_EX_APPWINDOW);
  view_.CreateFromStatic(kHtmlViewId, *this);
  status_bar_.Create(*this, kStatusBarId, framework::WS_CHILD | framework::WS_VISIBLE | framework::CCS_BOTTOM);
  // The edges come from the bar's client width; e.g. 640 gives 480, 560 and -1.
  status_bar_.SetParts(StatusPartEdges(status_bar_.GetClientRect().right));
  BuildTree();
  if (owner_ && owner_->logged_in()) {
    SetStatusText(kLoginPart, String(kLoggedInString));
    SetStatusText(kUserPart, owner_->current_user());
  }
  SetStatusText(kProgressPart, String(kReadyString));
  if (tree_) SelectSectionByName(String(kAboutSection));

  // The debug items are set before ownership of the menu moves to the window.
  if (std::unique_ptr<framework::Menu> menu = framework::LoadMenu(kPreferencesMenu)) {
    UpdateDebugMenu(*menu);
    framework::SetMenu(hwnd(), std::move(menu));
  }
  return true;
}

void PreferencesWindow::BuildTree() {
  if (!tree_) return;
  // Looks the string up in the application's resource module on each call. A missing module or
  // string gives nullopt, which BuildSections turns into a skipped spare or an empty item text.
  auto strings = [](std::uint32_t id) -> std::optional<std::string> {
    std::shared_ptr<const framework::ResourceModule> module = framework::AppResourceModule();
    if (!module) return std::nullopt;
    std::optional<std::string_view> text = module->LoadString(id);
    if (!text) return std::nullopt;
    return std::string(*text);
  };
  // This stays 0 until the Administration row is inserted. BuildSections yields that row before
  // its children, so each child gets its handle as parent.
  framework::HTREEITEM administration = 0;
  for (const SectionItem& item : BuildSections(strings)) {
    framework::HTREEITEM parent = item.under_administration ? administration : framework::TVI_ROOT;
    framework::HTREEITEM inserted = tree_->InsertItem(item.text, parent, framework::TVI_LAST);
    if (item.string_id == kAdministrationSection) administration = inserted;
  }
}

void PreferencesWindow::OnOK() {
  if (owner_) {
    owner_->PostMessage(kMsgPreferencesOk);
  } else {
    Dialog::OnOK();
  }
}

void PreferencesWindow::OnCancel() {
  if (owner_) {
    owner_->PostMessage(kMsgPreferencesCancel);
  } else {
    Dialog::OnCancel();
  }
}

void PreferencesWindow::SetStatusText(int part, const std::string& text) {
  status_bar_.SetText(part, text, part == kProgressPart ? framework::SBT_NOBORDERS : 0);
}

void PreferencesWindow::ShowPage(const std::string& page) { Navigate(PageUrl(page)); }

void PreferencesWindow::Navigate(const std::string& url, unsigned flags) { view_.Navigate(url, flags); }

void PreferencesWindow::SelectSectionByName(const std::string& text) {
  if (!tree_) return;
  framework::HTREEITEM selected = tree_->GetSelectedItem();
  if (selected != 0 && tree_->GetItemText(selected) == text) return;
  if (framework::HTREEITEM item = tree_->FindVisibleItem(text)) tree_->SelectItem(item);
}

void PreferencesWindow::UserLogout() {
  if (owner_) owner_->ResetSession();
  if (!admin_mode_) SetStatusText(kLoginPart, "");
  SetStatusText(kUserPart, "");
  ShowPage(kUserLoginPage);
}

void PreferencesWindow::OnOnlineHelp() { platform::ShellOpen(String(kHelpPageString)); }

void PreferencesWindow::OnStartDebug() { StartDebug(hwnd(), framework::GetMenu(hwnd())); }

void PreferencesWindow::OnStopDebug() { StopDebug(framework::GetMenu(hwnd())); }

framework::LRESULT PreferencesWindow::OnNotify(framework::WPARAM, framework::LPARAM notice) {
  const auto* header = reinterpret_cast<const framework::NMHDR*>(notice);
  if (header == nullptr || header->idFrom != static_cast<framework::UINT_PTR>(kSectionTreeId)) return 0;
  const auto& tree_notice = *reinterpret_cast<const framework::NMTREEVIEW*>(notice);
  // The expanding handler's result goes back to the tree control, where a nonzero value stops the
  // expansion.
  if (header->code == framework::TVN_ITEMEXPANDING) return OnItemExpanding(tree_notice);
  if (header->code == framework::TVN_SELCHANGED) OnSectionSelected(tree_notice.itemNew.text);
  return 0;
}

framework::LRESULT PreferencesWindow::OnItemExpanding(const framework::NMTREEVIEW& notice) {
  const std::string administration = String(kAdministrationSection);
  // In administrator mode, or for any other item, returning 0 lets the item expand.
  if (admin_mode_ || notice.itemNew.text != administration) return 0;
  framework::HTREEITEM selected = tree_ ? tree_->GetSelectedItem() : 0;
  // Instead of expanding, Administration is selected (unless it already is), and the return value
  // of 1 refuses the expansion.
  if (selected == 0 || tree_->GetItemText(selected) != administration) SelectSectionByName(administration);
  return 1;
}

bool PreferencesWindow::EnsureConnected() {
  // Dialling is tried only when the machine reports no connection. Without an owner the mode
  // counts as never, so the result is false.
  if (platform::InternetGetConnectedState()) return true;
  switch (owner_ ? owner_->settings().values().dial : kDialNever) {
    case kDialPrompt: {
      // The connection handle filled by the dial call is not kept; only the success code counts.
      std::uintptr_t connection = 0;
      return platform::InternetDial("", platform::INTERNET_DIAL_FORCE_PROMPT, &connection) ==
             platform::kErrorSuccess;
    }
    case kDialAuto:
      return platform::InternetAutodial(platform::INTERNET_AUTODIAL_FORCE_ONLINE);
    default:
      return false;
  }
}

void PreferencesWindow::OnSectionSelected(const std::string& section) {
  // The check runs before any section is matched, so even About may trigger a dial. While offline,
  // About is the only section whose page is shown.
  if (!EnsureConnected() && section != String(kAboutSection)) {
    ShowPage(kOfflinePage);
    return;
  }
  if (section == String(kAdministrationSection)) {
    ShowPage(admin_mode_ ? kAdminLoggedInPage : kAdminLoginPage);
    return;
  }
  if (section == String(kUserSection)) {
    if (owner_ && owner_->logged_in()) {
      ShowPage(kUserLoggedInPage);
      return;
    }
    SetStatusText(kProgressPart, String(kLoadingUsersString));
    if (owner_) owner_->LoadUserList();
    SetStatusText(kProgressPart, String(kReadyString));
    // The fresh flags skip history and cache, so the page is fetched again rather than served from
    // cache, and its load then refills the user list in OnPageLoaded.
    Navigate(PageUrl(kUserLoginPage), kFreshPageFlags);
    return;
  }
  const std::string group = owner_ ? owner_->settings().values().group : std::string();
  // Each row pairs a section string id with whether it needs administrator mode, plus its address.
  // Spare sections take their address from the string one id after their own; e.g. 123 uses 124.
  struct SectionPage {
    std::uint32_t section;
    bool admin_only;
    std::string url;
  };
  // Built when a section is chosen: the account token and addresses follow the current state.
  const SectionPage pages[] = {
      {kSiteReviewSection, false, String(kSiteReviewUrlString)},
      {kAboutSection, false, PageUrl(kAboutPage)},
      {kSpareRootSection1, false, String(kSpareRootSection1 + 1)},
      {kSpareRootSection2, false, String(kSpareRootSection2 + 1)},
      {kMyAccountSection, true, String(kMyAccountUrlString) + "?SESSION=" + AccountToken()},
      {kProfilesSection, true, String(kProfilesUrlString) + "?SESSION=" + AccountToken()},
      {kOptionsSection, true, PageUrl(kOptionsPage)},
      {kMaintenanceSection, true, PageUrl(kMaintenancePage)},
      {kUpgradeSection, true, String(kUpgradeUrlString) + "?VERSION=" + String(kVersionString)},
      {kSpareAdminSection1, true, String(kSpareAdminSection1 + 1) + "?GN=" + group},
      {kSpareAdminSection2, true, String(kSpareAdminSection2 + 1) + "?GN=" + group},
  };
  for (const SectionPage& page : pages) {
    if (section != String(page.section)) continue;
    // An admin-only section chosen outside administrator mode leaves the current page as it is,
    // and so does a section missing from the table.
    if (!page.admin_only || admin_mode_) Navigate(page.url);
    return;
  }
}

std::string PreferencesWindow::AccountToken() const {
  const std::string group = owner_ ? owner_->settings().values().group : std::string();
  // E.g. group "home" with password "pw" scrambles "GN=home&PW=pw"; outside administrator mode the
  // PW part is empty. This runs whenever the table is built, even when no admin-only page opens.
  return DataFileScrambler::ScrambleToText("GN=" + group + "&PW=" + admin_password_);
}

framework::LRESULT PreferencesWindow::OnCommandText(framework::WPARAM, framework::LPARAM text) {
  using Handler = void (*)(PreferencesWindow&, const std::string&);
  struct CommandRow {
    std::string_view prefix;
    Handler handler;
  };
  // Captureless lambdas convert to plain function pointers, which lets the table be static
  // constexpr. Rows are tried in order, and only the first row whose prefix matches, ignoring
  // case, runs.
  static constexpr CommandRow kCommands[] = {
      {"Login", [](PreferencesWindow& w, const std::string& c) { w.AdminLogin(c); }},
      {"Logout", [](PreferencesWindow& w, const std::string&) { w.AdminLogout(); }},
      {"DisplayOptions", [](PreferencesWindow& w, const std::string& c) { w.SaveDisplayOptions(c); }},
      {"UserLogin", [](PreferencesWindow& w, const std::string& c) { w.UserLoginFromPage(c); }},
      {"UserLogout", [](PreferencesWindow& w, const std::string&) { w.UserLogout(); }},
      {"Uninstall", [](PreferencesWindow& w, const std::string&) { w.RunMaintenance(); }},
      {"Reinstall", [](PreferencesWindow& w, const std::string&) { w.RunMaintenance(); }},
      {"goto", [](PreferencesWindow& w, const std::string& c) { w.Goto(c); }},
  };
  const std::string command = TextParameter(text);
  for (const CommandRow& row : kCommands) {
    if (StartsWithIgnoringCase(command, row.prefix)) {
      row.handler(*this, command);
      break;
    }
  }
  return 0;
}

void PreferencesWindow::AdminLogin(const std::string& command) {
  if (!owner_) return;
  const Settings& settings = owner_->settings().values();
  GroupStore store(settings.data_folder, settings.group, settings.guid);
  const std::string typed = TypedAdminPassword(command);
  SetStatusText(kProgressPart, String(kConnectingString));
  std::int32_t code = 0;
  // The response code from reading the stored password is mapped to an optional message box and an
  // optional status text before any comparison.
  const std::string group_password = store.GetPassword(kGroupDataFile, &code);
  ResponseCodeOutcome outcome = HandleResponseCode(code);
  if (outcome.message_box_string) MessageBox(String(*outcome.message_box_string), "", framework::MB_OK);
  if (outcome.status_string) SetStatusText(kProgressPart, String(*outcome.status_string));
  status_text_ = String(kConnectingString) + String(kVerifyingString);
  SetStatusText(kProgressPart, status_text_);
  // An empty stored password counts as a failed read, so nothing typed, not even an empty text,
  // logs in.
  if (group_password.empty()) {
    SetStatusText(kProgressPart, String(kErrorString));
    return;
  }
  if (typed != group_password) {
    ShowPage(kAdminIncorrectPage);
    SetStatusText(kProgressPart, String(kReadyString));
    return;
  }
  // admin_mode_ is set before the expansion below; while it is 0, OnItemExpanding refuses to
  // expand Administration.
  admin_mode_ = 1;
  // The typed password is kept for AccountToken's PW field until logout or until the window ends.
  admin_password_ = typed;
  SetStatusText(kProgressPart, String(kReadyString));
  SetStatusText(kLoginPart, String(kAdminString));
  ShowPage(kAdminLoggedInPage);
  if (framework::HTREEITEM item = tree_ ? tree_->FindVisibleItem(String(kAdministrationSection)) : 0) {
    tree_->Expand(item, framework::TVE_EXPAND);
  }
}

void PreferencesWindow::AdminLogout() {
  admin_mode_ = 0;
  admin_password_.clear();
  // The login pane falls back to the logged-in text while the owner still has a user session, else
  // it is emptied.
  SetStatusText(kLoginPart, owner_ && owner_->logged_in() ? String(kLoggedInString) : std::string());
  framework::HTREEITEM item = tree_ ? tree_->FindVisibleItem(String(kAdministrationSection)) : 0;
  if (item == 0) return;
  tree_->Expand(item, framework::TVE_COLLAPSE);
  ShowPage(kAdminLoginPage);
}

void PreferencesWindow::SaveDisplayOptions(const std::string& command) {
  if (!owner_) return;
  // E.g. "DisplayOptions?tray&auto" gives tray 1, taskbar 0, blocked 0 and dial auto.
  const DisplayOptions options = ParseDisplayOptions(command);
  Settings& settings = owner_->settings().values();
  settings.show_tray = options.show_tray;
  // The tray icon is added or removed at once; the other options only change the stored settings
  // before they are saved.
  framework::Shell_NotifyIcon(options.show_tray ? framework::NIM_ADD : framework::NIM_DELETE, owner_->notify_icon());
  settings.show_taskbar = options.show_taskbar;
  settings.show_blocked = options.show_blocked;
  settings.dial = options.dial;
  owner_->settings().SaveDisplayOptions();
  ShowPage(kOptionsSavedPage);
}

void PreferencesWindow::UserLoginFromPage(const std::string& command) {
  // The window closes only when the owner accepts the login and the window was opened for login; a
  // refused login does nothing here.
  if (owner_ && owner_->UserLogin(command) && close_after_login_) owner_->PostMessage(kMsgPreferencesOk);
}

void PreferencesWindow::RunMaintenance() {
  if (!owner_) return;
  // Uninstall and Reinstall both run this stored command, and the page's text is not used. An
  // empty setting gives an empty program and empty parameters.
  ProgramLine line = SplitMaintenanceCommand(owner_->settings().values().maintenance_command);
  platform::ShellRun(line.program, line.parameters);  // failures are not reported to the person
}

void PreferencesWindow::Goto(const std::string& command) {
  constexpr std::size_t kWordStart = 5;  // "goto" and one separator character
  // E.g. "goto:options" gives "options". A text of five characters or fewer gives an empty word,
  // which falls back to About.
  std::string_view word = command.size() > kWordStart ? std::string_view(command).substr(kWordStart) : "";
  SelectSectionByName(String(GotoSection(word)));
}

framework::LRESULT PreferencesWindow::OnPageLoaded(framework::WPARAM, framework::LPARAM url_text) {
  const std::string url = TextParameter(url_text);
  // Whole addresses are compared exactly, so service pages and addresses with extra parameters
  // fill nothing.
  if (url == PageUrl(kOptionsPage)) {
    FillDisplayOptions();
  } else if (url == PageUrl(kAdminLoginPage) || url == PageUrl(kAdminIncorrectPage)) {
    FillAccountName();
  } else if (url == PageUrl(kUserLoginPage) || url == PageUrl(kUserIncorrectPage)) {
    FillUserList();
  }
  return 0;
}

void PreferencesWindow::FillDisplayOptions() {
  if (!owner_) return;
  const Settings& settings = owner_->settings().values();
  framework::HtmlView& view = view_.view();
  // The page's boxes start unticked, so a click ticks them.
  if (settings.show_tray) view.Click("ShowTray");
  if (settings.show_blocked) view.Click("ShowBlocked");
  if (settings.show_taskbar) view.Click("ShowTaskbar");
  // Any dial value other than never or prompt clicks auto.
  view.Click(settings.dial == kDialNever ? "never" : settings.dial == kDialPrompt ? "prompt" : "auto");
}

void PreferencesWindow::FillAccountName() {
  if (!owner_) return;
  const Settings& settings = owner_->settings().values();
  // E.g. group "labNET" with suffix "NET" shows "lab".
  view_.view().SetValue("groupBox", AccountName(settings.group, settings.suffix));
}

void PreferencesWindow::FillUserList() {
  if (!owner_) return;
  // The last user is listed first, and each option is given the name for both of its strings.
  for (const std::string& user : UsersLastFirst(owner_->user_list(), owner_->settings().values().last_user)) {
    view_.view().AddOption("userSelect", user, user);
  }
}

}  // namespace control
