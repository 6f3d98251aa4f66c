// A small resource library for the resource module's tests, laid out like quorin7.dll.
#include "framework/core/resource_format.h"
#include "tests/framework/test_resources.h"

namespace {

using namespace test_resources;

// Each entry pairs a string ID with its text. The leading spaces and the embedded newline are kept
// exactly as written.
const Q7StringResource kStrings[] = {
    {11, "Halvex Active"},
    {59, "  Connecting..."},
    {88, "Your profile password is incorrect.\n           Please try again."},
    {120, "Text Files (*.txt)|*.txt|All Files (*.*)|*.*||"},
};

// Each control is an ID, a class name, text, a resource reference and the x, y, width and height,
// followed by the style and extended style. The static controls share ID -1, and the bitmap static
// names bitmap 1003 from kBitmaps.
const Q7DialogControl kLoginControls[] = {
    {1005, "EDIT", "", 0, 86, 78, 77, 12, kWsChild | kWsVisible | kWsBorder | kWsTabStop | kEsPassword,
     kWsExClientEdge},
    {1, "BUTTON", "Login", 0, 56, 109, 50, 14, kWsChild | kWsVisible | kWsTabStop | kBsDefPushButton, 0},
    {1053, "COMBOBOX", "", 0, 86, 60, 77, 63, kWsChild | kWsVisible | 0x0003, 0},
    {-1, "STATIC", "", 1003, 7, 7, 212, 35, kWsChild | kWsVisible | kSsBitmap, 0},
    {-1, "STATIC", "Username:", 0, 49, 62, 35, 8, kWsChild | kWsVisible, 0},
};

const Q7DialogControl kPreferencesControls[] = {
    {1000, "SysTreeView32", "", 0, 2, 42, 90, 141, kWsChild | kWsVisible | kWsBorder, 0},
    {1039, "msctls_statusbar32", "", 0, 0, 187, 375, 10, kWsChild, 0},
};

// The preferences dialog names 1042 as its menu, which is the menu-bar entry in kMenus.
const Q7DialogTemplate kDialogs[] = {
    {140, "", kWsPopup | kWsBorder | kDsCenter | kDsSysModal, kWsExToolWindow, "MS Sans Serif", 8, 0, 0,
     226, 130, 0, kLoginControls, sizeof kLoginControls / sizeof kLoginControls[0]},
    {1018, "Filtering Preferences", kWsPopup | kDsCenter, 0, "Arial", 8, 0, 0, 375, 196, 1042,
     kPreferencesControls, sizeof kPreferencesControls / sizeof kPreferencesControls[0]},
};

// The counts in these item arrays are written by hand, so each must equal the length of the array
// it points to.
const Q7MenuItem kDebugItems[] = {
    {"&Start Debug...", 32787, 0, nullptr, 0},
    {"St&op Debug", 32788, Q7_MENU_GRAYED, nullptr, 0},
};
const Q7MenuItem kHelpItems[] = {
    {"&Online Help", 32778, 0, nullptr, 0},
    {"", 0, Q7_MENU_SEPARATOR, nullptr, 0},
    {"&Debug", 0, Q7_MENU_POPUP, kDebugItems, 2},
};
const Q7MenuItem kFileItems[] = {{"E&xit", 1, 0, nullptr, 0}};
const Q7MenuItem kMenuBar[] = {
    {"&File", 0, Q7_MENU_POPUP, kFileItems, 1},
    {"&Help", 0, Q7_MENU_POPUP, kHelpItems, 3},
};
const Q7MenuItem kTrayLoggedOut[] = {
    {"&Preferences", 32772, Q7_MENU_DEFAULT, nullptr, 0},
    {"", 0, Q7_MENU_SEPARATOR, nullptr, 0},
    {"&Login", 32782, 0, nullptr, 0},
};
// The one tray popup, with its three logged-out items and Preferences flagged as default in the
// data itself.
const Q7MenuItem kTrayPopups[] = {{"", 0, Q7_MENU_POPUP, kTrayLoggedOut, 3}};

const Q7Menu kMenus[] = {
    {1042, kMenuBar, 2},
    {1016, kTrayPopups, 1},
};

// Each binary entry is an ID, a pointer and a byte count from sizeof.
const unsigned char kIcon[] = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 8, 0};
const Q7BinaryResource kIcons[] = {{1015, kIcon, sizeof kIcon}};
const Q7BinaryResource kBitmaps[] = {{1003, kPixelBmp, sizeof kPixelBmp}};

// BANNER.BMP in the img tag resolves to the named bitmap entry below.
const char kAboutPage[] = "<html><body><img src=BANNER.BMP><b>Halvex for Windows</b></body></html>";
// The "- 1" drops the terminating null from the page's size. EMPTY.HTM stands for a named resource
// with no data and zero length.
const Q7NamedResource kNamed[] = {
    {"ABOUT.HTM", "HTML", reinterpret_cast<const unsigned char*>(kAboutPage), sizeof kAboutPage - 1},
    {"BANNER.BMP", "BITMAP", kPixelBmp, sizeof kPixelBmp},
    {"EMPTY.HTM", "HTML", nullptr, 0},
};

const Q7VersionString kVersionStrings[] = {
    {"CompanyName", "Corvane"},
    {"OriginalFilename", "Quorin7.DLL"},
};
const Q7VersionInfo kVersion = {{1, 0, 0, 1}, {7, 1, 2, 0}, kVersionStrings, 2};

// Positional initialisation, so this order has to follow the order of the struct's fields.
const Q7ResourceTable kTable = {
    Q7_RESOURCE_FORMAT_VERSION,
    kStrings, sizeof kStrings / sizeof kStrings[0],
    kDialogs, sizeof kDialogs / sizeof kDialogs[0],
    kMenus, sizeof kMenus / sizeof kMenus[0],
    kIcons, 1,
    kBitmaps, 1,
    kNamed, sizeof kNamed / sizeof kNamed[0],
    &kVersion,
};

}  // namespace

// Returns the address of a namespace-scope table, so the pointer stays valid for the whole
// program.
const Q7ResourceTable* Q7Resources(void) { return &kTable; }
