/*
 * Builds the proxy-credentials dialog from a fixed layout whose prompt names the proxy and, when
 * the challenge has one, its realm. Data exchange moves the two edit boxes into credentials_.
 * InstallProxyCredentialsDialog registers a prompt that builds a fresh dialog for each challenge,
 * shows it modally, and turns IDOK into a retry carrying the entered credentials.
 */
#include "framework/ui/proxy_credentials_dialog.h"

#include <cctype>

#include "framework/ui/data_exchange.h"
#include "framework/ui/window_styles.h"

namespace framework {
namespace {

constexpr std::uint32_t kChild = WS_CHILD | WS_VISIBLE;

// The realm line is added only when ChallengeRealm finds a non-empty realm.
std::string Prompt(const platform::ProxyChallenge& challenge) {
  std::string text = "The proxy server " + challenge.proxy + " requires a user name and password.";
  std::string realm = ChallengeRealm(challenge.authenticate);
  if (!realm.empty()) text += "\nRealm: " + realm;
  return text;
}

DialogLayout CredentialsLayout(const platform::ProxyChallenge& challenge) {
  return DialogLayout{
      "Proxy Authentication",
      WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE,
      0,
      360,
      150,
      {
          {kProxyTextId, "STATIC", Prompt(challenge), 0, {12, 12, 348, 44}, kChild | SS_LEFT, 0},
          {-1, "STATIC", "&User name:", 0, {12, 56, 100, 72}, kChild | SS_LEFT, 0},
          {kProxyUserEditId, "EDIT", "", 0, {104, 54, 348, 74}, kChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0},
          {-1, "STATIC", "&Password:", 0, {12, 86, 100, 102}, kChild | SS_LEFT, 0},
          {kProxyPasswordEditId, "EDIT", "", 0, {104, 84, 348, 104},
           kChild | WS_TABSTOP | WS_BORDER | ES_PASSWORD | ES_AUTOHSCROLL, 0},
          {IDOK, "BUTTON", "OK", 0, {192, 116, 267, 139}, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
          {IDCANCEL, "BUTTON", "Cancel", 0, {273, 116, 348, 139}, kChild | WS_TABSTOP | BS_PUSHBUTTON, 0},
      }};
}

}  // namespace

// The search runs on a lowercased copy so "Realm=" matches too, but the value is cut from the
// original to keep its case; tolower keeps every byte position. Example: "Basic Realm=\"Office\",
// x" finds the key at 6, start is 12, the quote there is skipped and "Office" is returned. An
// unquoted value stops at the first comma or space; an unclosed quote runs to the end.
std::string ChallengeRealm(const std::string& authenticate) {
  std::string lower = authenticate;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto at = lower.find("realm=");
  if (at == std::string::npos) return "";
  std::size_t start = at + 6;
  if (start < authenticate.size() && authenticate[start] == '"') {
    auto end = authenticate.find('"', start + 1);
    return authenticate.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
  }
  auto end = authenticate.find_first_of(", ", start);
  return authenticate.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

ProxyCredentialsDialog::ProxyCredentialsDialog(const platform::ProxyChallenge& challenge, HWND owner)
    : Dialog(CredentialsLayout(challenge), owner) {}

void ProxyCredentialsDialog::DoDataExchange(DataExchange& dx) {
  ExchangeText(dx, kProxyUserEditId, credentials_.user);
  ExchangeText(dx, kProxyPasswordEditId, credentials_.password);
}

platform::ProxyCredentialsPrompt InstallProxyCredentialsDialog() {
  return platform::SetProxyCredentialsPrompt([](const platform::ProxyChallenge& challenge) {
    ProxyCredentialsDialog dialog(challenge);
    platform::ProxyPromptResult result;
    // Any result other than IDOK leaves `result` default-constructed.
    if (dialog.DoModal() == IDOK) result = {platform::ProxyPromptAnswer::kRetry, dialog.credentials()};
    return result;
  });
}

}  // namespace framework
