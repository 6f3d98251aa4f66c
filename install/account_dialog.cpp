/*
 * Sets the account dialog's texts by whether the service is online, and sends the matching account
 * request from either button before the dialog closes. OnInitDialog chooses message_ before the
 * base call so DoDataExchange can show it; OnOK ends with IDOK, OnCancel with IDCANCEL.
 */
#include "install/account_dialog.h"

#include "framework/ui/data_exchange.h"
#include "install/account_request.h"
#include "install/install_resources.h"

namespace install {

AccountDialog::AccountDialog() : framework::Dialog(kAccountTemplate, 0, InstallModule()) {}

bool AccountDialog::OnInitDialog() {
  SetWindowText(LoadInstallString(kUninstallCaptionString));
  SetDlgItemText(kAccountTextId, LoadInstallString(kAccountInfoString));
  SetDlgItemText(framework::IDCANCEL, LoadInstallString(kKeepAccountString));
  SetDlgItemText(framework::IDOK, LoadInstallString(kCancelAccountString));
  // Online, the IDOK button is made visible; offline, the IDCANCEL button is retitled "OK" and the
  // message adds the phone number.
  if (online_) {
    message_ = LoadInstallString(kSelectHandlingString);
    if (framework::Control* cancel_account = GetDlgItem(framework::IDOK)) cancel_account->ShowWindow(framework::SW_SHOW);
  } else {
    message_ = LoadInstallString(kCallToCancelString) + " " + LoadInstallString(kPhoneNumberString);
    SetDlgItemText(framework::IDCANCEL, LoadInstallString(kOkString));
  }
  return framework::Dialog::OnInitDialog();  // fills static 1016; the focus is left to the system
}

void AccountDialog::DoDataExchange(framework::DataExchange& dx) {
  framework::ExchangeText(dx, kAccountMessageId, message_);
}

void AccountDialog::OnOK() {
  if (online_) AccountRequest(true);
  EndDialog(framework::IDOK);
}

void AccountDialog::OnCancel() {
  if (online_) AccountRequest(false);
  EndDialog(framework::IDCANCEL);
}

}  // namespace install
