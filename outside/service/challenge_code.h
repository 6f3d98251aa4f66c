#pragma once
// Challenge codes: the alternative authorization of an uninstall when the group's administrator
// password is not at hand.
//
// Scheme. The uninstalling machine shows a challenge: 1 to 64 characters from A-Z, a-z, 0-9 and
// "-" (for example eight random digits). Customer service, who holds the group's secret (the
// "secret" field of the group in the accounts file), computes the response code
//
//   HMAC-SHA256(key = secret, message = challenge); the first four bytes of the MAC read as a
//   big-endian unsigned number, modulo 100000000, written as exactly 8 decimal digits
//
// (`filter-service --accounts FILE --challenge-code GROUP CHALLENGE` prints it) and reads it to
// the person, who types it in. The machine cannot check the code itself, since it never holds the
// secret; it asks the service:
//
//   GET /v7/corvane/challenge.asp?GN=group&CHALLENGE=challenge&ANSWER=code
//
// and confirms only on an answer line "RESPONSE=1". Other answers: "RESPONSE=0" for a code that
// does not match or a malformed request, "RESPONSE=99" for an unknown or cancelled group or one
// without a secret. (No failure answer starts with "RESPONSE=1", so a substring test is safe.)
// Pure functions; thread-safe.
#include <string>
#include <string_view>

namespace outside {

bool IsValidChallenge(std::string_view challenge);

// The 8-digit response code of `challenge` under `secret`.
std::string ChallengeCode(std::string_view secret, std::string_view challenge);

}  // namespace outside
