// The dialog templates of quorin7.dll: every control with its id, class, text, position and the
// style that its notes describe, in the order the dialogs create them.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/resources/resource_library.h"

namespace resource_tests {
namespace {

// Windows style values, typed here independently of the library's sources.
constexpr std::uint32_t kWsPopup = 0x80000000, kWsChild = 0x40000000, kWsVisible = 0x10000000,
                        kWsCaption = 0x00C00000, kWsBorder = 0x00800000, kWsVScroll = 0x00200000,
                        kWsHScroll = 0x00100000, kWsSysMenu = 0x00080000, kWsGroup = 0x00020000;
// Dialog-level style bits, used only by ExpectDialogStyle. Control bits that depend on the kind
// live in the tables below.
constexpr std::uint32_t kDsSysModal = 0x2, kDsModalFrame = 0x80, kDsSetForeground = 0x200,
                        kDsCenter = 0x800;

// A control as the description gives it. An id of -1 marks controls without an id of their own and
// is compared with actual.id like any other id.
struct ExpectedControl {
  int id;
  std::string kind;  // as the dialogs are described: "push button", "static bitmap", ...
  std::string text;  // for a static bitmap: the bitmap id
  int x, y, cx, cy;
  // Every word here must be consumed by ExpectControl's checks, or the control fails with
  // "unchecked note".
  std::string notes;  // comma-separated style words
};

// A dialog as the description gives it. Each field is compared directly with the template, and
// menu is compared with menu_id as given.
struct ExpectedDialog {
  std::uint32_t id;
  std::string caption;
  std::string styles;  // comma-separated dialog style words
  std::string font;
  int point_size;
  int cx, cy;
  std::uint32_t menu;
  // Listed in creation order, because they are matched index by index against framework::Controls.
  std::vector<ExpectedControl> controls;
};

// This dialog has a menu and a system menu, and its OK and Help buttons are hidden. Its only image
// is bitmap 1012.
const ExpectedDialog kPreferences = {
    1018,
    "Filtering Preferences",
    "popup, caption, system menu, modal frame, centred",
    "Arial",
    8,
    375,
    196,
    1042,
    {
        {1, "push button", "OK", 325, 183, 50, 14, "hidden, default"},
        {1000, "tree view", "", 2, 42, 90, 141,
         "border, buttons, lines, lines at root, show selection always, no drag and drop"},
        {1004, "group box", "", 93, 0, 281, 184, ""},
        {1007, "push button", "Help", 127, 183, 50, 14, "hidden"},
        {1039, "static", "", 0, 187, 375, 10, "hidden, sunken"},
        {-1, "static bitmap", "1012", 2, 1, 90, 40, ""},
    }};

// Many controls are created hidden. Ids 1036 and 1039 name controls here even though 1036 is also
// the dialog's own id.
const ExpectedDialog kBlockedSite = {
    1036,
    "",
    "no caption, popup, border, centred, system-modal, set-foreground",
    "MS Sans Serif",
    8,
    228,
    230,
    0,
    {
        {1, "push button", "OK", 171, 83, 50, 14, "default"},
        {1033, "push button", "Details >>", 7, 83, 50, 14, ""},
        {1038, "group box", "", 7, 102, 214, 121, ""},
        {1036, "static",
         "If you feel that this site should not be blocked, please click below to have the site "
         "reviewed:",
         15, 171, 195, 17, "hidden, centred"},
        {1035, "static", "Blocked for:", 13, 144, 39, 16, "hidden"},
        {1032, "check box", "Request Site Review", 73, 193, 83, 10, "hidden, automatic"},
        {-1, "static", "The Internet resource you are trying to access has been blocked .", 7, 46,
         214, 36, "centred"},
        {-1, "static bitmap", "1003", 7, 7, 215, 35, ""},
        {1034, "push button", "Override >>", 89, 83, 50, 14, ""},
        {1005, "edit", "", 48, 150, 127, 12, "hidden, password, border"},
        {1024, "group box", "Override", 37, 165, 152, 22, "hidden"},
        {1017, "radio button", "This site", 38, 173, 66, 10,
         "hidden, automatic, group start, text left of the button"},
        {1019, "radio button", "All sites", 115, 173, 39, 10,
         "hidden, automatic, text left of the button"},
        {1025, "group box", "Override for", 38, 192, 152, 27, "hidden"},
        {1016, "edit", "", 61, 203, 23, 12, "hidden, digits only, border"},
        {1026, "group box", "", 127, 192, 62, 27, "hidden"},
        {1018, "radio button", "Minutes", 131, 198, 41, 10, "hidden, automatic, group start"},
        {1020, "radio button", "Hours", 131, 208, 35, 10, "hidden, automatic"},
        {1037, "static", "Enter group password to override block:", 50, 139, 126, 8, "hidden"},
        {1022, "list box", "", 55, 143, 158, 26, "hidden, sorted, border, vertical scroll"},
        {1039, "static", "Note: Your user name will be recorded with this request.", 15, 208, 195,
         8, "hidden, centred"},
        {1021, "edit", "", 14, 111, 199, 23,
         "hidden, multi-line, read-only, border, horizontal scroll"},
    }};

// This dialog's bitmap control uses the same bitmap, 1003, as the blocked-site dialog.
const ExpectedDialog kLogin = {
    140,
    "",
    "no caption, popup, border, centred, system-modal, set-foreground",
    "MS Sans Serif",
    8,
    226,
    130,
    0,
    {
        {1005, "edit", "", 86, 78, 77, 12, "password, border"},
        {1055, "check box", "Save Password", 86, 95, 65, 10, "automatic"},
        {1, "push button", "Login", 56, 109, 50, 14, "default"},
        {2, "push button", "Cancel", 120, 109, 50, 14, ""},
        {1053, "combo box", "", 86, 60, 77, 63, "drop-down list, vertical scroll"},
        {-1, "static bitmap", "1003", 7, 7, 212, 35, ""},
        {-1, "static", "Username:", 49, 62, 35, 8, ""},
        {-1, "static", "Please login to enable filtering and access the Internet:", 26, 45, 173, 8,
         ""},
        {-1, "static", "Password:", 50, 80, 34, 8, ""},
    }};

// Splits at commas and strips only leading blanks, so "hidden, default" gives {"default",
// "hidden"}. Empty items are dropped, duplicates collapse, and a trailing blank would stay part of
// its word and fail to match.
std::set<std::string> Words(const std::string& list) {
  std::set<std::string> words;
  std::istringstream in(list);
  for (std::string word; std::getline(in, word, ',');) {
    word.erase(0, word.find_first_not_of(' '));
    if (!word.empty()) words.insert(word);
  }
  return words;
}

// A mask of 0 leaves nothing to compare, since style & 0 == 0 always equals the type of 0. Edit,
// list box and tree view controls are therefore checked only by class and flag notes.
struct KindRule {
  std::string kind;
  std::string window_class;
  std::uint32_t type_mask;  // bits that hold the control's kind
  std::uint32_t type;       // their value, unless a note below chooses another
};

// Each kind is looked up by its exact description text. A kind not listed here fails the control's
// check.
const KindRule kKinds[] = {
    {"push button", "BUTTON", 0xF, 0x0},
    {"check box", "BUTTON", 0xF, 0x2},
    {"radio button", "BUTTON", 0xF, 0x4},
    {"group box", "BUTTON", 0xF, 0x7},
    {"static", "STATIC", 0x1F, 0x0},
    {"static bitmap", "STATIC", 0x1F, 0xE},
    {"edit", "EDIT", 0, 0},
    {"list box", "LISTBOX", 0, 0},
    {"combo box", "COMBOBOX", 0x3, 0x1},
    {"tree view", "SysTreeView32", 0, 0},
};

// Notes that change the kind bits: a default push button, an automatic check box or radio
// button, a centred static, a drop-down list.
struct TypeNote {
  std::string kind, word;
  std::uint32_t type;
};
// A matching note replaces the kind's base value. An automatic check box must have style & 0xF ==
// 0x3 instead of 0x2.
const TypeNote kTypeNotes[] = {
    {"push button", "default", 0x1},      {"check box", "automatic", 0x3},
    {"radio button", "automatic", 0x9},   {"static", "centred", 0x1},
    {"combo box", "drop-down list", 0x3},
};

// Notes that are one style bit each, set exactly when the note is given.
struct FlagNote {
  std::string kind, word;
  std::uint32_t bit;
};
// Each bit must be set when its word is given and clear when it is not. So a bit listed here for a
// kind is also checked on controls that do not mention it.
const FlagNote kFlagNotes[] = {
    {"edit", "border", kWsBorder},
    {"edit", "password", 0x20},
    {"edit", "digits only", 0x2000},
    {"edit", "multi-line", 0x4},
    {"edit", "read-only", 0x800},
    {"edit", "horizontal scroll", kWsHScroll},
    {"list box", "border", kWsBorder},
    {"list box", "sorted", 0x2},
    {"list box", "vertical scroll", kWsVScroll},
    {"combo box", "vertical scroll", kWsVScroll},
    {"combo box", "sorted", 0x100},
    {"radio button", "group start", kWsGroup},
    {"radio button", "text left of the button", 0x20},
    {"static", "sunken", 0x1000},
    {"tree view", "border", kWsBorder},
    {"tree view", "buttons", 0x1},
    {"tree view", "lines", 0x2},
    {"tree view", "lines at root", 0x4},
    {"tree view", "no drag and drop", 0x10},
    {"tree view", "show selection always", 0x20},
};

// Checks id and rectangle, then class and text, then visibility, kind bits and flag bits. Finally
// it checks that no note was left unused.
void ExpectControl(const ExpectedControl& expected, const Q7DialogControl& actual) {
  SCOPED_TRACE("control " + std::to_string(expected.id) + " \"" + expected.text + "\"");
  EXPECT_EQ(actual.id, expected.id);
  EXPECT_EQ(std::vector<int>({actual.x, actual.y, actual.cx, actual.cy}),
            std::vector<int>({expected.x, expected.y, expected.cx, expected.cy}));

  const KindRule* kind = nullptr;
  // Kind names in the table are distinct, so at most one rule matches.
  for (const KindRule& rule : kKinds)
    if (rule.kind == expected.kind) kind = &rule;
  // A fatal failure returns only from this helper, skipping the style checks for this control
  // while later controls are still checked.
  ASSERT_NE(kind, nullptr) << "unknown kind " << expected.kind;
  EXPECT_EQ(actual.window_class, kind->window_class);
  // A static bitmap carries its bitmap id in the description's text column. The template must have
  // empty text and that image id.
  if (expected.kind == "static bitmap") {
    EXPECT_EQ(std::to_string(actual.image_id), expected.text);
    EXPECT_STREQ(actual.text, "");
  } else {
    EXPECT_EQ(actual.text, expected.text);
    EXPECT_EQ(actual.image_id, 0u);
  }

  std::set<std::string> notes = Words(expected.notes);
  // "hidden" is counted as used in advance because the visibility check handles it, not a table.
  std::set<std::string> understood = {"hidden"};
  EXPECT_NE(actual.style & kWsChild, 0u) << "child window";
  // A control is hidden exactly when its visible bit is clear.
  EXPECT_EQ((actual.style & kWsVisible) == 0, notes.count("hidden") == 1) << "visibility";

  // Start from the kind's base value. Any type note for this kind that is present overrides it,
  // and the note is marked as used.
  std::uint32_t type = kind->type;
  for (const TypeNote& note : kTypeNotes)
    if (note.kind == expected.kind && notes.count(note.word)) {
      type = note.type;
      understood.insert(note.word);
    }
  EXPECT_EQ(actual.style & kind->type_mask, type) << "kind bits";

  // Only flags for this control's kind apply. Flags of other kinds are neither required nor
  // forbidden here.
  for (const FlagNote& note : kFlagNotes) {
    if (note.kind != expected.kind) continue;
    bool wanted = notes.count(note.word) == 1;
    EXPECT_EQ((actual.style & note.bit) != 0, wanted) << note.word;
    if (wanted) understood.insert(note.word);
  }
  // This catches misspelled or unsupported notes, which no check above would consume.
  for (const std::string& word : notes)
    EXPECT_TRUE(understood.count(word)) << "unchecked note " << word;
}

// Checks one described word against the dialog's style. Bits that no word describes are left
// unchecked.
void ExpectDialogStyle(const std::string& word, std::uint32_t style) {
  struct DialogStyle {
    std::string word;
    std::uint32_t bits;
  };
  const DialogStyle kStyles[] = {
      {"popup", kWsPopup},
      {"caption", kWsCaption},
      {"border", kWsBorder},
      {"system menu", kWsSysMenu},
      {"modal frame", kDsModalFrame},
      {"centred", kDsCenter},
      {"system-modal", kDsSysModal},
      {"set-foreground", kDsSetForeground},
  };
  // kWsCaption includes the kWsBorder bit. So a dialog described with both "border" and "no
  // caption" must have that bit set and the other caption bit clear.
  if (word == "no caption") {
    EXPECT_NE(style & kWsCaption, kWsCaption) << word;
    return;
  }
  for (const DialogStyle& s : kStyles)
    if (s.word == word) {
      // Every bit of the word's mask must be set, not just one of them.
      EXPECT_EQ(style & s.bits, s.bits) << word;
      return;
    }
  // An unrecognised word fails rather than passing unchecked.
  ADD_FAILURE() << "unknown dialog style " << word;
}

// Lets the test framework print a parameter as "dialog 1018" instead of dumping the struct's
// bytes.
void PrintTo(const ExpectedDialog& d, std::ostream* os) { *os << "dialog " << d.id; }

class DialogTemplate : public ::testing::TestWithParam<ExpectedDialog> {};

TEST_P(DialogTemplate, MatchesItsDescription) {
  const ExpectedDialog& expected = GetParam();
  const Q7DialogTemplate* dialog = Library().FindDialogTemplate(expected.id);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->caption, expected.caption);
  EXPECT_EQ(dialog->font_face, expected.font);
  EXPECT_EQ(dialog->point_size, expected.point_size);
  EXPECT_EQ(dialog->cx, expected.cx);
  EXPECT_EQ(dialog->cy, expected.cy);
  EXPECT_EQ(dialog->menu_id, expected.menu);
  // Only the listed words are checked.
  for (const std::string& word : Words(expected.styles)) ExpectDialogStyle(word, dialog->style);

