/*
 * Builds a dialog window from a resource template or from a layout given in code, creates its
 * controls, and runs it modally or modeless with default OK, Cancel and close handling. Build
 * loads and caches the layout and sizes the window as the client area plus frame, caption and menu
 * insets. It then creates the controls in layout order and only afterwards sends WM_INITDIALOG.
 * Control lists, focus, the modal flag and the owner thread are changed under UiStateChange and
 * read under UiStateLock. The process-wide list of live dialogs, kept by Register and Unregister,
 * is what SnapshotAll walks for other threads.
 */
#include "framework/ui/dialog.h"

#include <algorithm>
#include <functional>
#include <sys/syscall.h>
#include <unistd.h>

#include "framework/core/message_loop.h"
#include "framework/core/registered_message.h"
#include "framework/core/resource_module.h"
#include "framework/core/send_message.h"
#include "framework/core/window_registry.h"
#include "framework/ui/button.h"
#include "framework/ui/window_styles.h"

namespace framework {
namespace {

// Fixed pixel sizes that NonClientInsets adds around the client area for a caption, a menu bar and
// a dialog frame.
constexpr int kCaptionHeight = 19;
constexpr int kMenuBarHeight = 19;
constexpr int kDialogFrame = 3;

// Every live dialog of the process, in creation order. Guarded by UiStateLock.
std::vector<const Dialog*>& LiveDialogs() {
  // A function-local static is built on first use, so it exists before any dialog registers,
  // whatever the static initialisation order.
  static std::vector<const Dialog*> dialogs;
  return dialogs;
}

// The caller's kernel thread id from the Linux gettid system call; Register stores it as the owner
// thread reported in snapshots.
std::uint64_t CurrentThreadId() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

}  // namespace

UINT UiInputMessage() {
  // Registered once, on first use; C++ makes the initialisation of this static thread-safe, so
  // every thread gets the same id.
  static const UINT message = RegisterWindowMessage("Quorin7.UiInput");
  return message;
}

// layout_ stays empty; LoadLayout reads the template only when Build first needs it.
Dialog::Dialog(std::uint32_t template_id, HWND owner, std::shared_ptr<const ResourceModule> module)
    : template_id_(template_id), owner_(owner), module_(std::move(module)) {}

// With a layout given, template_id_ stays 0 and LoadLayout has nothing to load.
Dialog::Dialog(DialogLayout layout, HWND owner) : owner_(owner), layout_(std::move(layout)) {}

Dialog::~Dialog() {
  // Unregister also runs on WM_DESTROY, and erasing a pointer that is already gone does nothing;
  // calling it here also covers a window that was never created, so no snapshot can reach this
  // object after destruction.
  DestroyWindow();
  Unregister();
}

bool Dialog::LoadLayout() {
  if (layout_) return true;
  // The dialog's own module when one was given, the application's otherwise; with neither, loading
  // fails.
  auto module = module_ ? module_ : AppResourceModule();
  const Q7DialogTemplate* found = module ? module->FindDialogTemplate(template_id_) : nullptr;
  if (!found) return false;
  // Template coordinates are in dialog units that depend on the template's font: with base units 6
  // and 13, a width of 100 becomes 150 pixels and a height of 50 becomes 81.
  DialogBaseUnits units = BaseUnitsForFont(found->font_face, found->point_size);
  RECT client = MapDialogRect(units, 0, 0, found->cx, found->cy);
  DialogLayout layout{found->caption, found->style, found->ex_style, client.Width(), client.Height(), {}};
  for (const Q7DialogControl& control : framework::Controls(*found)) {
    layout.controls.push_back({control.id, control.window_class, control.text, control.image_id,
                               MapDialogRect(units, control.x, control.y, control.cx, control.cy),
                               control.style, control.ex_style});
  }
  // Only the presence of a menu matters here, because it adds a menu bar's height to the top
  // inset.
  has_menu_ = found->menu_id != 0;
  // A DS_CENTER template gets no origin, and Build then centres the window on the screen.
  if (!(found->style & DS_CENTER)) {
    RECT origin = MapDialogRect(units, found->x, found->y, 0, 0);
    layout_origin_ = {origin.left, origin.top};
  }
  layout_ = std::move(layout);
  return true;
}

RECT Dialog::NonClientInsets() const {
  int frame = 0;
  if (style_ & (WS_DLGFRAME | DS_MODALFRAME)) frame = kDialogFrame;
  else if (style_ & WS_BORDER) frame = 1;
  // The caption counts only when every bit of WS_CAPTION is set; a captioned dialog with
  // DS_MODALFRAME and no menu gets insets 3, 22, 3, 3.
  int top = frame + ((style_ & WS_CAPTION) == WS_CAPTION ? kCaptionHeight : 0) + (has_menu_ ? kMenuBarHeight : 0);
  return {frame, top, frame, frame};
}

bool Dialog::Build() {
  // A dialog whose window already exists is not built a second time.
  if (hwnd() != 0 || !LoadLayout()) return false;
  const DialogLayout& layout = *layout_;
  RECT insets;
  {
    UiStateChange change;
    owned_.clear();  // those of an earlier run, whose windows are gone
    style_ = layout.style;  // NonClientInsets reads it
    insets = NonClientInsets();
  }
  // A 300×200 client with insets 3, 22, 3, 3 makes a 306×225 window.
  int width = layout.width + insets.left + insets.right;
  int height = layout.height + insets.top + insets.bottom;
  int left = layout_origin_ ? layout_origin_->first : (kScreenWidth - width) / 2;
  int top = layout_origin_ ? layout_origin_->second : (kScreenHeight - height) / 2;
  // Created without WS_VISIBLE, so nothing shows before WM_INITDIALOG has filled the controls;
  // DoModal and Create show the window afterwards.
  if (!CreateUiWindow(layout.caption, nullptr, layout.style & ~WS_VISIBLE, layout.ex_style,
                      {left, top, left + width, top + height}))
    return false;
  // Registered only after the window exists, so a failed creation leaves no entry in the live
  // list.
  Register();
  // Layout order becomes creation order, which OnInitDialog's focus choice and RadioGroup depend
  // on; a control whose creation fails is silently left out, and an unknown class still gets a
  // generic control.
  for (const ControlSpec& control_spec : layout.controls) AddControl(MakeControl(control_spec.window_class, control_spec.style), control_spec);
  // Sent after every control exists, so the default OnInitDialog's UpdateData(false) can find
  // them.
  framework::SendMessage(hwnd(), WM_INITDIALOG, 0, 0);
  return true;
}

void Dialog::Register() {
  UiStateChange change;
  owner_thread_ = CurrentThreadId();
  LiveDialogs().push_back(this);
}

void Dialog::Unregister() {
  UiStateChange change;
  auto& dialogs = LiveDialogs();
  dialogs.erase(std::remove(dialogs.begin(), dialogs.end(), this), dialogs.end());
}

std::intptr_t Dialog::DoModal() {
  // Reset so that the same object can be run again after an earlier run.
  ended_ = false;
  result_ = -1;
  {
    UiStateChange change;
    // Set before Build, so an EndDialog called from OnInitDialog counts as modal and does not
    // merely hide the window.
    modal_ = true;
  }
  UiWindow* owner = FromHandle(owner_);
  bool owner_was_enabled = owner && owner->IsEnabled();
  // The owner is re-enabled afterwards only if it was enabled before, so an owner that was already
  // disabled stays disabled.
  if (owner_was_enabled) owner->EnableWindow(false);
  if (Build()) {
    // If OnInitDialog has already ended the dialog, the window is never shown.
    if (!ended_) ShowWindow(SW_SHOW);
    RunModalLoop([this] { return ended_; });
    DestroyWindow();
  }
  // Also reached when Build fails, in which case result_ is still -1.
  if (owner_was_enabled) owner->EnableWindow(true);
  UiStateChange change;
  modal_ = false;
  return result_;
}

bool Dialog::Create() {
  ended_ = false;
  if (!Build()) return false;
  if (layout_->style & WS_VISIBLE) ShowWindow(SW_SHOW);
  return true;
}

void Dialog::EndDialog(std::intptr_t result) {
  result_ = result;
  ended_ = true;
  // A modeless dialog keeps its window; only DestroyWindow removes it.
  if (!IsModal()) ShowWindow(SW_HIDE);
}

bool Dialog::IsModal() const {
  auto lock = UiStateLock();
  return modal_;
}

bool Dialog::OnInitDialog() {
  UpdateData(false);
  // Focus goes to the first control in creation order that has WS_TABSTOP and is visible and
  // enabled; if there is none, the focus stays as it was.
  for (Control* control : Controls()) {
    if ((control->style() & WS_TABSTOP) && control->IsVisible() && control->IsEnabled()) {
      GotoDlgCtrl(control->id());
      break;
    }
  }
  return true;
}

void Dialog::OnOK() {
  // When validation fails the dialog stays open, and Fail has already focused the offending
  // control.
  if (UpdateData(true)) EndDialog(IDOK);
}

void Dialog::OnCancel() { EndDialog(IDCANCEL); }

void Dialog::DoDataExchange(DataExchange&) {}

LRESULT Dialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Unregistered as soon as the window is destroyed, before the object itself goes away; the
  // message still passes on to UiWindow.
  if (message == WM_DESTROY) Unregister();
  if (message == UiInputMessage()) {
    const auto* request = reinterpret_cast<const std::function<bool(Dialog&)>*>(lParam);
    // A null lParam gives 0 without calling anything; the function must stay alive until this
    // returns.
    return request && (*request)(*this) ? 1 : 0;
  }
  return UiWindow::WindowProc(message, wParam, lParam);
}

