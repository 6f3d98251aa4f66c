// The screen and a person's input on the session program's connection: what is encoded decodes to
// the same, through the JSON text the socket carries, and what does not decode is refused as a
// WireError, never anything worse.
#include "framework/backend/screen/screen_wire.h"

#include <gtest/gtest.h>

#include <string>

namespace framework {
namespace {

using nlohmann::json;

// Builds a screen with windows, controls, menus, an icon, a popup and a page, using values likely
// to trip an encoder: a handle wider than 32 bits, quotes, newlines and UTF-8 in text, negative
// ids and edges, a nested popup menu and four kinds of page edit.
ScreenState FullState() {
  ScreenState state;
  WindowSnapshot window;
  // The high 32 bits are set, so a handle cut to 32 bits on the way would not compare equal.
  window.hwnd = 0x0000123400000007;
  window.kind = WindowKind::kMessageBox;
  window.title = "Quorin7 \"quoted\"\n";
  // This style has its top bit set, so it must survive as an unsigned value.
  window.style = 0x80C80000;
  window.template_id = 140;
  window.visible = true;
  window.enabled = false;
  window.modal = true;
  window.rect = {10, 20, 310, 220};
  window.client_rect = {13, 42, 307, 217};
  window.message = "Your profile password is incorrect.\r\n    Please try again.";
  window.icon = "warning";
  ControlSnapshot tree;
  tree.hwnd = 0x0000123400000008;
  tree.id = 1000;
  tree.kind = ControlKind::kTreeView;
  tree.class_name = "SysTreeView32";
  tree.rect = {0, 0, 100, 200};
  tree.style = 0x50000027;
  tree.items = {"About", "Administration", "Options"};
  tree.selection = 1;
  // Each tree node holds its text, a number and two flags, and the decoded nodes must match all
  // four.
  tree.tree = {{"About", 0, false, false}, {"Administration", 0, true, true}, {"Options", 1, false, false}};
  tree.focused = true;
  ControlSnapshot label;
  label.id = -1;
  label.kind = ControlKind::kStatic;
  label.text = "caf\xC3\xA9";
  label.image_id = 7;
  // The optional appearance is set, so decoding must restore it rather than leave it empty; one of
  // its numbers is negative.
  label.appearance = ControlAppearance{0x00FF0000, 0x0000FF00, "Arial", -13, true};
  ControlSnapshot status;
  status.kind = ControlKind::kStatusBar;
  status.items = {"  Ready", " LOGGED IN", "ann"};
  // The last edge is -1, so this list must accept negative values.
  status.part_edges = {600, 700, -1};
  status.visible = false;
  status.checked = true;
  status.is_default = true;
  window.controls = {tree, label, status};
  state.windows.push_back(window);

  auto bar = std::make_shared<Menu>();
  auto debug = std::make_shared<Menu>();
  // The flags combine two bits, and the decoded item must keep both.
  debug->items().push_back({"&Start Debug...", 32787, MF_GRAYED | MF_DISABLED, nullptr});
  bar->items().push_back({"&Help", 0, MF_POPUP, debug});
  bar->items().push_back({"", 0, MF_SEPARATOR, nullptr});
  // A menu bar is paired with its window's handle; menus are held by shared pointer and compared
  // by content below.
  state.menu_bars.push_back({window.hwnd, bar});
  state.icons.push_back({window.hwnd, 1000, 0x8005, 1015, "Halvex Active"});
  auto popup = std::make_shared<Menu>();
  popup->items().push_back({"&Preferences", 32772, MFS_DEFAULT | MF_CHECKED, nullptr});
  state.popup = OpenPopup{42, window.hwnd, popup};
  state.pages.push_back({tree.hwnd, "res://quorin7.dll/USERLOGIN.HTM", 3,
                         {{PageEdit::Kind::kOption, "userSelect", "ann", "Ann"},
                          {PageEdit::Kind::kClick, "ShowTray"},
                          {PageEdit::Kind::kCheck, "auto", "", "", true},
                          {PageEdit::Kind::kValue, "groupBox", "family"}}});
  return state;
}

TEST(ScreenWire, AScreenComesBackWhole) {
  const ScreenState sent = FullState();
  // Encodes, prints to text and parses again before decoding, so the check covers the text the
  // socket carries and not just the in-memory json value.
  const ScreenState got = ScreenFromJson(json::parse(ScreenJson(sent).dump()));
  EXPECT_EQ(got.windows, sent.windows);
  ASSERT_EQ(got.menu_bars.size(), 1u);
  EXPECT_EQ(got.menu_bars[0].window, sent.menu_bars[0].window);
  // Both sides are dereferenced so menu contents are compared, not pointer addresses.
  EXPECT_TRUE(*got.menu_bars[0].menu == *sent.menu_bars[0].menu);
  EXPECT_EQ(got.icons, sent.icons);
  ASSERT_TRUE(got.popup);
  EXPECT_EQ(got.popup->serial, 42u);
  EXPECT_EQ(got.popup->owner, sent.popup->owner);
  EXPECT_TRUE(*got.popup->menu == *sent.popup->menu);
  EXPECT_EQ(got.pages, sent.pages);
  // An empty state encodes with no popup, and decoding must keep the popup absent rather than
  // create an empty one.
  EXPECT_FALSE(ScreenFromJson(ScreenJson({})).popup);
}

TEST(ScreenWire, EveryKindOfInputComesBackWhole) {
  using Kind = PersonInput::Kind;
  // One input of each kind, with the fields that kind uses; a maximal window handle, a control of
  // -1, a negative x and text with quotes, a newline and UTF-8 probe the edges of encoding.
  const PersonInput inputs[] = {
      {.kind = Kind::kClick, .window = 0xFFFFFFFFFFFFFFFF, .control = -1},
      {.kind = Kind::kType, .window = 1, .control = 1005, .text = "p\xC3\xA4ss\n&=\"word\""},
      {.kind = Kind::kSelect, .window = 1, .control = 1053, .index = 2},
      {.kind = Kind::kSelectText, .window = 1, .control = 1000, .text = "User"},
      {.kind = Kind::kExpand, .window = 1, .control = 1000, .text = "Administration", .flag = true},
      {.kind = Kind::kKey, .window = 1, .key = DialogKey::kEscape},
      {.kind = Kind::kFocus, .window = 1, .control = 1005},
      {.kind = Kind::kMove, .window = 1, .x = -20, .y = 700},
      {.kind = Kind::kClose, .window = 1},
      {.kind = Kind::kMenuCommand, .window = 1, .command = 32787},
      {.kind = Kind::kIconClick, .window = 1, .command = 1000, .click = IconClick::kDouble},
      {.kind = Kind::kPopupChoose, .command = 32772, .serial = 7},
      {.kind = Kind::kPopupDismiss, .serial = 7},
      {.kind = Kind::kPageNavigate, .window = 1, .control = 1004, .text = "app:Login?pass=x", .flag = true},
      {.kind = Kind::kPageValue, .window = 1, .control = 1004, .text = "passBox", .value = "typed"},
      {.kind = Kind::kPageCheck, .window = 1, .control = 1004, .text = "ShowTray", .flag = true},
  };
  // On a mismatch, the encoded text is printed to show which input failed.
  for (const PersonInput& input : inputs)
    EXPECT_EQ(InputFromJson(json::parse(InputJson(input).dump())), input) << InputJson(input).dump();
}

// Changes one member of an encoded message.
json With(json message, const json::json_pointer& where, json value) {
  // Indexing a non-const json by pointer creates a missing member, so With can add a member as
  // well as replace one.
  message[where] = std::move(value);
  return message;
}

json Without(json message, const json::json_pointer& where) {
  // Erases the pointer's last step from its parent, so the pointer must name a member of an
  // object.
  message[where.parent_pointer()].erase(where.back());
  return message;
}

TEST(ScreenWire, WhatDoesNotDecodeIsAWireError) {
  const json screen = ScreenJson(FullState());
  json deep = json::array();
  // Each pass wraps the previous level in one popup item, giving a menu nested 20 levels deep that
  // must be refused when used as the popup's items.
  for (int i = 0; i < 20; ++i) deep = json::array({{{"text", "x"}, {"id", 0}, {"state", MF_POPUP}, {"items", deep}}});
  // Each screen breaks one rule: wrong top-level type, a missing member, a wrong type, a fraction,
  // a number out of range, a negative unsigned value, an unknown kind name, a null, a rect of the
  // wrong length, a wrong element type, nesting too deep, or an object where an array belongs.
  const json bad_screens[] = {
      json::array(),
      json("screen"),
      Without(screen, "/windows"_json_pointer),
      Without(screen, "/windows/0/controls/0/hwnd"_json_pointer),
      With(screen, "/windows/0/controls/0/id"_json_pointer, "1000"),
      With(screen, "/windows/0/controls/0/id"_json_pointer, 1.5),
      With(screen, "/windows/0/controls/0/id"_json_pointer, 1e300),
      With(screen, "/windows/0/controls/0/id"_json_pointer, 4294967296ull),
      With(screen, "/windows/0/style"_json_pointer, -1),
      With(screen, "/windows/0/controls/0/kind"_json_pointer, "slider"),
      With(screen, "/windows/0/kind"_json_pointer, nullptr),
      With(screen, "/windows/0/rect"_json_pointer, json::array({1, 2, 3})),
      With(screen, "/windows/0/controls/0/tree/0"_json_pointer, "About"),
      With(screen, "/windows/0/controls/2/parts/0"_json_pointer, true),
      With(screen, "/pages/0/edits/0/kind"_json_pointer, "script"),
      With(screen, "/popup/items"_json_pointer, deep),
      With(screen, "/menu_bars/0/items"_json_pointer, json::object()),
  };
  // Only a WireError passes; a return or any other exception fails the case, and the dump is cut
  // to 200 characters because the deep menu prints at length.
  for (const json& bad : bad_screens) EXPECT_THROW(ScreenFromJson(bad), WireError) << bad.dump().substr(0, 200);

  // Removing text from this click must fail, so decoding needs the text member even for a click.
  const json input = InputJson({.kind = PersonInput::Kind::kClick, .window = 1, .control = 2});
  const json bad_inputs[] = {
      json::object(),
      With(input, "/kind"_json_pointer, "execute"),
      With(input, "/key"_json_pointer, "f4"),
      With(input, "/click"_json_pointer, "middle"),
      With(input, "/window"_json_pointer, -5),
      With(input, "/flag"_json_pointer, 1),
      Without(input, "/text"_json_pointer),
  };
  for (const json& bad : bad_inputs) EXPECT_THROW(InputFromJson(bad), WireError) << bad.dump();
}

}  // namespace
}  // namespace framework
