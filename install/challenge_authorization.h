#pragma once
// The alternative authorization of an uninstall when the administrative password is not at hand:
// the person is shown a challenge, reads it to customer service, and types the response code that
// customer service computes from the group's secret. The library cannot check the code itself (it
// never holds the secret); it asks the service's challenge endpoint (resource string 100) with
// GN, CHALLENGE and ANSWER and confirms only on an answer line containing "RESPONSE=1".
//
// The challenge is "M", the uninstall mode, "-" and eight random digits, so that customer service
// also sees which way the uninstall came. One try per uninstall; a wrong or unchecked code is
// reported and not confirmed. Without a GROUP setting nothing can be checked: reported, not
// confirmed.
//
// Threads: the calling thread, which it blocks for the dialog, the request and the message boxes.
#include <string>

#include "framework/ui/dialog.h"

namespace install {

std::string MakeChallenge(int mode);

// Template 1002: shows the challenge (read-only) and takes the response code (digits only).
// IDOK with the code entered, IDCANCEL otherwise.
class ChallengeDialog : public framework::Dialog {
 public:
  explicit ChallengeDialog(std::string challenge);
  const std::string& response() const { return response_; }

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(framework::DataExchange& dx) override;

 private:
  std::string challenge_;
  std::string response_;
};

// True when the service confirmed the response code for a new challenge.
bool AuthorizeByChallenge(int mode);

}  // namespace install
