/*
 * Provides a resource table for the child program in the tray, menu and automation tests, built
 * from inline constant arrays. Table() bundles two menus and one HTML page into a Q7ResourceTable.
 * Every other table field stays zeroed. Menus point to their item arrays, and popup items point to
 * nested item arrays, each paired with its std::size count.
 */
#pragma once
// A small resource table for the menu, tray and automation tests: a context menu of two popups
// chosen by position, a menu bar with a nested popup, and one page with a form.
#include <iterator>
#include <string_view>

#include "framework/core/resource_format.h"

namespace shell_ui_testing {

inline constexpr unsigned kContextMenu = 1016;
inline constexpr unsigned kMenuBar = 1042;
inline constexpr unsigned kPreferences = 32772;
inline constexpr unsigned kLogin = 32782;
inline constexpr unsigned kCancelOverrides = 32773;
inline constexpr unsigned kStartDebug = 32787;
inline constexpr unsigned kStopDebug = 32788;

// Popup for the logged-out state. Item 0 (Preferences) is the one the tray handler makes default
// by position.
inline const Q7MenuItem kLoggedOut[] = {
    {"&Preferences", kPreferences, 0, nullptr, 0},
    {"", 0, Q7_MENU_SEPARATOR, nullptr, 0},
    {"&Login", kLogin, 0, nullptr, 0},
};
inline const Q7MenuItem kOverride[] = {
    {"&Preferences", kPreferences, 0, nullptr, 0},
    {"", 0, Q7_MENU_SEPARATOR, nullptr, 0},
    {"&Cancel Overrides", kCancelOverrides, Q7_MENU_GRAYED, nullptr, 0},
};
// The two popups have empty labels because callers pick them by index: 0 is the logged-out popup
// and 1 is the override popup.
inline const Q7MenuItem kPopups[] = {
    {"", 0, Q7_MENU_POPUP, kLoggedOut, std::size(kLoggedOut)},
    {"", 0, Q7_MENU_POPUP, kOverride, std::size(kOverride)},
};
// Stop Debug carries both the grayed and the disabled flag, and the menu-bar listing shows both
// words.
inline const Q7MenuItem kDebug[] = {
    {"&Start Debug...", kStartDebug, 0, nullptr, 0},
    {"St&op Debug", kStopDebug, Q7_MENU_GRAYED | Q7_MENU_DISABLED, nullptr, 0},
};
inline const Q7MenuItem kHelp[] = {
    {"&Online Help", 32778, 0, nullptr, 0},
    {"", 0, Q7_MENU_SEPARATOR, nullptr, 0},
    {"&Debug", 0, Q7_MENU_POPUP, kDebug, std::size(kDebug)},
};
inline const Q7MenuItem kBar[] = {{"&Help", 0, Q7_MENU_POPUP, kHelp, std::size(kHelp)}};
// The IDs kContextMenu and kMenuBar are the keys that LoadMenu looks these menus up by.
inline const Q7Menu kMenus[] = {{kContextMenu, kPopups, std::size(kPopups)},
                                {kMenuBar, kBar, std::size(kBar)}};

// The ids loginForm, userBox, passBox and save are the names automation uses to address the
// fields. userBox starts out as "kim".
inline constexpr std::string_view kLoginPage = R"(<html><body>
<form id="loginForm" action="app:UserLogin" method="get">
<input type="text" name="user" id="userBox" value="kim">
<input type="password" name="pass" id="passBox">
<input type="checkbox" name="save" id="save">
</form></body></html>)";

// The pointer stays valid because a string_view of a literal views static storage. The size is
// exactly the page text.
inline const Q7NamedResource kNamed[] = {
    {"LOGIN.HTM", "HTML", reinterpret_cast<const unsigned char*>(kLoginPage.data()), kLoginPage.size()}};

// Value-initialising the table leaves the strings, dialogs, icons, bitmaps and version info null
// or zero.
inline Q7ResourceTable Table() {
  Q7ResourceTable table{};
  table.format_version = Q7_RESOURCE_FORMAT_VERSION;
  table.menus = kMenus;
  table.menu_count = std::size(kMenus);
  table.named = kNamed;
  table.named_count = std::size(kNamed);
  return table;
}

}  // namespace shell_ui_testing
