// Menus: the notification icon's menu (one popup per login and override state, chosen by
// position) and the preferences window's menu bar.
#include <cstddef>
#include <cstdint>

#include "resources/resource_tables.h"

namespace resources {
namespace {

// The command ids that menu items send. kHelp equals the New dialog's Help button id, 57670, so
// both reach the same handler.
enum Command : std::uint32_t {
  kExit = 1,  // the dialog's OK
  kPreferences = 32772,
  kCancelOverrides = 32773,
  kOnlineHelp = 32778,
  kLogout = 32779,
  kLogin = 32782,
  kStartDebug = 32787,
  kStopDebug = 32788,
  kHelp = 57670,
};

// A plain item: no flags and no submenu.
constexpr Q7MenuItem Item(const char* text, std::uint32_t command) {
  return {text, command, 0, nullptr, 0};
}
constexpr Q7MenuItem kSeparator = {"", 0, Q7_MENU_SEPARATOR, nullptr, 0};
// N is taken from the child array's type, so the stored item count always matches the array.
template <std::size_t N>
constexpr Q7MenuItem Popup(const char* text, const Q7MenuItem (&items)[N]) {
  return {text, 0, Q7_MENU_POPUP, items, N};
}

// Every tray popup opens with Preferences and a separator; the login state only swaps Login for
// Logout.
constexpr Q7MenuItem kTrayLoggedOut[] = {Item("&Preferences", kPreferences), kSeparator,
                                         Item("&Login", kLogin), Item("&Help", kHelp)};
constexpr Q7MenuItem kTrayLoggedIn[] = {Item("&Preferences", kPreferences), kSeparator,
                                        Item("&Logout", kLogout), Item("&Help", kHelp)};
constexpr Q7MenuItem kTrayOverrideLoggedOut[] = {Item("&Preferences", kPreferences), kSeparator,
                                                 Item("&Cancel Overrides", kCancelOverrides),
                                                 Item("&Help", kHelp)};
// The only five-item popup: when an override is in force and a user is logged in, both Cancel
// Overrides and Logout are offered.
constexpr Q7MenuItem kTrayOverrideLoggedIn[] = {Item("&Preferences", kPreferences), kSeparator,
                                                Item("&Cancel Overrides", kCancelOverrides),
                                                Item("&Logout", kLogout), Item("&Help", kHelp)};

// Position = 2 when an override is in force, plus 1 when a user is logged in.
constexpr Q7MenuItem kTrayPopups[] = {
    Popup("Logged out", kTrayLoggedOut),
    Popup("Logged in", kTrayLoggedIn),
    Popup("Logged out, override", kTrayOverrideLoggedOut),
    Popup("Logged in, override", kTrayOverrideLoggedIn),
};

constexpr Q7MenuItem kFileItems[] = {Item("E&xit", kExit)};
constexpr Q7MenuItem kDebugItems[] = {Item("&Start Debug...", kStartDebug),
                                      Item("St&op Debug", kStopDebug)};
// Debug nests as a submenu under Help, set apart by a separator.
constexpr Q7MenuItem kHelpItems[] = {Item("&Online Help", kOnlineHelp), kSeparator,
                                     Popup("&Debug", kDebugItems)};
constexpr Q7MenuItem kPreferencesBar[] = {Popup("&File", kFileItems), Popup("&Help", kHelpItems)};

// Menu 1016 belongs to the tray, and its popup is picked by position: logged in with an override
// in force gives 2 + 1 = 3, the last popup. Menu 1042 is the bar of preferences dialog 1018.
constexpr Q7Menu kMenus[] = {
    {1016, kTrayPopups, std::size(kTrayPopups)},
    {1042, kPreferencesBar, std::size(kPreferencesBar)},
};

}  // namespace

// A span over static storage that entry.cpp hands to the framework.
std::span<const Q7Menu> Menus() { return kMenus; }

}  // namespace resources
