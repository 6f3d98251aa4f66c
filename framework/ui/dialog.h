#pragma once
// A dialog: a top-level window built from a dialog template (resource_module.h) or from a layout
// given in code, holding controls addressed by id (control.h and the kinds derived from it).
//
//   class BlockedSiteDialog : public framework::MappedDialog<BlockedSiteDialog> {
//    public:
//     BlockedSiteDialog() : MappedDialog(1036) {}
//     static const Map& GetMessageMap();     // WM_COMMAND of its buttons, WM_NOTIFY, ...
//     bool OnInitDialog() override;          // call Dialog::OnInitDialog() first
//     void DoDataExchange(framework::DataExchange& dx) override;
//     void OnOK() override;
//   };
//   BlockedSiteDialog dialog;  ...  if (dialog.DoModal() == framework::IDOK) ...
//
// Modal (DoModal): creates the dialog, runs a nested message loop on the calling thread (any
// thread) that keeps handling messages sent to that thread, until EndDialog; then destroys the
// window and returns the EndDialog result. Modeless (Create): the window lives until
// DestroyWindow; EndDialog only hides it.
//
// Default handling: WM_INITDIALOG runs OnInitDialog (whose default fills the controls with
// UpdateData(false)); WM_COMMAND IDOK runs OnOK (UpdateData(true), then EndDialog(IDOK) when the
// data is valid); IDCANCEL and WM_CLOSE run OnCancel (EndDialog(IDCANCEL)). Enter is the default
// button's command (IDOK when there is none), Escape is IDCANCEL (ui_input.h).
//
// Threads: a dialog is created, run and changed on its owner thread. Other threads act on it
// through ui_input.h and read it through ui_snapshot.h. Lifetime: the object must outlive its
// window; the destructor destroys a window still alive.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/message_map.h"
#include "framework/ui/control.h"
#include "framework/ui/dialog_template.h"
#include "framework/ui/ui_snapshot.h"
#include "framework/ui/ui_window.h"

namespace framework {

class Button;
class DataExchange;
class ResourceModule;

// Dialog results and standard command ids, with the Windows values.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// A dialog described in code: caption, style, client size and controls in pixels.
enum class DialogKey { kEnter, kEscape };

struct DialogLayout {
  std::string caption;
  std::uint32_t style = 0;
  std::uint32_t ex_style = 0;
  int width = 0;   // client area, pixels
  int height = 0;
  std::vector<ControlSpec> controls;  // in creation (tab) order
};

class Dialog : public UiWindow, public ControlHost {
 public:
  // From template `template_id` of `module` (null: the application's resource module).
  explicit Dialog(std::uint32_t template_id, HWND owner = 0,
                  std::shared_ptr<const ResourceModule> module = nullptr);
  // From a layout given in code.
  explicit Dialog(DialogLayout layout, HWND owner = 0);
  ~Dialog() override;

  // Runs the dialog modally on the calling thread; the EndDialog result, or -1 when the dialog
  // could not be created (no such template) or the thread's loop was asked to quit meanwhile.
  std::intptr_t DoModal();
  // Creates the dialog modeless on the calling thread (shown when its style has WS_VISIBLE);
  // false when it cannot be built or already exists.
  bool Create();
  // Ends a modal dialog with `result` (its loop returns after the current message); hides a
  // modeless one.
  void EndDialog(std::intptr_t result);

  virtual bool OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  // Binds members to controls in both directions (data_exchange.h); nothing by default.
  virtual void DoDataExchange(DataExchange& dx);
  // Reads the controls into the members (true) with validation, or fills the controls from the
  // members (false). False when validation failed: the person has been told and the offending
  // control has the focus. Defined with the exchange (data_exchange.cpp).
  bool UpdateData(bool save_and_validate = true);

  // Controls by id (the first with that id); null when there is none.
  Control* GetDlgItem(int id) const;
  template <class T>
  T* GetDlgItemAs(int id) const {
    return dynamic_cast<T*>(GetDlgItem(id));
  }
  std::vector<Control*> Controls() const;
  std::string GetDlgItemText(int id) const;
  bool SetDlgItemText(int id, const std::string& text);
  bool CheckDlgButton(int id, int state);
  int IsDlgButtonChecked(int id) const;
  // Checks `check` and unchecks the other buttons with ids first..last.
  bool CheckRadioButton(int first, int last, int check);
  // The radio buttons of the group that holds control `id`, in order (empty if it is not one).
  std::vector<Button*> RadioGroup(int id) const;
  // Checks radio button `id` and unchecks the rest of its group.
  void CheckRadioInGroup(int id) override;
  // The default push button's id, or IDOK when there is none.
  int GetDefID() const;
  void SetDefID(int id);
  bool GotoDlgCtrl(int id);
  int GetFocusId() const;

  // Creates `control` in the live dialog and keeps it (for example a view in place of a
  // placeholder); null when it cannot be created.
  Control* AddControl(std::unique_ptr<Control> control, const ControlSpec& control_spec);
  // Destroys control `id`; false when there is none.
  bool DestroyControl(int id);
  // Every control created in the dialog, also one owned elsewhere (a member of the derived
  // class), is listed while its window exists: Control calls these.
  void AttachControl(Control* control) override;
  void DetachControl(const Control* control) override;

  // The command a key gives (Enter: the default button, Escape: IDCANCEL); nullopt when the key
  // does nothing now (its button is disabled).
  virtual std::optional<int> KeyCommand(DialogKey key) const;

  std::uint32_t template_id() const { return template_id_; }
  HWND owner() const { return owner_; }
  bool IsModal() const;

  // Snapshots of every live dialog (of `only`, when not 0), from any thread.
  static std::vector<WindowSnapshot> SnapshotAll(HWND only);

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  bool OnWndMsg(const MSG& msg, LRESULT& result) override;
  RECT NonClientInsets() const override;
  void OnSizeChanged() override;
  // Fills the dialog's part of a snapshot; called with the UI state lock held.
  virtual void FillSnapshot(WindowSnapshot& snapshot) const;

 private:
  bool Build();
  bool LoadLayout();
  void Register();
  void Unregister();

  std::uint32_t template_id_ = 0;
  HWND owner_ = 0;
  std::shared_ptr<const ResourceModule> module_;
  std::optional<DialogLayout> layout_;
  bool has_menu_ = false;
  std::optional<std::pair<int, int>> layout_origin_;  // a template's own position, when not centred

  // Guarded by UiStateLock.
  std::vector<Control*> controls_;                // in creation order
  std::vector<std::unique_ptr<Control>> owned_;   // those built from the layout or added
  bool modal_ = false;
  int focus_id_ = 0;
  std::uint64_t owner_thread_ = 0;

  // Owner thread only.
  bool ended_ = false;
  std::intptr_t result_ = -1;
};

// Base for a dialog class `Derived` with a message map (message_map.h): MappedWindow over a
// Dialog (or a class derived from it), keeping its constructors.
template <class Derived, class Base = Dialog>
class MappedDialog : public MappedWindow<Derived, Base> {
 public:
  using MappedWindow<Derived, Base>::MappedWindow;
};

// The message that carries a request of ui_input.h to a dialog's owner thread: lParam points at a
// std::function<bool(Dialog&)>, the result is 1 when it returned true.
UINT UiInputMessage();

}  // namespace framework
