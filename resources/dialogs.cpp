// Dialog templates: positions and sizes in dialog units, controls in creation (tab) order.
#include "framework/ui/window_styles.h"
#include "resources/resource_tables.h"

namespace resources {
namespace {

using namespace framework;  // the style words the framework reads from templates

// kHidden controls exist from creation, so their ids can be looked up, but they are not drawn
// until made visible; kShown ones appear with the dialog.
constexpr std::uint32_t kShown = WS_CHILD | WS_VISIBLE;
constexpr std::uint32_t kHidden = WS_CHILD;

// Bitmap ids from images.cpp. The fourth field of a control names the image an SS_BITMAP static
// shows, and is 0 for every other control. A first field of -1 marks statics that have no id of
// their own.
constexpr std::uint32_t kBanner = 1003;
constexpr std::uint32_t kLogo = 1012;

// The preferences window; group box 1004 is the placeholder that the HTML view replaces.
constexpr Q7DialogControl kPreferencesControls[] = {
    {1, "BUTTON", "OK", 0, 325, 183, 50, 14, kHidden | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
    {1000, "SysTreeView32", "", 0, 2, 42, 90, 141,
     kShown | WS_TABSTOP | WS_BORDER | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT |
         TVS_SHOWSELALWAYS | TVS_DISABLEDRAGDROP,
     0},
    {1004, "BUTTON", "", 0, 93, 0, 281, 184, kShown | BS_GROUPBOX, 0},
    {1007, "BUTTON", "Help", 0, 127, 183, 50, 14, kHidden | WS_TABSTOP | BS_PUSHBUTTON, 0},
    {1039, "STATIC", "", 0, 0, 187, 375, 10, kHidden | SS_LEFT | SS_SUNKEN, 0},
    {-1, "STATIC", "", kLogo, 2, 1, 90, 40, kShown | SS_BITMAP, 0},
};

// The blocked-site dialog. The details and override panels start hidden; group box 1038 is the
// frame whose height sets how far the dialog grows when a panel opens.
constexpr Q7DialogControl kBlockedSiteControls[] = {
    {1, "BUTTON", "OK", 0, 171, 83, 50, 14, kShown | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
    {1033, "BUTTON", "Details >>", 0, 7, 83, 50, 14, kShown | WS_TABSTOP | BS_PUSHBUTTON, 0},
    {1038, "BUTTON", "", 0, 7, 102, 214, 121, kShown | BS_GROUPBOX, 0},
    {1036, "STATIC",
     "If you feel that this site should not be blocked, please click below to have the site "
     "reviewed:",
     0, 15, 171, 195, 17, kHidden | SS_CENTER, 0},
    {1035, "STATIC", "Blocked for:", 0, 13, 144, 39, 16, kHidden | SS_LEFT, 0},
    {1032, "BUTTON", "Request Site Review", 0, 73, 193, 83, 10,
     kHidden | WS_TABSTOP | BS_AUTOCHECKBOX, 0},
    {-1, "STATIC", "The Internet resource you are trying to access has been blocked .", 0, 7, 46,
     214, 36, kShown | SS_CENTER, 0},
    {-1, "STATIC", "", kBanner, 7, 7, 215, 35, kShown | SS_BITMAP, 0},
    {1034, "BUTTON", "Override >>", 0, 89, 83, 50, 14, kShown | WS_TABSTOP | BS_PUSHBUTTON, 0},
    {1005, "EDIT", "", 0, 48, 150, 127, 12,
     kHidden | WS_TABSTOP | WS_BORDER | ES_PASSWORD | ES_AUTOHSCROLL, 0},
    {1024, "BUTTON", "Override", 0, 37, 165, 152, 22, kHidden | BS_GROUPBOX, 0},
    {1017, "BUTTON", "This site", 0, 38, 173, 66, 10,
     kHidden | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON | BS_LEFTTEXT, 0},
    {1019, "BUTTON", "All sites", 0, 115, 173, 39, 10, kHidden | BS_AUTORADIOBUTTON | BS_LEFTTEXT,
     0},
    {1025, "BUTTON", "Override for", 0, 38, 192, 152, 27, kHidden | BS_GROUPBOX, 0},
    {1016, "EDIT", "", 0, 61, 203, 23, 12,
     kHidden | WS_TABSTOP | WS_BORDER | ES_NUMBER | ES_AUTOHSCROLL, 0},
    {1026, "BUTTON", "", 0, 127, 192, 62, 27, kHidden | BS_GROUPBOX, 0},
    {1018, "BUTTON", "Minutes", 0, 131, 198, 41, 10,
     kHidden | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 0},
    {1020, "BUTTON", "Hours", 0, 131, 208, 35, 10, kHidden | BS_AUTORADIOBUTTON, 0},
    {1037, "STATIC", "Enter group password to override block:", 0, 50, 139, 126, 8,
     kHidden | SS_LEFT, 0},
    {1022, "LISTBOX", "", 0, 55, 143, 158, 26,
     kHidden | WS_TABSTOP | WS_BORDER | WS_VSCROLL | LBS_SORT | LBS_NOTIFY, 0},
    {1039, "STATIC", "Note: Your user name will be recorded with this request.", 0, 15, 208, 195, 8,
     kHidden | SS_CENTER, 0},
    {1021, "EDIT", "", 0, 14, 111, 199, 23,
     kHidden | WS_TABSTOP | WS_BORDER | WS_HSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL,
     0},
};

// The login dialog shown outside the preferences window.
constexpr Q7DialogControl kLoginControls[] = {
    {1005, "EDIT", "", 0, 86, 78, 77, 12,
     kShown | WS_TABSTOP | WS_BORDER | ES_PASSWORD | ES_AUTOHSCROLL, 0},
    {1055, "BUTTON", "Save Password", 0, 86, 95, 65, 10, kShown | WS_TABSTOP | BS_AUTOCHECKBOX, 0},
    {1, "BUTTON", "Login", 0, 56, 109, 50, 14, kShown | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
    {2, "BUTTON", "Cancel", 0, 120, 109, 50, 14, kShown | WS_TABSTOP | BS_PUSHBUTTON, 0},
    {1053, "COMBOBOX", "", 0, 86, 60, 77, 63, kShown | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST,
     0},
    {-1, "STATIC", "", kBanner, 7, 7, 212, 35, kShown | SS_BITMAP, 0},
    {-1, "STATIC", "Username:", 0, 49, 62, 35, 8, kShown | SS_LEFT, 0},
    {-1, "STATIC", "Please login to enable filtering and access the Internet:", 0, 26, 45, 173, 8,
     kShown | SS_LEFT, 0},
    {-1, "STATIC", "Password:", 0, 50, 80, 34, 8, kShown | SS_LEFT, 0},
};

// The framework's standard "New" dialog (choose what to create); the program does not use it.
constexpr std::int32_t kNewTypeList = 100;
// The same number the menus give their Help command (menus.cpp), so this button sends the command
// the Help menu item sends.
constexpr std::int32_t kHelpCommand = 57670;
// The list box uses id 100 and the buttons 1, 2 and 57670; OK and Cancel carry the standard dialog
// ids 1 and 2.
constexpr Q7DialogControl kNewControls[] = {
    {-1, "STATIC", "&New", 0, 6, 5, 110, 8, kShown | SS_LEFT, 0},
    {kNewTypeList, "LISTBOX", "", 0, 6, 15, 110, 48,
     kShown | WS_TABSTOP | WS_BORDER | WS_VSCROLL | LBS_NOTIFY, 0},
    {1, "BUTTON", "OK", 0, 124, 6, 50, 14, kShown | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
    {2, "BUTTON", "Cancel", 0, 124, 24, 50, 14, kShown | WS_TABSTOP | BS_PUSHBUTTON, 0},
    {kHelpCommand, "BUTTON", "&Help", 0, 124, 49, 50, 14, kShown | WS_TABSTOP | BS_PUSHBUTTON, 0},
};

// Movable dialogs with a title bar and close box. DS_SETFONT makes each template's font name and
// point size (its fifth and sixth fields) apply to the dialog.
constexpr std::uint32_t kCaptionFrame =
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
// Captionless, bordered popups centred on the screen and brought to the foreground, and kept above
// other windows by DS_SYSMODAL. The blocked-site and login dialogs use this style.
constexpr std::uint32_t kBorderedPopup =
    WS_POPUP | WS_BORDER | DS_CENTER | DS_SYSMODAL | DS_SETFOREGROUND | DS_SETFONT;

// Fields are id, caption, style, extended style, font, size, x, y, width, height, menu id, then
// the controls and their count. Only dialog 1018 names a menu, 1042, which is the bar in
// menus.cpp. Sizes are in dialog units: the blocked-site dialog is 228 high, which covers its
// frame 1038 ending at 102 + 121 = 223. The preferences dialog is 375 wide, which holds group box
// 1004 from x 93 to 93 + 281 = 374.
constexpr Q7DialogTemplate kDialogs[] = {
    {1018, "Filtering Preferences", kCaptionFrame | DS_CENTER, 0, "Arial", 8, 0, 0, 375, 196, 1042,
     kPreferencesControls, std::size(kPreferencesControls)},
    {1036, "", kBorderedPopup, 0, "MS Sans Serif", 8, 0, 0, 228, 230, 0, kBlockedSiteControls,
     std::size(kBlockedSiteControls)},
    {140, "", kBorderedPopup, 0, "MS Sans Serif", 8, 0, 0, 226, 130, 0, kLoginControls,
     std::size(kLoginControls)},
    {30721, "New", kCaptionFrame, 0, "MS Sans Serif", 8, 0, 0, 180, 69, 0, kNewControls,
     std::size(kNewControls)},
};

}  // namespace

// Returns a span over the static table; entry.cpp passes its data pointer and size to the
// framework.
std::span<const Q7DialogTemplate> Dialogs() { return kDialogs; }

}  // namespace resources
