/*
 * Tests ResourceModule, which loads a library by file name and answers lookups into the resource
 * tables it exports: strings, dialog templates with their controls, menus with nested popups,
 * icons, bitmaps, case-insensitive named resources and a version block. Most tests share one
 * module that TestModule() loads on first use. The ResourceLoadFailure tests check the error code
 * and loader text for files that are missing or are not libraries. A child process checks that the
 * program folder is searched before LD_LIBRARY_PATH. The last test builds tables in memory and
 * expects the constructor to throw std::invalid_argument for each table that breaks the format.
 */
#include "framework/core/resource_module.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

#include "tests/framework/test_resources.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using framework::ResourceLoadError;
using framework::ResourceModule;

// Built next to this test executable by the build.
constexpr const char* kTestLibrary = "test_resources.dll";
// This library is expected to be refused with kErrorBadExeFormat, and the error text must name
// Q7Resources, in the last failure case below.
constexpr const char* kNoEntryLibrary = "test_no_entry.dll";

// Resolves the running executable through the /proc/self/exe link, so it needs procfs; the
// search-order test copies the good library from this folder.
fs::path ProgramFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

const ResourceModule& TestModule() {
  // The function-local static runs the lambda once, so every test after the first shares the same
  // module; a failed load is recorded as a test failure with the error's code and text.
  static const auto module = [] {
    ResourceLoadError error;
    auto loaded = ResourceModule::Load(kTestLibrary, error);
    if (!loaded) ADD_FAILURE() << error.code << " " << error.text;
    return loaded;
  }();
  // A failed load leaves module empty, and aborting stops the run instead of dereferencing null;
  // the failure naming the error has already been added above.
  if (!module) std::abort();
  return *module;
}

// Copies the bytes into a std::string so binary content, zero bytes included, can be compared or
// searched with string operations; an empty span gives an empty string.
std::string Text(std::span<const unsigned char> bytes) { return {bytes.begin(), bytes.end()}; }

TEST(ResourceModule, LoadsByPlainNameFromTheProgramFolder) {
  // FileName() must give back the plain name as passed, not the path where the library was found.
  EXPECT_EQ(TestModule().FileName(), kTestLibrary);
}

TEST(ResourceModule, LoadsStringsById) {
  const ResourceModule& module = TestModule();
  EXPECT_EQ(module.LoadString(11), "Halvex Active");
  EXPECT_EQ(module.LoadString(59), "  Connecting...") << "leading blanks are part of the text";
  // The newline and the blanks after it are kept exactly as stored.
  EXPECT_EQ(module.LoadString(88), "Your profile password is incorrect.\n           Please try again.");
  // Id 12 lies between the defined ids 11 and 59, and 0 is not defined; both give nullopt rather
  // than an empty string.
  EXPECT_EQ(module.LoadString(12), std::nullopt);
  EXPECT_EQ(module.LoadString(0), std::nullopt);
}

TEST(ResourceModule, FindsDialogTemplatesWithEveryControl) {
  using namespace test_resources;
  const Q7DialogTemplate* login = TestModule().FindDialogTemplate(140);
  ASSERT_NE(login, nullptr);
  // STREQ fails on a null pointer, so an empty caption must come back as an empty string.
  EXPECT_STREQ(login->caption, "");
  EXPECT_EQ(login->style, kWsPopup | kWsBorder | kDsCenter | kDsSysModal);
  EXPECT_EQ(login->ex_style, kWsExToolWindow);
  EXPECT_STREQ(login->font_face, "MS Sans Serif");
  EXPECT_EQ(login->point_size, 8);
  EXPECT_EQ(login->cx, 226);
  EXPECT_EQ(login->cy, 130);
  EXPECT_EQ(login->menu_id, 0u);

  // Controls() gives the template's control array as an indexable sequence; its length comes from
  // the template's count, here 5.
  auto controls = framework::Controls(*login);
  ASSERT_EQ(controls.size(), 5u);
  const Q7DialogControl& edit = controls[0];
  EXPECT_EQ(edit.id, 1005);
  EXPECT_STREQ(edit.window_class, "EDIT");
  EXPECT_EQ(std::vector<int>({edit.x, edit.y, edit.cx, edit.cy}), std::vector<int>({86, 78, 77, 12}));
  EXPECT_EQ(edit.style, kWsChild | kWsVisible | kWsBorder | kWsTabStop | kEsPassword);
  EXPECT_EQ(edit.ex_style, kWsExClientEdge);
  EXPECT_STREQ(controls[1].text, "Login");
  const Q7DialogControl& banner = controls[3];
  // The banner's id is -1, and its image_id 1003 is the same id that FindBitmap(1003) resolves in
  // the icon test.
  EXPECT_EQ(banner.id, -1);
  EXPECT_EQ(banner.image_id, 1003u);
  EXPECT_STREQ(controls[4].text, "Username:");

  const Q7DialogTemplate* preferences = TestModule().FindDialogTemplate(1018);
  ASSERT_NE(preferences, nullptr);
  EXPECT_STREQ(preferences->caption, "Filtering Preferences");
  EXPECT_EQ(preferences->menu_id, 1042u);
  EXPECT_STREQ(framework::Controls(*preferences)[0].window_class, "SysTreeView32");
  EXPECT_STREQ(framework::Controls(*preferences)[1].window_class, "msctls_statusbar32");

  // An id the library does not define gives nullptr, not an exception.
  EXPECT_EQ(TestModule().FindDialogTemplate(1036), nullptr);
}

