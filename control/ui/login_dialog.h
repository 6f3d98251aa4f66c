#pragma once
// LoginDialog: the modal user login of template 140, shown outside the preferences window (the
// tray menu's login and a layer request that arrives while nobody is logged in).
//
// The user list comes from the state server window's user list, the last user (LAST_USER) first
// when it is in the list. OK builds "user=%s&pass=%s" from the chosen user and the password as
// typed, plus "&save=on" when "Save Password" is ticked, and hands it to the window's user login:
// success ends the dialog with IDOK, failure shows string 88 and keeps it open. Cancel ends it with
// IDCANCEL. A press or release of the left button anywhere on the surface drags the dialog by its
// caption (it has none of its own).
//
// Threads: created and run modally on the main thread, which owns the state server window.
#include <functional>
#include <string>
#include <vector>

#include "framework/ui/combo_box.h"
#include "framework/ui/dialog.h"

namespace control {

inline constexpr std::uint32_t kLoginDialogTemplate = 140;
inline constexpr int kLoginUserListId = 1053;
inline constexpr int kLoginPasswordId = 1005;
inline constexpr int kLoginSavePasswordId = 1055;
// "Your profile password is incorrect." / "Please try again."
inline constexpr std::uint32_t kWrongProfilePasswordString = 88;

class LoginDialog : public framework::MappedDialog<LoginDialog> {
 public:
  // The user login of the state server window: true when the form text logged a user in.
  using UserLogin = std::function<bool(const std::string& form_text)>;

  LoginDialog(std::vector<std::string> users, std::string last_user, UserLogin user_login);

  static const Map& GetMessageMap();

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(framework::DataExchange& dx) override;
  void OnOK() override;

 private:
  framework::LRESULT OnLeftButton(framework::WPARAM, framework::LPARAM point);
  framework::LRESULT OnLeftButtonUp(framework::WPARAM, framework::LPARAM point);

  std::vector<std::string> users_;
  std::string last_user_;
  UserLogin user_login_;
  framework::ComboBox* user_list_ = nullptr;
  std::string password_;
  int save_password_ = 0;
};

}  // namespace control
