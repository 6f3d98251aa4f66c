/*
 * Builds the library's resources in memory: the string table, the control lists of the three
 * dialogs, and the templates that point at those lists, all wrapped in one shared ResourceModule
 * made on first use. Dialogs load their templates through InstallModule, and texts come through
 * LoadInstallString. The tables are constant and live as long as the program, so the module's
 * table only points at them.
 */
#include "install/install_resources.h"

#include <iterator>

#include "framework/ui/dialog.h"
#include "framework/ui/window_styles.h"

namespace install {
namespace {

using namespace framework;

// Base style for the controls here: a visible child window, with each entry adding its own bits.
constexpr std::uint32_t kChild = WS_CHILD | WS_VISIBLE;
// Static and dialog style bits the tables use, given here with their standard window-style values.
constexpr std::uint32_t SS_CENTERIMAGE = 0x0200;
constexpr std::uint32_t SS_RIGHT = 0x0002;
constexpr std::uint32_t SS_ETCHEDHORZ = 0x0010;
constexpr std::uint32_t DS_3DLOOK = 0x0004;

// Pairs of string id and text. The ids are sparse (1 to 31, then 100 to 106), so a lookup goes by
// id, not by position. Where the dialog code sets a control's text from this table, the caption
// written in the control list below is replaced at dialog start.
const Q7StringResource kStrings[] = {
    {kPhoneNumberString, "1-800-555-0147"},
    {kAccountEndpointString, "http://service.halvex.test/v7/corvane/cancel.asp"},
    {kSelectHandlingString, "Please select how to handle your account"},
    {kCallToCancelString, "Please call customer service to cancel your account."},
    {kOkString, "OK"},
    {kCancelFailedString,
     "An error occured and your account could not be canceled. Please contact customer service."},
    {kConfirmationString, "\n\nYour confirmation number is "},
    {kCancelledString, "Your account has been successfully canceled."},
    {kPasswordIncorrectString, "Administrative Password Incorrect"},
    {kAccountInfoString,
     "Your filtering software will now be uninstalled. You can choose whether to leave your account "
     "open or to cancel your account. Leaving your account open will allow you to install the "
     "filtering on another computer and you will continue to be billed. "},
    {kCancelAccountString, "Cancel Account"},
    {kKeepAccountString, "Keep Account"},
    {kAuthorizationTitleString, "   Internet Filtering Uninstall Authorization"},
    {kPasswordInfoString,
     "In order to uninstall internet filtering, you must enter the administrative password for the "
     "current account."},
    {kPasswordPromptString, "Administrative Password:"},
    {kForgotPasswordString, "Forgot Password"},
    {kUninstallCaptionString, "Uninstall Filtering"},
    {kCancelString, "Cancel"},
    {kChallengeEndpointString, "http://service.halvex.test/v7/corvane/challenge.asp"},
    {kChallengeInfoString,
     "To uninstall without the administrative password, call customer service and read them the "
     "challenge below. Type the response code they give you. Customer service:"},
    {kChallengeLabelString, "Challenge:"},
    {kResponseLabelString, "Response code:"},
    {kResponseWrongString, "The response code is not correct. The filtering software stays installed."},
    {kResponseUncheckedString,
     "The response code could not be checked. Please make sure you are connected to the Internet, or "
     "contact customer service."},
    {kNoAccountString,
     "No account is configured on this computer, so the uninstall cannot be authorized. Please contact "
     "customer service."},
};

// Each entry gives the id, window class and initial text, then x, y, width and height, style and
// extended style. Id -1 marks the two etched separator lines, which no code addresses. ES_PASSWORD
// masks what is typed into the password edit.
const Q7DialogControl kPasswordControls[] = {
    {kPasswordTitleId, "STATIC", "Title", 0, 7, 7, 187, 10, kChild | SS_LEFT | SS_CENTERIMAGE, 0},
    {kPasswordInfoId, "STATIC", "Info", 0, 17, 19, 171, 22, kChild | SS_LEFT, 0},
    {-1, "STATIC", "", 0, 7, 41, 187, 1, kChild | SS_ETCHEDHORZ, 0},
    {kPasswordPromptId, "STATIC", "Prompt", 0, 7, 51, 81, 12, kChild | SS_RIGHT | SS_CENTERIMAGE, 0},
    {kPasswordEditId, "EDIT", "", 0, 95, 51, 91, 12,
     kChild | WS_BORDER | WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL, 0},
    {-1, "STATIC", "", 0, 7, 72, 187, 1, kChild | SS_ETCHEDHORZ, 0},
    {kForgotPasswordId, "BUTTON", "Forgot Password", 0, 7, 79, 64, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON, 0},
    {IDCANCEL, "BUTTON", "Cancel", 0, 83, 79, 50, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON, 0},
    {IDOK, "BUTTON", "OK", 0, 144, 79, 50, 14, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
};

// IDOK here is the button that cancels the account, and IDCANCEL keeps it. IDCANCEL is also the
// default button, so Enter keeps the account.
const Q7DialogControl kAccountControls[] = {
    {kAccountTextId, "STATIC", "Message Text", 0, 7, 7, 172, 41, kChild | SS_CENTER, 0},
    {kAccountMessageId, "STATIC", "Cancel Message", 0, 7, 51, 172, 16, kChild | SS_CENTER, 0},
    {IDOK, "BUTTON", "Cancel", 0, 7, 69, 57, 14, WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, 0},
    {IDCANCEL, "BUTTON", "Keep", 0, 124, 69, 57, 14, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
};

// The challenge sits in a read-only edit, so it can be selected but not changed. ES_NUMBER lets
// only digits be typed into the response edit. Cancel and OK sit at the same places as in the
// password dialog.
const Q7DialogControl kChallengeControls[] = {
    {kChallengeInfoId, "STATIC", "Info", 0, 7, 7, 187, 32, kChild | SS_LEFT, 0},
    {kChallengeLabelId, "STATIC", "Challenge", 0, 7, 45, 81, 12, kChild | SS_RIGHT | SS_CENTERIMAGE, 0},
    {kChallengeTextId, "EDIT", "", 0, 95, 45, 91, 12, kChild | WS_BORDER | ES_READONLY | ES_AUTOHSCROLL, 0},
    {kResponseLabelId, "STATIC", "Response", 0, 7, 61, 81, 12, kChild | SS_RIGHT | SS_CENTERIMAGE, 0},
    {kResponseEditId, "EDIT", "", 0, 95, 61, 91, 12, kChild | WS_BORDER | WS_TABSTOP | ES_NUMBER | ES_AUTOHSCROLL, 0},
    {IDCANCEL, "BUTTON", "Cancel", 0, 83, 79, 50, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON, 0},
    {IDOK, "BUTTON", "OK", 0, 144, 79, 50, 14, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
};

// Each template gives the id, caption, style, extended style, font face and point size, then x, y,
// width and height, and closes with its control list and count. The account template has neither
// WS_VISIBLE nor DS_CENTER, and only the password template is DS_SYSMODAL.
const Q7DialogTemplate kDialogs[] = {
    {kPasswordTemplate, "Uninstall Filtering",
     WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME | DS_CENTER | DS_3DLOOK | DS_SYSMODAL | DS_SETFONT, 0,
     "MS Sans Serif", 8, 0, 0, 201, 100, 0, kPasswordControls, std::size(kPasswordControls)},
    {kAccountTemplate, "Uninstall Filtering", WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT, 0,
     "MS Sans Serif", 8, 0, 0, 186, 90, 0, kAccountControls, std::size(kAccountControls)},
    {kChallengeTemplate, "Uninstall Filtering",
     WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME | DS_CENTER | DS_3DLOOK | DS_SETFONT, 0,
     "MS Sans Serif", 8, 0, 0, 201, 100, 0, kChallengeControls, std::size(kChallengeControls)},
};

}  // namespace

std::shared_ptr<const framework::ResourceModule> InstallModule() {
  // The function-local static is built once, on the first call, with the language's thread-safe
  // initialization; every later call shares the same module.
  static const auto module = [] {
    Q7ResourceTable table{};
    table.format_version = Q7_RESOURCE_FORMAT_VERSION;
    table.strings = kStrings;
    table.string_count = std::size(kStrings);
    table.dialogs = kDialogs;
    table.dialog_count = std::size(kDialogs);
    return std::make_shared<const framework::ResourceModule>(table, kLibraryFileName);
  }();
  return module;
}

std::string LoadInstallString(std::uint32_t id) {
  // An id that is not in kStrings gives an empty string instead of failing: id 3, for example,
  // falls in a gap and comes back empty.
  return std::string(InstallModule()->LoadString(id).value_or(""));
}

}  // namespace install
