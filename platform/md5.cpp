/*
 * Hashes a file's bytes with OpenSSL's EVP MD5 digest and returns the digest as lowercase hex, or
 * "0" when opening, hashing or reading fails.
 */
#include "platform/md5.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <openssl/evp.h>

namespace platform {

std::string FileMd5(const std::filesystem::path& file) {
  const std::string kUnreadable = "0";
  std::ifstream in(file, std::ios::binary);
  if (!in) return kUnreadable;

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return kUnreadable;
  std::array<char, 1024> chunk;
  for (;;) {
    in.read(chunk.data(), chunk.size());
    // The last read usually fills only part of the chunk, and its gcount bytes are hashed before
    // the eof check; a 2500-byte file is hashed as 1024, 1024 and 452.
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), chunk.data(), static_cast<std::size_t>(in.gcount()));
    if (in.eof()) break;
    if (!in) return kUnreadable;
  }
  if (in.bad()) return kUnreadable;

  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) return kUnreadable;
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

}  // namespace platform
