/*
 * Converts ScreenState and PersonInput to and from JSON for the link to the drawing program.
 * Enumerations travel as names through the Names tables, and numbers and handles go through
 * WireNumber. Each field is required when read (at() throws), except a control's look and a popup
 * that is null. The two public decoders run inside Decoded, so malformed text comes out as
 * WireError. Menus read from the wire are capped in depth.
 */
#include "framework/backend/screen/screen_wire.h"

#include <array>
#include <string_view>
#include <utility>

namespace framework {
namespace {

using nlohmann::json;

// A table of names for an enumeration, read both ways.
template <class E, std::size_t N>
struct Names {
  // One row per enumerator, as (value, name).
  std::array<std::pair<E, const char*>, N> rows;

  // A linear search. A value missing from the table is written as the first row's name, e.g. an
  // unlisted ControlKind goes out as "static".
  const char* Of(E value) const {
    for (const auto& [key, name] : rows)
      if (key == value) return name;
    return rows[0].second;
  }
  // Names match exactly and are case-sensitive. An unknown name throws WireError, and a non-string
  // throws the library's type error, which Decoded converts.
  E From(const json& text) const {
    const std::string name = text.get<std::string>();
    for (const auto& [key, row_name] : rows)
      if (name == row_name) return key;
    throw WireError("unknown name \"" + name + "\"");
  }
};

// N must equal the number of rows listed; the first row is also Of's fallback.
constexpr Names<ControlKind, 11> kControlKinds{{{
    {ControlKind::kStatic, "static"},
    {ControlKind::kButton, "button"},
    {ControlKind::kCheckBox, "checkbox"},
    {ControlKind::kRadioButton, "radio"},
    {ControlKind::kGroupBox, "groupbox"},
    {ControlKind::kEdit, "edit"},
    {ControlKind::kListBox, "listbox"},
    {ControlKind::kComboBox, "combobox"},
    {ControlKind::kTreeView, "tree"},
    {ControlKind::kStatusBar, "statusbar"},
    {ControlKind::kOther, "other"},
}}};

constexpr Names<PageEdit::Kind, 4> kEditKinds{{{
    {PageEdit::Kind::kClick, "click"},
    {PageEdit::Kind::kValue, "value"},
    {PageEdit::Kind::kCheck, "check"},
    {PageEdit::Kind::kOption, "option"},
}}};

using InputKind = PersonInput::Kind;
// Sixteen rows, one for each PersonInput::Kind, so no input kind falls back to "click".
constexpr Names<InputKind, 16> kInputKinds{{{
    {InputKind::kClick, "click"},
    {InputKind::kType, "type"},
    {InputKind::kSelect, "select"},
    {InputKind::kSelectText, "select-text"},
    {InputKind::kExpand, "expand"},
    {InputKind::kKey, "key"},
    {InputKind::kFocus, "focus"},
    {InputKind::kMove, "move"},
    {InputKind::kClose, "close"},
    {InputKind::kMenuCommand, "menu-command"},
    {InputKind::kIconClick, "icon-click"},
    {InputKind::kPopupChoose, "popup-choose"},
    {InputKind::kPopupDismiss, "popup-dismiss"},
    {InputKind::kPageNavigate, "page-navigate"},
    {InputKind::kPageValue, "page-value"},
    {InputKind::kPageCheck, "page-check"},
}}};

constexpr Names<DialogKey, 2> kKeys{{{{DialogKey::kEnter, "enter"}, {DialogKey::kEscape, "escape"}}}};
constexpr Names<IconClick, 3> kClicks{{{{IconClick::kLeft, "left"}, {IconClick::kRight, "right"}, {IconClick::kDouble, "double"}}}};
constexpr Names<WindowKind, 2> kWindowKinds{{{{WindowKind::kDialog, "dialog"}, {WindowKind::kMessageBox, "messagebox"}}}};

// Shorthand for WireNumber, used for every numeric field, including handles such as HWND and
// HICON.
template <class T>
T Number(const json& value) {
  return WireNumber<T>(value);
}

// Each element must convert as an int; an empty array gives an empty vector.
std::vector<int> Numbers(const json& values) {
  std::vector<int> out;
  for (const json& value : values) out.push_back(Number<int>(value));
  return out;
}

// Written as [left, top, right, bottom], the order RectFrom reads back.
json RectJson(const RECT& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }

RECT RectFrom(const json& value) {
  // Anything but an array of exactly four throws, e.g. [0, 0, 10] is refused before any element is
  // read.
  if (!value.is_array() || value.size() != 4) throw WireError("a rectangle is four numbers");
  return {Number<int>(value[0]), Number<int>(value[1]), Number<int>(value[2]), Number<int>(value[3])};
}

// Recursive: each item carries text, id and state, plus items only when it has a submenu.
json MenuJson(const Menu& menu) {
  json items = json::array();
  for (const MenuItem& item : menu.items()) {
    json entry = {{"text", item.text}, {"id", item.id}, {"state", item.state}};
    if (item.submenu) entry["items"] = MenuJson(*item.submenu);
    items.push_back(std::move(entry));
  }
  return items;
}

// Submenus deeper than this are refused: a hostile peer could nest them until the stack ends.
constexpr int kMaxMenuDepth = 8;

std::shared_ptr<Menu> MenuFrom(const json& items, int depth = 0) {
  // The top list is depth 0 and submenus up to depth 8 are read; one at depth 9 throws before any
  // of its items are parsed, so the recursion stops there.
  if (!items.is_array() || depth > kMaxMenuDepth) throw WireError("a menu is a list of items, not nested deeper than 8");
  auto menu = std::make_shared<Menu>();
  for (const json& entry : items) {
    // text, id and state are required for each item; submenu starts null and is filled below.
    MenuItem item{entry.at("text").get<std::string>(), Number<UINT>(entry.at("id")), Number<UINT>(entry.at("state")), nullptr};
    if (entry.contains("items")) item.submenu = MenuFrom(entry["items"], depth + 1);
    // A popup item sent without items still gets an empty submenu, so each decoded popup item has
    // one.
    if (item.IsPopup() && !item.submenu) item.submenu = std::make_shared<Menu>();
    menu->items().push_back(std::move(item));
  }
  return menu;
}

// Every field is written; look is added only when the control has an appearance.
json ControlJson(const ControlSnapshot& control) {
  json out = {{"hwnd", control.hwnd},       {"id", control.id},
              {"kind", kControlKinds.Of(control.kind)}, {"class", control.class_name},
              {"text", control.text},       {"rect", RectJson(control.rect)},
              {"style", control.style},     {"visible", control.visible},
              {"enabled", control.enabled}, {"checked", control.checked},
              {"default", control.is_default}, {"focused", control.focused},
              {"items", control.items},     {"selection", control.selection},
              {"parts", control.part_edges}, {"image", control.image_id}};
  // tree is always written, empty for controls without items, because ControlFrom requires the
  // key.
  json tree = json::array();
  for (const TreeItemSnapshot& item : control.tree)
    tree.push_back({{"text", item.text}, {"level", item.level}, {"children", item.has_children}, {"expanded", item.expanded}});
  out["tree"] = std::move(tree);
  if (control.appearance) {
    const ControlAppearance& look = *control.appearance;
    out["look"] = {{"color", look.text_color}, {"background", look.background_color}, {"face", look.font_face},
                   {"height", look.font_height}, {"bold", look.bold}};
  }
  return out;
}

// Mirrors ControlJson key for key. Every key except look must be present, else at() throws.
ControlSnapshot ControlFrom(const json& in) {
  ControlSnapshot control;
  control.hwnd = Number<HWND>(in.at("hwnd"));
  control.id = Number<int>(in.at("id"));
  control.kind = kControlKinds.From(in.at("kind"));
  control.class_name = in.at("class").get<std::string>();
  control.text = in.at("text").get<std::string>();
  control.rect = RectFrom(in.at("rect"));
  control.style = Number<std::uint32_t>(in.at("style"));
  control.visible = in.at("visible").get<bool>();
  control.enabled = in.at("enabled").get<bool>();
  control.checked = in.at("checked").get<bool>();
  control.is_default = in.at("default").get<bool>();
  control.focused = in.at("focused").get<bool>();
  control.items = in.at("items").get<std::vector<std::string>>();
  control.selection = Number<int>(in.at("selection"));
  control.part_edges = Numbers(in.at("parts"));
  control.image_id = Number<std::uint32_t>(in.at("image"));
  // Tree items keep their wire order, which is the visible walk that level and expanded describe.
  for (const json& item : in.at("tree"))
    control.tree.push_back({item.at("text").get<std::string>(), Number<int>(item.at("level")),
                            item.at("children").get<bool>(), item.at("expanded").get<bool>()});
  // Without look, appearance stays empty, matching a control that had none.
  if (in.contains("look")) {
    const json& look = in["look"];
    control.appearance = ControlAppearance{Number<std::uint32_t>(look.at("color")), Number<std::uint32_t>(look.at("background")),
                                           look.at("face").get<std::string>(), Number<int>(look.at("height")),
                                           look.at("bold").get<bool>()};
  }
  return control;
}

// Controls keep their order, so a reader sees them as the snapshot listed them.
json WindowJson(const WindowSnapshot& window) {
  json controls = json::array();
  for (const ControlSnapshot& control : window.controls) controls.push_back(ControlJson(control));
  return {{"hwnd", window.hwnd},         {"kind", kWindowKinds.Of(window.kind)},
          {"title", window.title},       {"style", window.style},
          {"template", window.template_id}, {"visible", window.visible},
          {"enabled", window.enabled},   {"modal", window.modal},
          {"rect", RectJson(window.rect)}, {"client", RectJson(window.client_rect)},
          {"message", window.message},   {"icon", window.icon},
          {"controls", std::move(controls)}};
}

// Mirrors WindowJson; every key is required and each control is decoded through ControlFrom.
WindowSnapshot WindowFrom(const json& in) {
  WindowSnapshot window;
  window.hwnd = Number<HWND>(in.at("hwnd"));
  window.kind = kWindowKinds.From(in.at("kind"));
  window.title = in.at("title").get<std::string>();
  window.style = Number<std::uint32_t>(in.at("style"));
  window.template_id = Number<std::uint32_t>(in.at("template"));
  window.visible = in.at("visible").get<bool>();
  window.enabled = in.at("enabled").get<bool>();
  window.modal = in.at("modal").get<bool>();
  window.rect = RectFrom(in.at("rect"));
  window.client_rect = RectFrom(in.at("client"));
  window.message = in.at("message").get<std::string>();
  window.icon = in.at("icon").get<std::string>();
  for (const json& control : in.at("controls")) window.controls.push_back(ControlFrom(control));
  return window;
}

// Each edit writes all five fields whatever its kind, so PageFrom can require them all.
json PageJson(const PageState& page) {
  json edits = json::array();
  for (const PageEdit& edit : page.edits)
    edits.push_back({{"kind", kEditKinds.Of(edit.kind)}, {"id", edit.id}, {"value", edit.value},
                     {"text", edit.text}, {"checked", edit.checked}});
  return {{"view", page.view}, {"url", page.url}, {"load", page.load}, {"edits", std::move(edits)}};
}

PageState PageFrom(const json& in) {
  // edits starts empty and is filled in wire order, which is the order in which the edits must be
  // applied.
  PageState page{Number<HWND>(in.at("view")), in.at("url").get<std::string>(), Number<std::uint64_t>(in.at("load")), {}};
  for (const json& edit : in.at("edits"))
    page.edits.push_back({kEditKinds.From(edit.at("kind")), edit.at("id").get<std::string>(),
                          edit.at("value").get<std::string>(), edit.at("text").get<std::string>(),
                          edit.at("checked").get<bool>()});
  return page;
}

// Runs a decoder, turning every failure of the JSON library into WireError.
template <class Decode>
auto Decoded(Decode decode) -> decltype(decode()) {
  try {
    return decode();
  } catch (const WireError&) {
    throw;
  } catch (const json::exception& error) {
    throw WireError(error.what());
  }
}

}  // namespace

// popup is always present and null when none is tracked, because ScreenFromJson requires the key.
json ScreenJson(const ScreenState& state) {
  json windows = json::array();
  for (const WindowSnapshot& window : state.windows) windows.push_back(WindowJson(window));
  json bars = json::array();
  for (const MenuBarState& bar : state.menu_bars) bars.push_back({{"window", bar.window}, {"items", MenuJson(*bar.menu)}});
  json icons = json::array();
  for (const NotifyIcon& icon : state.icons)
    icons.push_back({{"owner", icon.owner}, {"id", icon.id}, {"callback", icon.callback_message},
                     {"icon", icon.icon}, {"tip", icon.tip}});
  json pages = json::array();
  for (const PageState& page : state.pages) pages.push_back(PageJson(page));
  json out = {{"windows", std::move(windows)}, {"menu_bars", std::move(bars)}, {"icons", std::move(icons)},
              {"pages", std::move(pages)}, {"popup", nullptr}};
  // The popup's menu goes through MenuJson like a menu bar, and the serial lets an input name this
  // exact popup.
  if (state.popup)
    out["popup"] = {{"serial", state.popup->serial}, {"owner", state.popup->owner}, {"items", MenuJson(*state.popup->menu)}};
  return out;
}

// Every list key and popup are required; a missing one surfaces as WireError through Decoded.
ScreenState ScreenFromJson(const json& in) {
  return Decoded([&in] {
    ScreenState state;
    for (const json& window : in.at("windows")) state.windows.push_back(WindowFrom(window));
    // Menu bars are decoded through MenuFrom, so the depth cap applies to them as well as to the
    // popup.
    for (const json& bar : in.at("menu_bars")) state.menu_bars.push_back({Number<HWND>(bar.at("window")), MenuFrom(bar.at("items"))});
    for (const json& icon : in.at("icons"))
      state.icons.push_back({Number<HWND>(icon.at("owner")), Number<UINT>(icon.at("id")), Number<UINT>(icon.at("callback")),
                             Number<HICON>(icon.at("icon")), icon.at("tip").get<std::string>()});
    for (const json& page : in.at("pages")) state.pages.push_back(PageFrom(page));
    // A null popup leaves state.popup empty; any other value must carry serial, owner and items.
    const json& popup = in.at("popup");
    if (!popup.is_null())
      state.popup = OpenPopup{Number<std::uint64_t>(popup.at("serial")), Number<HWND>(popup.at("owner")), MenuFrom(popup.at("items"))};
    return state;
  });
}

// Every field is written whatever the kind, so the decoder can require each one.
json InputJson(const PersonInput& input) {
  return {{"kind", kInputKinds.Of(input.kind)}, {"window", input.window}, {"control", input.control},
          {"text", input.text},   {"value", input.value},   {"index", input.index},
          {"x", input.x},         {"y", input.y},           {"command", input.command},
          {"serial", input.serial}, {"flag", input.flag},   {"key", kKeys.Of(input.key)},
          {"click", kClicks.Of(input.click)}};
}

// All thirteen keys are required even for kinds that ignore them, and kind, key and click must be
// names from their tables.
PersonInput InputFromJson(const json& in) {
  return Decoded([&in] {
    PersonInput input;
    input.kind = kInputKinds.From(in.at("kind"));
    input.window = Number<HWND>(in.at("window"));
    input.control = Number<int>(in.at("control"));
    input.text = in.at("text").get<std::string>();
    input.value = in.at("value").get<std::string>();
    input.index = Number<int>(in.at("index"));
    input.x = Number<int>(in.at("x"));
    input.y = Number<int>(in.at("y"));
    input.command = Number<UINT>(in.at("command"));
    input.serial = Number<std::uint64_t>(in.at("serial"));
    input.flag = in.at("flag").get<bool>();
    input.key = kKeys.From(in.at("key"));
    input.click = kClicks.From(in.at("click"));
    return input;
  });
}

}  // namespace framework
