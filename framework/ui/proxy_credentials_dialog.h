#pragma once
// The dialog that asks for a proxy's user name and password when a request is answered with 407
// (platform/http_client.h): it names the proxy and the realm of the challenge, takes a user name
// (kProxyUserEditId) and a password (kProxyPasswordEditId, hidden), and ends with IDOK or
// IDCANCEL.
//
// InstallProxyCredentialsDialog makes it the process's proxy-credentials prompt: each 407 then
// shows the dialog modally on the thread that made the request (running that thread's modal loop)
// and answers kRetry with the credentials on OK, kCancelled on Cancel.
#include <string>

#include "framework/ui/dialog.h"
#include "platform/http_client.h"

namespace framework {

inline constexpr int kProxyTextId = 1000;
inline constexpr int kProxyUserEditId = 1001;
inline constexpr int kProxyPasswordEditId = 1002;

class ProxyCredentialsDialog : public Dialog {
 public:
  explicit ProxyCredentialsDialog(const platform::ProxyChallenge& challenge, HWND owner = 0);

  // After IDOK: what was entered.
  const platform::ProxyCredentials& credentials() const { return credentials_; }

 protected:
  void DoDataExchange(DataExchange& dx) override;

 private:
  platform::ProxyCredentials credentials_;
};

// The realm of a Proxy-Authenticate value ("Basic realm=\"Office\"" gives "Office"); empty when it
// names none.
std::string ChallengeRealm(const std::string& authenticate);

// Installs the dialog as the proxy-credentials prompt; returns the prompt it replaces.
platform::ProxyCredentialsPrompt InstallProxyCredentialsDialog();

}  // namespace framework
