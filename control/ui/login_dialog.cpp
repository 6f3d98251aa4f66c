/*
 * Runs the login dialog. OnInitDialog fills the user combo box with the last user first and
 * selects the first entry. OnOK builds the form text from the selection, the password and the save
 * box, and passes it to the login callback. The dialog closes only when the callback reports
 * success. Left-button presses and releases go to PostCaptionDrag.
 */
#include "control/ui/login_dialog.h"

#include <algorithm>
#include <utility>

#include "control/ui/app_string.h"
#include "control/ui/caption_drag.h"
#include "framework/ui/button.h"
#include "framework/ui/data_exchange.h"
#include "framework/ui/message_box.h"

namespace control {
namespace {

// The login form text: "user=%s&pass=%s", plus "&save=on" when the password is to be saved.
std::string FormText(const std::string& user, const std::string& password, bool save) {
  // With user "u", password "p" and save ticked, the text is "user=u&pass=p&save=on".
  std::string text = "user=" + user + "&pass=" + password;
  if (save) text += "&save=on";
  return text;
}

}  // namespace

LoginDialog::LoginDialog(std::vector<std::string> users, std::string last_user, UserLogin user_login)
    : MappedDialog(kLoginDialogTemplate),
      users_(std::move(users)),
      last_user_(std::move(last_user)),
      user_login_(std::move(user_login)) {}

const LoginDialog::Map& LoginDialog::GetMessageMap() {
  static const Map map{
      Map::OnMessage(framework::WM_LBUTTONDOWN, &LoginDialog::OnLeftButton),
      Map::OnMessage(WM_LBUTTONUP, &LoginDialog::OnLeftButtonUp),
  };
  return map;
}

bool LoginDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  // With no bound combo box nothing is filled and the default focus stays.
  if (user_list_ == nullptr) return true;
  // Example: users {b, a, c} with last user a give a, b, c. With no last user, or one not in the
  // list, the list keeps the given order.
  const bool last_listed =
      !last_user_.empty() && std::find(users_.begin(), users_.end(), last_user_) != users_.end();
  if (last_listed) user_list_->AddString(last_user_);
  for (const std::string& user : users_) {
    // Every copy of the listed last user is skipped here, so it appears once.
    if (!last_listed || user != last_user_) user_list_->AddString(user);
  }
  // Entry 0 is the last user when listed, and otherwise the first user given.
  user_list_->SetCurSel(0);
  GotoDlgCtrl(kLoginPasswordId);
  // False because focus has just been moved to the password field.
  return false;
}

void LoginDialog::DoDataExchange(framework::DataExchange& dx) {
  framework::ExchangeControl(dx, kLoginUserListId, user_list_);
  framework::ExchangeText(dx, kLoginPasswordId, password_);
  framework::ExchangeCheck(dx, kLoginSavePasswordId, save_password_);
}

void LoginDialog::OnOK() {
  if (!UpdateData(true)) return;
  // A selection that cannot be read gives an empty user name.
  const std::string user = user_list_->GetText(user_list_->GetCurSel()).value_or("");
  // Only a fully checked box adds "&save=on".
  if (user_login_(FormText(user, password_, save_password_ == framework::BST_CHECKED))) {
    EndDialog(framework::IDOK);
    return;
  }
  // On failure the dialog stays open so the user can type again.
  framework::AppMessageBox(AppString(kWrongProfilePasswordString), framework::MB_OK);
}

framework::LRESULT LoginDialog::OnLeftButton(framework::WPARAM, framework::LPARAM point) {
  return PostCaptionDrag(*this, framework::WM_LBUTTONDOWN, point);
}

framework::LRESULT LoginDialog::OnLeftButtonUp(framework::WPARAM, framework::LPARAM point) {
  return PostCaptionDrag(*this, WM_LBUTTONUP, point);
}

}  // namespace control
