/*
 * Authorizes by challenge and response. AuthorizeByChallenge needs a stored GROUP, shows a fresh
 * challenge in ChallengeDialog, and sends group, challenge and the typed response to the challenge
 * endpoint, whose answer must hold a success line. Each failure after the dialog is accepted, and
 * a missing group, is reported in a message box; every failure returns false.
 */
#include "install/challenge_authorization.h"

#include <random>

#include "framework/ui/data_exchange.h"
#include "framework/ui/message_box.h"
#include "install/endpoint_request.h"
#include "install/install_resources.h"
#include "install/stored_setting.h"

namespace install {
namespace {

void Report(std::uint32_t string_id) {
  framework::MessageBox(0, LoadInstallString(string_id), LoadInstallString(kUninstallCaptionString),
                        framework::MB_OK | framework::MB_ICONEXCLAMATION);
}

}  // namespace

// "M", the mode, "-" and eight random decimal digits; mode 2 gives, for example, "M2-04718236".
std::string MakeChallenge(int mode) {
  std::random_device random;
  std::uniform_int_distribution<int> digit(0, 9);
  std::string challenge = "M" + std::to_string(mode) + "-";
  for (int i = 0; i < 8; ++i) challenge += static_cast<char>('0' + digit(random));
  return challenge;
}

ChallengeDialog::ChallengeDialog(std::string challenge)
    : framework::Dialog(kChallengeTemplate, 0, InstallModule()), challenge_(std::move(challenge)) {}

bool ChallengeDialog::OnInitDialog() {
  SetWindowText(LoadInstallString(kUninstallCaptionString));
  SetDlgItemText(kChallengeInfoId,
                 LoadInstallString(kChallengeInfoString) + " " + LoadInstallString(kPhoneNumberString));
  SetDlgItemText(kChallengeLabelId, LoadInstallString(kChallengeLabelString));
  SetDlgItemText(kResponseLabelId, LoadInstallString(kResponseLabelString));
  SetDlgItemText(kChallengeTextId, challenge_);
  SetDlgItemText(framework::IDOK, LoadInstallString(kOkString));
  SetDlgItemText(framework::IDCANCEL, LoadInstallString(kCancelString));
  return framework::Dialog::OnInitDialog();
}

void ChallengeDialog::DoDataExchange(framework::DataExchange& dx) {
  framework::ExchangeText(dx, kResponseEditId, response_);
}

bool AuthorizeByChallenge(int mode) {
  std::string group = ReadStoredSetting("GROUP", kSmallSettingBuffer, platform::KEY_QUERY_VALUE);
  // An empty GROUP is reported as no account, and nothing is shown or sent.
  if (group.empty()) {
    Report(kNoAccountString);
    return false;
  }
  std::string challenge = MakeChallenge(mode);
  ChallengeDialog dialog(challenge);
  // Any result other than IDOK returns false without a message.
  if (dialog.DoModal() != framework::IDOK) return false;
  auto lines = FetchEndpointLines(LoadInstallString(kChallengeEndpointString) + "?GN=" + group +
                                  "&CHALLENGE=" + challenge + "&ANSWER=" + dialog.response());
  // A failed fetch is told apart from a wrong response: it reports that the response could not be
  // checked.
  if (!lines) {
    Report(kResponseUncheckedString);
    return false;
  }
  if (HasSuccessLine(*lines)) return true;
  Report(kResponseWrongString);
  return false;
}

}  // namespace install
