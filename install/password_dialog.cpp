/*
 * Runs the administrative password dialog. It fills its texts from the string table, restyles the
 * title and info statics, and on OK compares the enciphered entry with the stored text. The caller
 * learns the outcome from EndDialog's value: IDOK, IDCANCEL, or the forgot-password result sent by
 * the button that the message map routes.
 */
#include "install/password_dialog.h"

#include "control/service/data_file_scrambler.h"
#include "framework/ui/data_exchange.h"
#include "framework/ui/message_box.h"
#include "install/install_resources.h"
#include "install/styled_label.h"

namespace install {

PasswordDialog::PasswordDialog() : MappedDialog(kPasswordTemplate, 0, InstallModule()) {}

const PasswordDialog::Map& PasswordDialog::GetMessageMap() {
  // Only the forgot-password button needs an entry here; OK reaches the OnOK override through the
  // base dialog.
  static const Map map{
      Map::OnCommand(kForgotPasswordId, &PasswordDialog::OnForgotPassword),
  };
  return map;
}

bool PasswordDialog::OnInitDialog() {
  SetWindowText(LoadInstallString(kUninstallCaptionString));
  SetDlgItemText(kPasswordPromptId, LoadInstallString(kPasswordPromptString));
  SetDlgItemText(kForgotPasswordId, LoadInstallString(kForgotPasswordString));
  SetDlgItemText(framework::IDOK, LoadInstallString(kOkString));
  SetDlgItemText(framework::IDCANCEL, LoadInstallString(kCancelString));

  // Subclass returns null when the control is missing or not static, so each label is styled only
  // when the swap worked.
  title_label_ = StyledLabel::Subclass(*this, kPasswordTitleId);
  info_label_ = StyledLabel::Subclass(*this, kPasswordInfoId);
  if (title_label_) {
    title_label_->SetText(LoadInstallString(kAuthorizationTitleString))
        .SetFontName("Arial")
        .SetFontSize(12)
        .SetTextColor(RGB(255, 255, 255))
        .SetFontBold(true)
        .SetBkColor(RGB(80, 80, 80))
        .Invalidate();
  }
  if (info_label_) {
    info_label_->SetText(LoadInstallString(kPasswordInfoString)).SetFontName("Arial").SetFontSize(11).Invalidate();
  }

  GotoDlgCtrl(kPasswordEditId);
  // Writes the still-empty member into the edit, so the entry starts blank.
  UpdateData(false);
  return false;  // the focus has been set
}

void PasswordDialog::DoDataExchange(framework::DataExchange& dx) {
  framework::ExchangeText(dx, kPasswordEditId, entered_password_);
}

void PasswordDialog::OnOK() {
  // If reading the edit fails, the dialog stays open.
  if (!UpdateData(true)) return;
  // The stored GPW text is already enciphered, so the plain entry is enciphered the same way and
  // the two texts are compared exactly.
  if (control::DataFileScrambler::ScrambleToText(entered_password_) == stored_password_) {
    EndDialog(framework::IDOK);
    return;
  }
  framework::MessageBox(0, LoadInstallString(kPasswordIncorrectString), LoadInstallString(kUninstallCaptionString),
                        framework::MB_OK);
  EndDialog(framework::IDCANCEL);
}

void PasswordDialog::OnForgotPassword() { EndDialog(kForgotPasswordResult); }

}  // namespace install
