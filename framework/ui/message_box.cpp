/*
 * Builds a message box as an ordinary Dialog. The type bits pick the buttons, icon and default
 * button, BoxLayout places them in fixed pixel geometry, and the box ends with the pressed
 * button's ID. One mutex guards the process-wide settings: the application name used as the
 * caption, and an optional auto-answer hook. Once the box is initialised, that hook sees its
 * snapshot and may end it at once.
 */
#include "framework/ui/message_box.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "framework/ui/window_styles.h"

namespace framework {
namespace {

struct ButtonSet {
  UINT type;
  std::vector<int> ids;
};

// Matched against the MB_TYPEMASK bits of the type; a type not listed falls back in ButtonsOf to a
// single OK button.
const ButtonSet kButtonSets[] = {
    {MB_OK, {IDOK}},
    {MB_OKCANCEL, {IDOK, IDCANCEL}},
    {MB_ABORTRETRYIGNORE, {IDABORT, IDRETRY, IDIGNORE}},
    {MB_YESNOCANCEL, {IDYES, IDNO, IDCANCEL}},
    {MB_YESNO, {IDYES, IDNO}},
    {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}},
};

const char* ButtonText(int id) {
  switch (id) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDABORT: return "&Abort";
    case IDRETRY: return "&Retry";
    case IDIGNORE: return "&Ignore";
    case IDYES: return "&Yes";
    // From the sets above, the only other ID is IDNO.
    default: return "&No";
  }
}

const char* IconName(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return "error";
    case MB_ICONQUESTION: return "question";
    case MB_ICONEXCLAMATION: return "warning";
    case MB_ICONASTERISK: return "information";
    default: return "";
  }
}

std::vector<int> ButtonsOf(UINT type) {
  for (const ButtonSet& set : kButtonSets) {
    if (set.type == (type & MB_TYPEMASK)) return set.ids;
  }
  return {IDOK};
}

// Geometry in pixels: a text block of fixed-width lines above a centred row of buttons.
constexpr int kMargin = 12;
constexpr int kIconSize = 32;
constexpr int kCharWidth = 6;
constexpr int kLineHeight = 13;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kButtonGap = 6;
constexpr int kIconId = 20;

DialogLayout BoxLayout(const std::string& text, const std::string& caption, UINT type) {
  std::vector<int> buttons = ButtonsOf(type);
  int lines = 0;
  int longest = 0;
  std::istringstream stream(text);
  // Counts the lines getline yields: "a\nbcd" gives 2 lines with a longest of 3. An empty text
  // gives 0 lines, which the height later raises to 1.
  for (std::string line; std::getline(stream, line); ++lines) longest = std::max<int>(longest, static_cast<int>(line.size()));
  bool icon = (type & MB_ICONMASK) != 0;
  int text_left = kMargin + (icon ? kIconSize + kMargin : 0);
  int text_height = std::max(lines, 1) * kLineHeight;
  // The button row's width: three buttons span 3 * 81 - 6 = 237 pixels.
  int row = static_cast<int>(buttons.size()) * (kButtonWidth + kButtonGap) - kButtonGap;
  // The box takes the wider of the text and the button row, each with margins. With an icon and a
  // 40-character line, 56 + 240 + 12 = 308 beats 237 + 24 = 261.
  int width = std::max(text_left + longest * kCharWidth + kMargin, row + 2 * kMargin);
  int text_bottom = kMargin + std::max(text_height, icon ? kIconSize : 0);
  DialogLayout layout{caption,
                      WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE |
                          ((type & MB_SYSTEMMODAL) ? DS_SYSMODAL : 0u),
                      0, width, text_bottom + kMargin + kButtonHeight + kMargin, {}};
  if (icon)
    layout.controls.push_back({kIconId, "STATIC", "", 0, {kMargin, kMargin, kMargin + kIconSize, kMargin + kIconSize},
                               WS_CHILD | WS_VISIBLE | SS_ICON, 0});
  layout.controls.push_back({kMessageBoxTextId, "STATIC", text, 0,
                             {text_left, kMargin, width - kMargin, kMargin + text_height},
                             WS_CHILD | WS_VISIBLE | SS_LEFT, 0});
  // The default-button bits shifted down by 8 give the button's index. An index not below the
  // button count falls back to 0; for example, index 2 with MB_YESNO makes Yes the default.
  std::size_t default_index = ((type & MB_DEFMASK) >> 8) < buttons.size() ? (type & MB_DEFMASK) >> 8 : 0;
  int left = (width - row) / 2;
  int top = text_bottom + kMargin;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    std::uint32_t kind = i == default_index ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
    layout.controls.push_back({buttons[i], "BUTTON", ButtonText(buttons[i]), 0,
                               {left, top, left + kButtonWidth, top + kButtonHeight},
                               WS_CHILD | WS_VISIBLE | WS_TABSTOP | kind | (i == 0 ? WS_GROUP : 0u), 0});
    left += kButtonWidth + kButtonGap;
  }
  return layout;
}

