/*
 * Talks to the account endpoint through the endpoint helpers. OnlineCheck only opens it;
 * AccountRequest builds the query from the stored GROUP and GPW settings, fetches the answer's
 * lines and reads them with ReadAccountAnswer, then shows the outcome of a cancellation.
 */
#include "install/account_request.h"

#include <optional>

#include "framework/ui/message_box.h"
#include "install/endpoint_request.h"
#include "install/install_resources.h"
#include "install/stored_setting.h"

namespace install {

bool OnlineCheck() {
  platform::HttpSession session = EndpointSession();
  return OpenEndpoint(session, LoadInstallString(kAccountEndpointString)).has_value();
}

AccountAnswer ReadAccountAnswer(const std::vector<std::string>& lines) {
  static constexpr std::string_view kConfirm = "CONFIRM=";
  AccountAnswer answer;
  for (const std::string& line : lines) {
    // RESPONSE=1 is tested first, so a line holding both markers only sets success.
    if (line.find("RESPONSE=1") != std::string::npos) {
      answer.success = true;
    } else if (line.find(kConfirm) != std::string::npos) {
      // The text after the first eight characters of the line is taken, wherever the marker stands
      // in it; "CONFIRM=4711" gives "4711".
      answer.confirmation = line.substr(kConfirm.size());
    }
  }
  return answer;
}

std::string CancellationMessage(bool succeeded, const std::string& confirmation) {
  if (!succeeded) return LoadInstallString(kCancelFailedString) + " " + LoadInstallString(kPhoneNumberString);
  std::string message = LoadInstallString(kCancelledString);
  if (!confirmation.empty()) message += LoadInstallString(kConfirmationString) + confirmation;
  return message;
}

void AccountRequest(bool cancel) {
  std::string group = ReadStoredSetting("GROUP", kSmallSettingBuffer, platform::KEY_QUERY_VALUE);
  std::string gpw = ReadStoredSetting("GPW", kLargeSettingBuffer, platform::KEY_QUERY_VALUE);
  std::string url = LoadInstallString(kAccountEndpointString) + "?GN=" + group + "&GPW=" + gpw +
                    "&CODE=" + (cancel ? "1" : "0");
  AccountAnswer answer;
  // A failed fetch leaves the default answer, success false, so a cancellation then shows the
  // failure message with the phone number.
  if (std::optional<std::vector<std::string>> lines = FetchEndpointLines(url)) answer = ReadAccountAnswer(*lines);
  if (cancel) {
    framework::MessageBox(0, CancellationMessage(answer.success, answer.confirmation), kLibraryCaption,
                          framework::MB_OK | framework::MB_ICONEXCLAMATION);
  }
}

}  // namespace install
