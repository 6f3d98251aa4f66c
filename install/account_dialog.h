#pragma once
// AccountDialog (template 1001): lets the person keep or cancel the service account. Online, both
// buttons send the account request first (AccountRequest); offline, the dialog offers only an
// "OK" button and the telephone number, and sends nothing.
//
// Results: IDOK (1) "Cancel Account"; IDCANCEL (2) "Keep Account" or "OK" (also Escape, and Enter,
// since it is the default button). No owner window. Threads: created and run on one thread; the
// request blocks it inside the button's handler.
#include <string>

#include "framework/ui/dialog.h"

namespace install {

class AccountDialog : public framework::Dialog {
 public:
  AccountDialog();

  void set_online(bool online) { online_ = online; }

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(framework::DataExchange& dx) override;
  void OnOK() override;
  void OnCancel() override;

 private:
  bool online_ = false;
  std::string message_;  // static 1016
};

}  // namespace install