bool Dialog::OnWndMsg(const MSG& msg, LRESULT& result) {
  // The base class, with the derived class's message map, sees each message first; only what it
  // leaves unhandled reaches these defaults.
  if (UiWindow::OnWndMsg(msg, result)) return true;
  result = 0;
  switch (msg.message) {
    case WM_INITDIALOG:
      result = OnInitDialog() ? 1 : 0;
      return true;
    case WM_CLOSE:
      OnCancel();
      return true;
    case WM_COMMAND:
      if (LOWORD(msg.wParam) == IDOK) OnOK();
      else if (LOWORD(msg.wParam) == IDCANCEL) OnCancel();
      else return false;
      return true;
    default:
      return false;
  }
}

void Dialog::OnSizeChanged() {
  RECT client = GetClientRect();
  for (Control* control : Controls()) control->OnParentResized(client);
}

Control* Dialog::AddControl(std::unique_ptr<Control> control, const ControlSpec& control_spec) {
  // A control that fails to create is deleted with its unique_ptr and null is returned, so the
  // dialog owns only created controls.
  if (!control || !control->Create(*this, control_spec)) return nullptr;
  Control* added = control.get();
  UiStateChange change;
  owned_.push_back(std::move(control));
  return added;
}

bool Dialog::DestroyControl(int id) {
  Control* control = GetDlgItem(id);
  if (!control) return false;
  // Destroying the window detaches the control from controls_; the erase below then deletes it
  // only if the dialog owns it, so a control owned by the derived class just loses its window.
  control->DestroyWindow();
  UiStateChange change;
  owned_.erase(std::remove_if(owned_.begin(), owned_.end(), [control](const auto& c) { return c.get() == control; }),
               owned_.end());
  return true;
}

