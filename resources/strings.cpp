// The string table. Status texts keep their leading blanks exactly; service addresses name the
// filtering service's web host and keep the paths that the service fixes.
#include "resources/resource_tables.h"

namespace resources {
namespace {

constexpr Q7StringResource kStrings[] = {
    // Section tree of the preferences window.
    {2, "About"},
    {3, "Options"},
    {4, "User"},
    {5, "Site Review"},
    {6, "My Account"},
    {7, "Maintenance"},
    {8, "Profiles"},
    {9, "Administration"},
    {11, "Halvex Active"},  // notification-icon tip
    {12, "http://service.halvex.test/v7/master/help/default.asp"},
    {17, "Upgrade"},
    // Service pages and endpoints.
    {40, "http://service.halvex.test/v7/master/sitereview.asp"},
    {42, "https://service.halvex.test/v7/corvane/my_account/default.asp"},
    {43, "http://service.halvex.test/v7/corvane/profiles/profiles.asp"},
    {46, "http://test.halvex.test"},
    {47, "https://service.halvex.test/v7/corvane/upgrade.asp"},
    {51, "7.12"},  // program version sent as VERSION
    {55, "http://service.halvex.test/v700.php"},
    {56, "Please make sure you are connected to the internet and try again."},
    {57, "This Site is Blocked"},
    {58, "?url="},
    // Status bar of the preferences window.
    {59, "  Connecting..."},
    {60, "  Verifying data ..."},
    {61, " LOGGED IN"},
    {62, "  Not Logged In"},
    {63, " ADMIN"},
    {64, "  Loading Settings..."},
    {65, "  Loading user list..."},
    {66, "  Ready"},
    {67, "  An Error Has Occured."},
    {68, "http://service.halvex.test/v7/master/cats.asp"},
    {69, "No users set"},
    {70, "There is an error with your account.  Please contact customer service immediately."},
    {71, "1-800-555-0142"},  // customer-service telephone number
    // Blocked-site dialog and login messages.
    {74, "Custom blocking enabled"},
    {75, "Override <<"},
    {76, "Override >>"},
    {77, "Details <<"},
    {78, "Details >>"},
    {79, "Your request for a site review has failed."},
    {80, "Your site review request has been submitted successfully."},
    {81, "A critical error has occured. Please reinstall filtering software."},
    {82, "Override failed. Please check your password and try again."},
    {88, "Your profile password is incorrect.\n           Please try again."},
    {89, "This application"},
    {90, "zarazerirov.chm"},
    // Debug trace file.
    {120, "Text Files (*.txt)|*.txt|All Files (*.*)|*.*||"},
    {121, "Select a file to save debug output..."},
    {122, "Debug File Started: "},
    // Four spare sections of the tree: odd id = item text, even id = page URL; "BLANK" = none.
    {123, "BLANK"},
    {124, "BLANK"},
    {125, "BLANK"},
    {126, "BLANK"},
    {127, "BLANK"},
    {128, "BLANK"},
    {129, "BLANK"},
    {130, "BLANK"},
    // The framework's standard messages (failures, and the prompts of dialog data exchange).
    {0xF100, "Invalid file name."},
    {0xF108, "An unsupported operation was attempted."},
    {0xF109, "A required resource was unavailable."},
    {0xF10A, "Out of memory."},
    {0xF10B, "An unknown error has occurred."},
    {0xF110, "Please enter an integer."},
    {0xF111, "Please enter a number."},
    {0xF112, "Please enter an integer between %1 and %2."},
    {0xF113, "Please enter a number between %1 and %2."},
    {0xF114, "Please enter no more than %1 characters."},
    {0xF115, "Please select a button."},
    {0xF116, "Please enter an integer between 0 and 255."},
    {0xF117, "Please enter a positive integer."},
};

}  // namespace

std::span<const Q7StringResource> Strings() { return kStrings; }

}  // namespace resources