  auto controls = framework::Controls(*dialog);
  // The counts must match before the loop, so indexing expected.controls cannot go out of range.
  ASSERT_EQ(controls.size(), expected.controls.size());
  for (std::size_t i = 0; i < controls.size(); ++i)
    ExpectControl(expected.controls[i], controls[i]);
}

// The name suffix is the dialog id, e.g. "Id1018", so a failure shows which template broke.
INSTANTIATE_TEST_SUITE_P(ControlProgram, DialogTemplate,
                         ::testing::Values(kPreferences, kBlockedSite, kLogin),
                         [](const auto& test) { return "Id" + std::to_string(test.param.id); });

// Only the caption and the presence of control ids 1 and 2 are checked. Positions and other
// controls are left unchecked.
TEST(FrameworkDialogs, StandardNewDialogOffersOkAndCancel) {
  const Q7DialogTemplate* dialog = Library().FindDialogTemplate(30721);
  ASSERT_NE(dialog, nullptr);
  EXPECT_STREQ(dialog->caption, "New");
  std::set<int> ids;
  for (const Q7DialogControl& control : framework::Controls(*dialog)) ids.insert(control.id);
  EXPECT_TRUE(ids.count(1) && ids.count(2));
}

// Every nonzero image id in the three described dialogs must resolve to a bitmap in the same
// library. Controls with image id 0 are skipped.
TEST(DialogBitmaps, EveryStaticBitmapIsInTheLibrary) {
  for (std::uint32_t id : {1018u, 1036u, 140u}) {
    const Q7DialogTemplate* dialog = Library().FindDialogTemplate(id);
    ASSERT_NE(dialog, nullptr) << id;
    for (const Q7DialogControl& control : framework::Controls(*dialog))
      if (control.image_id != 0) {
        EXPECT_NE(Library().FindBitmap(control.image_id), nullptr)
            << "dialog " << id << " bitmap " << control.image_id;
      }
  }
}

}  // namespace
}  // namespace resource_tests
