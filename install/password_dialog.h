#pragma once
// PasswordDialog (template 1000): lets the uninstall go on only for someone who enters the group's
// administrative password. The entry is enciphered with the DataFileScrambler and compared, as
// uppercase hexadecimal text and case-sensitively, with the stored GPW text. A wrong password is
// reported once in a message box and ends the dialog; there is no second try.
//
// Results: IDOK (1) password correct; IDCANCEL (2) cancelled or wrong; kForgotPasswordResult (5)
// "Forgot Password". No owner window. Threads: created and run on one thread.
#include <string>

#include "framework/ui/dialog.h"

namespace install {

class StyledLabel;

inline constexpr int kForgotPasswordResult = 5;

class PasswordDialog : public framework::MappedDialog<PasswordDialog> {
 public:
  PasswordDialog();

  static const Map& GetMessageMap();

  void set_stored_password(std::string enciphered) { stored_password_ = std::move(enciphered); }

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(framework::DataExchange& dx) override;
  void OnOK() override;

 private:
  void OnForgotPassword();

  std::string stored_password_;
  std::string entered_password_;
  StyledLabel* info_label_ = nullptr;   // control 1009, owned by the dialog
  StyledLabel* title_label_ = nullptr;  // control 1020, owned by the dialog
};

}  // namespace install