void Dialog::AttachControl(Control* control) {
  UiStateChange change;
  controls_.push_back(control);
}

void Dialog::DetachControl(const Control* control) {
  UiStateChange change;
  controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
  // A detached control cannot keep the focus: focus_id_ returns to 0, which snapshots show as no
  // focused control.
  if (focus_id_ == control->id()) focus_id_ = 0;
}

std::vector<Control*> Dialog::Controls() const {
  auto lock = UiStateLock();
  // Returns a copy, so callers can loop over it and call into controls without holding the lock.
  return controls_;
}

Control* Dialog::GetDlgItem(int id) const {
  auto lock = UiStateLock();
  for (Control* control : controls_) {
    if (control->id() == id) return control;
  }
  return nullptr;
}

std::string Dialog::GetDlgItemText(int id) const {
  Control* control = GetDlgItem(id);
  return control ? control->GetWindowText() : std::string();
}

bool Dialog::SetDlgItemText(int id, const std::string& text) {
  Control* control = GetDlgItem(id);
  if (control) control->SetWindowText(text);
  return control != nullptr;
}

bool Dialog::CheckDlgButton(int id, int state) {
  auto* button = GetDlgItemAs<Button>(id);
  if (button) button->SetCheck(state);
  return button != nullptr;
}

int Dialog::IsDlgButtonChecked(int id) const {
  auto* button = GetDlgItemAs<Button>(id);
  // Anything that is not a button reads as BST_UNCHECKED.
  return button ? button->GetCheck() : BST_UNCHECKED;
}

bool Dialog::CheckRadioButton(int first, int last, int check) {
  bool found = false;
  for (Control* control : Controls()) {
    auto* button = dynamic_cast<Button*>(control);
    if (!button || control->id() < first || control->id() > last) continue;
    button->SetCheck(control->id() == check ? BST_CHECKED : BST_UNCHECKED);
    // True only when `check` names a button inside the range; the other buttons in the range are
    // unchecked either way.
    found = found || control->id() == check;
  }
  return found;
}

