/*
 * Checks challenge text and derives its 8-digit response code with OpenSSL's HMAC-SHA256,
 * following the scheme in the header. IsValidChallenge is the caller's check; ChallengeCode itself
 * accepts any challenge bytes.
 */
#include "outside/service/challenge_code.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace outside {

bool IsValidChallenge(std::string_view challenge) {
  return !challenge.empty() && challenge.size() <= 64 &&
         std::all_of(challenge.begin(), challenge.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}

std::string ChallengeCode(std::string_view secret, std::string_view challenge) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
            reinterpret_cast<const unsigned char*>(challenge.data()), challenge.size(), mac, &size)) {
    throw std::runtime_error("HMAC-SHA256 is not available");
  }
  std::uint32_t number = (std::uint32_t(mac[0]) << 24) | (std::uint32_t(mac[1]) << 16) |
                         (std::uint32_t(mac[2]) << 8) | std::uint32_t(mac[3]);
  char digits[9];
  // Example: MAC bytes 0x01 0x02 0x03 0x04 give 16909060, printed as "16909060"; a remainder of 42
  // is printed as "00000042". The buffer holds 8 digits plus the terminator.
  std::snprintf(digits, sizeof digits, "%08u", static_cast<unsigned>(number % 100000000u));
  return digits;
}

}  // namespace outside