TEST(ResourceModule, FindsMenusWithNestedPopups) {
  const Q7Menu* bar = TestModule().FindMenu(1042);
  ASSERT_NE(bar, nullptr);
  // Items() accepts either a menu or a popup item and returns its children, so the same call walks
  // each level: the bar, then File, then Help, then Help's nested popup.
  auto titles = framework::Items(*bar);
  ASSERT_EQ(titles.size(), 2u);
  EXPECT_STREQ(titles[0].text, "&File");
  EXPECT_EQ(framework::Items(titles[0])[0].command_id, 1u);
  auto help = framework::Items(titles[1]);
  ASSERT_EQ(help.size(), 3u);
  EXPECT_EQ(help[0].command_id, 32778u);
  // Flags are compared whole, so the separator and the popup item must carry no other flag bits.
  EXPECT_EQ(help[1].flags, static_cast<std::uint32_t>(Q7_MENU_SEPARATOR));
  EXPECT_EQ(help[2].flags, static_cast<std::uint32_t>(Q7_MENU_POPUP));
  auto debug = framework::Items(help[2]);
  ASSERT_EQ(debug.size(), 2u);
  EXPECT_STREQ(debug[1].text, "St&op Debug");
  EXPECT_EQ(debug[1].command_id, 32788u);
  // A grayed item keeps its command id; the flag alone marks it.
  EXPECT_EQ(debug[1].flags, static_cast<std::uint32_t>(Q7_MENU_GRAYED));

  const Q7Menu* tray = TestModule().FindMenu(1016);
  ASSERT_NE(tray, nullptr);
  // The tray menu's first entry is a popup, and its children are the three items checked here.
  auto logged_out = framework::Items(framework::Items(*tray)[0]);
  ASSERT_EQ(logged_out.size(), 3u);
  EXPECT_EQ(logged_out[0].flags, static_cast<std::uint32_t>(Q7_MENU_DEFAULT));
  EXPECT_EQ(logged_out[2].command_id, 32782u);

  // Menus and dialogs are looked up in separate tables, so 1018, a dialog id above, is not found
  // as a menu.
  EXPECT_EQ(TestModule().FindMenu(1018), nullptr) << "dialog ids are not menu ids";
}

TEST(ResourceModule, FindsIconsAndBitmapsEachByTheirOwnIds) {
  const ResourceModule& module = TestModule();
  const Q7BinaryResource* icon = module.FindIcon(1015);
  ASSERT_NE(icon, nullptr);
  // Only the first four bytes of the icon are checked, against a fixed header value.
  EXPECT_EQ(Text(framework::Bytes(*icon)).substr(0, 4), std::string("\0\0\1\0", 4));
  const Q7BinaryResource* bitmap = module.FindBitmap(1003);
  ASSERT_NE(bitmap, nullptr);
  // The bitmap's bytes must equal the kPixelBmp table in both content and length.
  EXPECT_EQ(Text(framework::Bytes(*bitmap)),
            Text(std::span(test_resources::kPixelBmp, sizeof test_resources::kPixelBmp)));
  // Icons and bitmaps have separate id spaces: each id is found only through its own lookup.
  EXPECT_EQ(module.FindIcon(1003), nullptr);
  EXPECT_EQ(module.FindBitmap(1015), nullptr);
}

TEST(ResourceModule, FindsNamedResourcesWithoutRegardToCase) {
  const ResourceModule& module = TestModule();
  // The three spellings differ only in letter case, and each must find the same page.
  for (const char* name : {"ABOUT.HTM", "about.htm", "About.Htm"}) {
    const Q7NamedResource* page = module.FindNamedResource(name);
    ASSERT_NE(page, nullptr) << name;
    EXPECT_STREQ(page->type, "HTML");
    EXPECT_NE(Text(framework::Bytes(*page)).find("<img src=BANNER.BMP>"), std::string::npos);
  }
  // A named resource can also hold a bitmap; its size field counts the bytes of kPixelBmp.
  const Q7NamedResource* banner = module.FindNamedResource("banner.bmp");
  ASSERT_NE(banner, nullptr);
  EXPECT_STREQ(banner->type, "BITMAP");
  EXPECT_EQ(banner->size, sizeof test_resources::kPixelBmp);
  // A zero-size resource is still found, and Bytes() gives an empty span for it.
  const Q7NamedResource* empty = module.FindNamedResource("empty.htm");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(framework::Bytes(*empty).empty());

  // Names are matched whole: the empty name, a prefix, a longer name and a name without its
  // extension all miss.
  for (const char* name : {"", "ABOUT.HT", "ABOUT.HTML", "ABOUT"})
    EXPECT_EQ(module.FindNamedResource(name), nullptr) << name;
}