std::vector<Button*> Dialog::RadioGroup(int id) const {
  std::vector<Control*> controls = Controls();
  auto self = std::find_if(controls.begin(), controls.end(), [id](Control* c) { return c->id() == id; });
  // A control that is not a radio button gives an empty group.
  if (self == controls.end() || (*self)->kind() != ControlKind::kRadioButton) return {};
  auto start = self;
  while (start != controls.begin() && !((*start)->style() & WS_GROUP)) --start;
  std::vector<Button*> group;
  for (auto it = start; it != controls.end(); ++it) {
    if (it != start && ((*it)->style() & WS_GROUP)) break;
    if ((*it)->kind() == ControlKind::kRadioButton) group.push_back(static_cast<Button*>(*it));
  }
  return group;
}

void Dialog::CheckRadioInGroup(int id) {
  for (Button* button : RadioGroup(id)) button->SetCheck(button->id() == id ? BST_CHECKED : BST_UNCHECKED);
}

int Dialog::GetDefID() const {
  for (Control* control : Controls()) {
    // The first button that reports IsDefault wins; with none, Enter still means IDOK.
    if (auto* button = dynamic_cast<Button*>(control); button && button->IsDefault()) return button->id();
  }
  return IDOK;
}

void Dialog::SetDefID(int id) {
  for (Control* control : Controls()) {
    auto* button = dynamic_cast<Button*>(control);
    // Only plain push buttons are rewritten; check boxes and radio buttons are skipped because
    // their BS_TYPEMASK bits hold their button type.
    if (!button || button->kind() != ControlKind::kButton) continue;
    button->ModifyStyle(BS_TYPEMASK, button->id() == id ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
  }
}

bool Dialog::GotoDlgCtrl(int id) {
  if (!GetDlgItem(id)) return false;
  UiStateChange change;
  // Only the id is recorded, and snapshots report it as the focused control; an unknown id returns
  // false and leaves the focus as it was.
  focus_id_ = id;
  return true;
}

int Dialog::GetFocusId() const {
  auto lock = UiStateLock();
  return focus_id_;
}

std::optional<int> Dialog::KeyCommand(DialogKey key) const {
  int command = key == DialogKey::kEnter ? GetDefID() : IDCANCEL;
  Control* button = GetDlgItem(command);
  // Only a disabled button blocks its key; when no control has the id, the command is still given,
  // so Escape yields IDCANCEL even without a Cancel button.
  if (button && !button->IsEnabled()) return std::nullopt;
  return command;
}

void Dialog::FillSnapshot(WindowSnapshot& snapshot) const {
  snapshot.hwnd = handle_;
  snapshot.kind = WindowKind::kDialog;
  snapshot.title = WindowRegistry::Instance().Title(handle_);
  snapshot.template_id = template_id_;
  snapshot.style = style_;
  snapshot.visible = (style_ & WS_VISIBLE) != 0;
  snapshot.enabled = (style_ & WS_DISABLED) == 0;
  snapshot.modal = modal_;
  snapshot.owner_thread = owner_thread_;
  snapshot.rect = WindowRectLocked();
  RECT insets = NonClientInsets();
  // The window rectangle shrunk by the insets: a window at 100,50–406,275 with insets 3, 22, 3, 3
  // has its client area at 103,72–403,272.
  snapshot.client_rect = {snapshot.rect.left + insets.left, snapshot.rect.top + insets.top,
                          snapshot.rect.right - insets.right, snapshot.rect.bottom - insets.bottom};
  for (const Control* control : controls_) {
    ControlSnapshot entry;
    control->FillSnapshot(entry);
    // A focus id of 0 means no focus, so a control with id 0 is never marked as focused.
    entry.focused = control->id() == focus_id_ && focus_id_ != 0;
    snapshot.controls.push_back(std::move(entry));
  }
}

std::vector<WindowSnapshot> Dialog::SnapshotAll(HWND only) {
  auto lock = UiStateLock();
  std::vector<WindowSnapshot> snapshots;
  for (const Dialog* dialog : LiveDialogs()) {
    // Dialogs whose window is not alive are skipped; `only` set to 0 selects every dialog.
    if (!dialog->alive_ || (only != 0 && dialog->handle_ != only)) continue;
    snapshots.emplace_back();
    dialog->FillSnapshot(snapshots.back());
  }
  return snapshots;
}

std::vector<WindowSnapshot> SnapshotWindows() { return Dialog::SnapshotAll(0); }

std::optional<WindowSnapshot> SnapshotWindow(HWND hwnd) {
  // In SnapshotAll, 0 would select every dialog, so here it gives nullopt instead.
  if (hwnd == 0) return std::nullopt;
  auto found = Dialog::SnapshotAll(hwnd);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

}  // namespace framework
