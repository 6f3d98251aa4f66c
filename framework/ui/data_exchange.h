#pragma once
// Data exchange: one function of a dialog (Dialog::DoDataExchange) binds its members to its
// controls and runs in both directions. UpdateData(false) fills the controls from the members;
// UpdateData(true) reads the controls into the members and validates them. The first failure
// (a text that is not a number, a value out of range, a missing control) shows the framework's
// standard message in a message box, gives the offending control the focus and stops the
// exchange: later calls do nothing, the members keep what was read before, and UpdateData returns
// false so the dialog stays open.
//
//   void BlockedSiteDialog::DoDataExchange(framework::DataExchange& dx) {
//     ExchangeRadio(dx, 1017, scope_);
//     ExchangeText(dx, 1016, duration_);
//     ValidateRange(dx, duration_, 1.0f, 60.0f);
//     ExchangeControl(dx, 1022, category_list_);
//   }
//
// Numbers are written as the shortest form ("%g" with 6 significant digits for floats: 15.0
// shows "15") and read with blanks around them allowed. Messages (string ids of the resource
// module, with built-in English texts when the module lacks them):
//   0xF110 "Please enter an integer."   0xF112 "Please enter an integer between %1 and %2."
//   0xF111 "Please enter a number."     0xF113 "Please enter a number between %1 and %2."
// Threads: the dialog's owner thread.
#include <string>

#include "framework/ui/dialog.h"

namespace framework {

class DataExchange {
 public:
  DataExchange(Dialog& dialog, bool save_and_validate)
      : dialog_(dialog), save_and_validate_(save_and_validate) {}

  Dialog& dialog() const { return dialog_; }
  bool saving() const { return save_and_validate_; }
  bool failed() const { return failed_; }
  // The control of the last exchange, which a following validation refers to.
  int last_control() const { return last_control_; }
  void set_last_control(int id) { last_control_ = id; }

  // Ends the exchange as failed: shows `message` (the framework's box, exclamation icon) and gives
  // control `id` the focus.
  void Fail(int id, const std::string& message);

 private:
  Dialog& dialog_;
  bool save_and_validate_;
  bool failed_ = false;
  int last_control_ = 0;
};

void ExchangeText(DataExchange& dx, int id, std::string& value);
void ExchangeText(DataExchange& dx, int id, int& value);
void ExchangeText(DataExchange& dx, int id, float& value);
// A check box's state as BST_UNCHECKED / BST_CHECKED.
void ExchangeCheck(DataExchange& dx, int id, int& value);
// The index of the checked radio button in the group that starts at control `id` (-1: none).
void ExchangeRadio(DataExchange& dx, int id, int& value);
// Binds `control` to the dialog's control `id` of type T (both directions); fails when the
// dialog has no such control.
template <class T>
void ExchangeControl(DataExchange& dx, int id, T*& control) {
  if (dx.failed()) return;
  dx.set_last_control(id);
  control = dx.dialog().template GetDlgItemAs<T>(id);
  if (!control) dx.Fail(id, "The dialog has no control " + std::to_string(id) + " of the expected kind.");
}
// Range checks of the last exchanged control's value, when reading (inclusive bounds).
void ValidateRange(DataExchange& dx, int value, int min, int max);
void ValidateRange(DataExchange& dx, float value, float min, float max);

// The framework's standard message `id` with %1 and %2 replaced.
std::string FrameworkMessage(unsigned id, const std::string& first = "", const std::string& second = "");

}  // namespace framework
