#pragma once
// Menus as a model: a tree of items loaded from a resource library's menu template, changed with
// the Windows operations (default item, gray/disable, check), shown as a popup with
// TrackPopupMenu or attached to a window as its menu bar.
//
// A popup is headless: TrackPopupMenu registers it as the process's open popup and runs a modal
// loop (handling sent and posted messages, as Windows does while a menu is tracked) until someone
// chooses an item or dismisses it (ChoosePopupItem / DismissPopup, used by the automation
// endpoint; a toolkit backend would call them from the person's input).
//
// Threads: a Menu object is not thread-safe; it belongs to the thread that loaded it. The
// open-popup functions and the menu-bar registry are thread-safe.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/message.h"

namespace framework {

class ResourceModule;

// Flags with the values of the Windows constants.
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_UNCHECKED = 0x0000;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_SEPARATOR = 0x0800;
inline constexpr UINT MFS_DEFAULT = 0x1000;
inline constexpr UINT TPM_NONOTIFY = 0x0080;
inline constexpr UINT TPM_RETURNCMD = 0x0100;
// What GetMenuState and the Enable/Check operations return for an item that does not exist.
inline constexpr UINT kNoMenuItem = 0xFFFFFFFF;

class Menu;

struct MenuItem {
  std::string text;  // "&" marks the access key; "" for a separator
  UINT id = 0;       // the command; 0 for separators and popups
  UINT state = 0;    // MF_GRAYED, MF_DISABLED, MF_CHECKED, MFS_DEFAULT, with MF_POPUP/MF_SEPARATOR
  std::shared_ptr<Menu> submenu;  // a popup's items (owned by this item only)

  bool IsPopup() const { return (state & MF_POPUP) != 0; }
  bool IsSeparator() const { return (state & MF_SEPARATOR) != 0; }
  bool IsEnabled() const { return (state & (MF_GRAYED | MF_DISABLED)) == 0; }
};

class Menu {
 public:
  Menu() = default;
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  // A deep copy (the submenus too).
  std::unique_ptr<Menu> Clone() const;

  std::vector<MenuItem>& items() { return items_; }
  const std::vector<MenuItem>& items() const { return items_; }
  int GetMenuItemCount() const { return static_cast<int>(items_.size()); }
  // The popup at `pos`, or null when the item there is not a popup.
  Menu* GetSubMenu(int pos) const;
  // The command at `pos`; kNoMenuItem for a popup or a position out of range.
  UINT GetMenuItemID(int pos) const;

  // `item` is a command id (MF_BYCOMMAND, searched in the submenus too) or a position in this
  // menu (MF_BYPOSITION in `flags`).
  // The item's state bits, or kNoMenuItem.
  UINT GetMenuState(UINT item, UINT flags) const;
  // Sets MF_GRAYED/MF_DISABLED from `flags` (MF_ENABLED clears both); the previous two bits or
  // kNoMenuItem.
  UINT EnableMenuItem(UINT item, UINT flags);
  // Sets or clears MF_CHECKED; the previous check bit or kNoMenuItem.
  UINT CheckMenuItem(UINT item, UINT flags);
  // Makes `item` this menu's only default item; kNoMenuItem (0xFFFFFFFF as `item`) clears it.
  // False when there is no such item in this menu.
  bool SetDefaultItem(UINT item, bool by_position);
  // The position of the default item, or -1.
  int GetDefaultItem() const;

 private:
  MenuItem* Find(UINT item, UINT flags);
  const MenuItem* Find(UINT item, UINT flags) const;

  std::vector<MenuItem> items_;
};

// Whether two menus hold the same items: texts, commands and states, their submenus alike.
bool operator==(const Menu& a, const Menu& b);

// Menu template `id` of `module` (or of the application's resource module), or null when there is
// none.
std::unique_ptr<Menu> LoadMenu(const ResourceModule& module, UINT id);
std::unique_ptr<Menu> LoadMenu(UINT id);

// Whether `key` names `item`: a decimal command id, or the item's text without its "&" marks
// (ASCII case-insensitive; "E&xit", "Exit" and "exit" all name "E&xit").
bool MenuItemMatches(const MenuItem& item, const std::string& key);
// The first command item (not a popup or separator, whether enabled or not) of `menu` or its
// submenus that `key` names, or null.
const MenuItem* FindMenuItem(const Menu& menu, const std::string& key);

// Shows `popup` at (x, y) for `owner` and waits, in a modal loop on the calling thread, until an
// item is chosen or the popup is dismissed (also when `owner` is destroyed or WM_QUIT arrives).
// With TPM_RETURNCMD it returns the chosen command (0 when dismissed) and sends nothing; otherwise
// it posts WM_COMMAND (wParam = the command, lParam = 0) to `owner` and returns non-zero when an
// item was chosen (TPM_NONOTIFY has no effect: a menu of ours sends no other notices).
UINT TrackPopupMenu(const Menu& popup, UINT flags, int x, int y, HWND owner);

// The popups being tracked now, most recent last. `menu` is a copy taken when the popup opened.
struct OpenPopup {
  std::uint64_t serial = 0;
  HWND owner = 0;
  std::shared_ptr<const Menu> menu;
};
std::vector<OpenPopup> OpenPopups();

enum class ChooseResult { kChosen, kNoPopup, kNoItem, kDisabled };
// Chooses the item `key` names (MenuItemMatches) in the most recent open popup; a grayed or
// disabled item, a separator or a popup cannot be chosen.
ChooseResult ChoosePopupItem(const std::string& key);
// Closes the most recent open popup without a choice; false when none is open.
bool DismissPopup();

// Menu bars. SetMenu attaches `menu` to `hwnd` (replacing and freeing the previous one; null
// detaches); GetMenu returns it, or null. Call both on the window's owner thread, which alone
// changes the menu (SetMenu also makes the thread reachable by CallOnOwnerThread, so automation
// can read the bar). A bar is not freed with its window: the window calls SetMenu(hwnd, nullptr)
// when it is destroyed.
void SetMenu(HWND hwnd, std::unique_ptr<Menu> menu);
Menu* GetMenu(HWND hwnd);

}  // namespace framework