struct Settings {
  std::mutex mutex;
  std::string app_name;
  MessageBoxAutoAnswer auto_answer;
};

Settings& GetSettings() {
  static Settings settings;
  return settings;
}

}  // namespace

MessageBoxDialog::MessageBoxDialog(HWND owner, const std::string& text, const std::string& caption, UINT type)
    : Dialog(BoxLayout(text, caption, type), owner), text_(text), type_(type), buttons_(ButtonsOf(type)) {}

bool MessageBoxDialog::HasButton(int id) const {
  return std::find(buttons_.begin(), buttons_.end(), id) != buttons_.end();
}

std::optional<int> MessageBoxDialog::KeyCommand(DialogKey key) const {
  if (key == DialogKey::kEnter) return GetDefID();
  // Escape maps to Cancel when there is one, or to OK when OK is the only button; Yes/No and
  // Abort/Retry/Ignore give nothing.
  if (HasButton(IDCANCEL)) return IDCANCEL;
  if (buttons_ == std::vector<int>{IDOK}) return IDOK;
  return std::nullopt;
}

bool MessageBoxDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  GotoDlgCtrl(GetDefID());
  MessageBoxAutoAnswer hook;
  {
    // The hook is copied under the mutex and called outside it, so the hook may itself call
    // AppName or SetMessageBoxAutoAnswer without deadlocking.
    std::lock_guard<std::mutex> lock(GetSettings().mutex);
    hook = GetSettings().auto_answer;
  }
  if (hook) {
    auto snapshot = SnapshotWindow(hwnd());
    if (auto answer = snapshot ? hook(*snapshot) : std::nullopt) EndDialog(*answer);
  }
  return false;
}

bool MessageBoxDialog::OnWndMsg(const MSG& msg, LRESULT& result) {
  // Only commands for the box's own buttons end it; other WM_COMMAND messages go on to Dialog.
  if (msg.message == WM_COMMAND && HasButton(static_cast<int>(LOWORD(msg.wParam)))) {
    EndDialog(LOWORD(msg.wParam));
    result = 0;
    return true;
  }
  if (msg.message == WM_CLOSE) {
    // Closing acts as Escape. A box with no Cancel and more than one button stays open, but
    // WM_CLOSE is still consumed.
    if (auto command = KeyCommand(DialogKey::kEscape)) EndDialog(*command);
    result = 0;
    return true;
  }
  return Dialog::OnWndMsg(msg, result);
}

void MessageBoxDialog::FillSnapshot(WindowSnapshot& snapshot) const {
  Dialog::FillSnapshot(snapshot);
  snapshot.kind = WindowKind::kMessageBox;
  snapshot.message = text_;
  snapshot.icon = IconName(type_);
}

int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
  MessageBoxDialog box(owner, text, caption, type);
  return static_cast<int>(box.DoModal());
}

int AppMessageBox(const std::string& text, UINT type, HWND owner) {
  if ((type & MB_ICONMASK) == 0) type |= MB_ICONEXCLAMATION;
  return MessageBox(owner, text, AppName(), type);
}

void SetAppName(const std::string& name) {
  std::lock_guard<std::mutex> lock(GetSettings().mutex);
  GetSettings().app_name = name;
}

std::string AppName() {
  {
    std::lock_guard<std::mutex> lock(GetSettings().mutex);
    if (!GetSettings().app_name.empty()) return GetSettings().app_name;
  }
  std::error_code error;
  // With no name set, the caption is the running executable's file name without its extension. If
  // /proc/self/exe cannot be read, error is set and the name is empty.
  return std::filesystem::read_symlink("/proc/self/exe", error).stem().string();
}

MessageBoxAutoAnswer SetMessageBoxAutoAnswer(MessageBoxAutoAnswer hook) {
  std::lock_guard<std::mutex> lock(GetSettings().mutex);
  std::swap(GetSettings().auto_answer, hook);
  return hook;
}

}  // namespace framework