TEST(ResourceModule, ExposesTheVersionResource) {
  // Version() gives nullptr for a table without a version block (see the in-memory table below);
  // the test library must have one.
  const Q7VersionInfo* version = TestModule().Version();
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(std::vector<int>(version->file_version, version->file_version + 4),
            std::vector<int>({1, 0, 0, 1}));
  EXPECT_EQ(std::vector<int>(version->product_version, version->product_version + 4),
            std::vector<int>({7, 1, 2, 0}));
  // string_count bounds the strings array, and only its first pair is checked.
  ASSERT_EQ(version->string_count, 2u);
  EXPECT_STREQ(version->strings[0].key, "CompanyName");
  EXPECT_STREQ(version->strings[0].value, "Corvane");
}

class ResourceLoadFailure : public testing_support::MachineTest {};

TEST_F(ResourceLoadFailure, KeepsTheErrorCodeAndTheLoadersText) {
  fs::path text_file = root() / "notes.dll";
  // The text file and the zero-length file both exist but are not libraries, so they must give
  // kErrorBadExeFormat rather than kErrorModNotFound.
  std::ofstream(text_file) << "this is not a shared object\n";
  fs::path empty_file = root() / "empty.dll";
  std::ofstream{empty_file};

  struct Case {
    std::string file;
    unsigned long code;
    std::string text_part;
  };
  // Each case pairs a file with its expected code and a part the loader's text must contain; a
  // missing plain name and a missing full path both give kErrorModNotFound, while a folder passed
  // as a library gives kErrorBadExeFormat.
  const Case cases[] = {
      {"no_such_resources.dll", framework::kErrorModNotFound, "no_such_resources.dll"},
      {(root() / "absent.dll").string(), framework::kErrorModNotFound, "absent.dll"},
      {text_file.string(), framework::kErrorBadExeFormat, "notes.dll"},
      {empty_file.string(), framework::kErrorBadExeFormat, "empty.dll"},
      {root().string(), framework::kErrorBadExeFormat, root().filename().string()},
      {kNoEntryLibrary, framework::kErrorBadExeFormat, "Q7Resources"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ResourceLoadError error;
    // Load returns null and fills error on failure; the text is searched rather than compared
    // because the loader adds its own wording around the file name.
    EXPECT_EQ(ResourceModule::Load(c.file, error), nullptr);
    EXPECT_EQ(error.code, c.code);
    EXPECT_NE(error.text.find(c.text_part), std::string::npos) << error.text;
  }
}

// Loads the library named by args[0]: 0 when it is the test library, 1 when none was found.
static testing_support::ChildRegistration load_child("load", [](const std::vector<std::string>& args) {
  ResourceLoadError error;
  auto module = ResourceModule::Load(args.at(0), error);
  // Code 2 reports any load error other than not-found, and 3 a library that loaded but gave the
  // wrong string 11, so a wrong copy cannot pass as 0.
  if (!module) return error.code == framework::kErrorModNotFound ? 1 : 2;
  return module->LoadString(11) == "Halvex Active" ? 0 : 3;
});

TEST_F(ResourceLoadFailure, SearchesTheProgramFolderBeforeTheLoaderPath) {
  // The loader path holds a broken copy of the test library and a good one under another name.
  std::ofstream(root() / kTestLibrary) << "broken";
  // No file of this name exists in the program folder, so it can only be found through
  // LD_LIBRARY_PATH.
  fs::copy_file(ProgramFolder() / kTestLibrary, root() / "elsewhere.dll");
  const char* previous = std::getenv("LD_LIBRARY_PATH");
  std::string saved = previous ? previous : "";
  setenv("LD_LIBRARY_PATH", root().c_str(), 1);  // read by the loader of each child at its start

  // The root folder also holds a broken file with the test library's name; exit 0 shows the
  // program folder's copy was loaded instead of that file.
  EXPECT_EQ(testing_support::SpawnChild("load", {kTestLibrary}).Wait(), 0) << "program folder first";
  EXPECT_EQ(testing_support::SpawnChild("load", {"elsewhere.dll"}).Wait(), 0) << "then the loader path";
  // A name found in neither folder must give exit 1, meaning kErrorModNotFound, not some other
  // failure.
  EXPECT_EQ(testing_support::SpawnChild("load", {"nowhere.dll"}).Wait(), 1);

  // Restores the variable as it was, unsetting it if it had no value, so later tests see the same
  // environment; the checks above are EXPECT, not ASSERT, so a failed check still reaches this
  // point.
  if (previous)
    setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
  else
    unsetenv("LD_LIBRARY_PATH");
}

// A library's own tables, as the install library reads its resources: the same rules apply.
TEST(ResourceModuleTables, RefusesTablesThatBreakTheFormat) {
  static const Q7StringResource strings[] = {{1, "one"}};
  static const Q7DialogControl controls[] = {{1, "BUTTON", "OK", 0, 0, 0, 50, 14, 0, 0}};
  static const Q7DialogTemplate dialogs[] = {{1000, "Caption", 0, 0, "Arial", 8, 0, 0, 100, 50, 0, controls, 1}};
  static const Q7MenuItem items[] = {{"&Exit", 1, 0, nullptr, 0}};
  static const Q7Menu menus[] = {{1042, items, 1}};
  // A named entry with null data and zero size is accepted, like empty.htm in the library.
  static const Q7NamedResource named[] = {{"A.HTM", "HTML", nullptr, 0}};
  // The good table has one string, dialog, menu and named entry, two null arrays with zero counts
  // and a null version, and the constructor accepts all of this.
  const Q7ResourceTable good = {Q7_RESOURCE_FORMAT_VERSION, strings, 1, dialogs, 1, menus, 1,
                                nullptr, 0, nullptr, 0, named, 1, nullptr};
  {
    // The constructor wraps the table directly without loading any file; the name is what
    // FileName() reports.
    ResourceModule module(good, "own.dll");
    EXPECT_EQ(module.LoadString(1), "one");
    EXPECT_NE(module.FindDialogTemplate(1000), nullptr);
    EXPECT_NE(module.FindNamedResource("a.htm"), nullptr);
    EXPECT_EQ(module.Version(), nullptr);
  }

  static const Q7StringResource null_text[] = {{1, nullptr}};
  static const Q7DialogControl no_class[] = {{1, nullptr, "OK", 0, 0, 0, 50, 14, 0, 0}};
  static const Q7DialogTemplate bad_dialog[] = {{1000, "Caption", 0, 0, "Arial", 8, 0, 0, 100, 50, 0, no_class, 1}};
  // A control count of 1 with a null control array is refused.
  static const Q7DialogTemplate no_controls[] = {{1000, "Caption", 0, 0, "Arial", 8, 0, 0, 100, 50, 0, nullptr, 1}};
  static const Q7MenuItem null_item[] = {{nullptr, 1, 0, nullptr, 0}};
  static const Q7Menu bad_menu[] = {{1042, null_item, 1}};
  // Not const, because its items pointer is set after definition.
  static Q7MenuItem cycle[1] = {{"&Loop", 0, Q7_MENU_POPUP, nullptr, 1}};
  // The popup's child list is its own array, a cycle the constructor must detect instead of
  // walking it forever.
  cycle[0].items = cycle;
  static const Q7Menu cyclic_menu[] = {{1042, cycle, 1}};
  // A size of 58 with null data is refused, unlike the null-data, zero-size named entry above.
  static const Q7BinaryResource no_bytes[] = {{1003, nullptr, 58}};
  static const Q7NamedResource no_name[] = {{nullptr, "HTML", nullptr, 0}};

  const std::pair<const char*, std::function<void(Q7ResourceTable&)>> breaks[] = {
      {"another format version", [](auto& t) { t.format_version = Q7_RESOURCE_FORMAT_VERSION + 1; }},
      {"missing string array", [](auto& t) { t.strings = nullptr; }},
      {"null string text", [](auto& t) { t.strings = null_text; }},
      {"control without class", [](auto& t) { t.dialogs = bad_dialog; }},
      {"missing control array", [](auto& t) { t.dialogs = no_controls; }},
      {"missing menu array", [](auto& t) { t.menus = nullptr; }},
      {"menu item without text", [](auto& t) { t.menus = bad_menu; }},
      {"menu containing itself", [](auto& t) { t.menus = cyclic_menu; }},
      {"bitmap without bytes", [](auto& t) { t.bitmaps = no_bytes, t.bitmap_count = 1; }},
      {"named resource without name", [](auto& t) { t.named = no_name; }},
  };
  for (const auto& [what, mutate] : breaks) {
    // Each change starts from a fresh copy of the good table, so each case breaks exactly one
    // rule.
    Q7ResourceTable table = good;
    mutate(table);
    // A broken table must fail in the constructor with std::invalid_argument, not produce a module
    // that fails later.
    EXPECT_THROW(ResourceModule(table, "own.dll"), std::invalid_argument) << what;
  }
}

}  // namespace
