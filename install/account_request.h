#pragma once
// The account endpoint (resource string 2): whether it can be reached, and the request that keeps
// or cancels the group's account, with the outcome of a cancellation shown to the person.
//
// Runs on the calling thread (the setup program's), blocking it for the request and for the
// message box.
#include <string>
#include <vector>

namespace install {

// True when the account endpoint answers with any status (a proxy prompt the person declines,
// or a failed exchange, gives false).
bool OnlineCheck();

// What an answer of the account endpoint says: success when a line contains "RESPONSE=1"; any
// other line containing "CONFIRM=" sets the confirmation number to its text from the ninth
// character on (the last such line wins).
struct AccountAnswer {
  bool success = false;
  std::string confirmation;
};
AccountAnswer ReadAccountAnswer(const std::vector<std::string>& lines);

// The message shown after a cancellation request.
std::string CancellationMessage(bool succeeded, const std::string& confirmation);

// Sends GN (GROUP), GPW (the stored enciphered text, unchanged) and CODE (1 to cancel, 0 to keep)
// to the account endpoint. Only for a cancellation is the outcome shown, in a message box with an
// OK button and an exclamation icon captioned with the library's name.
void AccountRequest(bool cancel);

}  // namespace install
