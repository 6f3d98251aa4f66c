/*
 * Builds the plain KEY=value text of a group or user data file, scrambles it into the hex form the
 * client stores, and compares a client's checksum with the current one. GroupFileText and
 * UserFileText produce the input for EncodeDataFile. ChecksumDiffers then tells the caller whether
 * a fresh copy has to be sent.
 */
#include "outside/service/data_files.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "control/service/data_file_scrambler.h"

namespace outside {
namespace {

void AddLine(std::string& text, std::string_view key, std::string_view value) {
  // The separator goes before every line except the first, so the text never ends with CR LF.
  if (!text.empty()) text += "\r\n";
  text.append(key).append(value);
}

std::string Md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("MD5 is not available");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0xF];
  }
  return hex;
}

}  // namespace

std::string GroupFileText(const Group& group) {
  std::string text;
  AddLine(text, "GPW=", group.gpw);
  std::string names;
  for (const auto& user : group.users) {
    if (!names.empty()) names += ',';
    names += user.name;
  }
  // USERS= is always written, and is empty for a group with no users.
  AddLine(text, "USERS=", names);
  if (group.override_mask) AddLine(text, "OVERRIDE=", std::to_string(*group.override_mask));
  return text;
}

std::string UserFileText(const User& user) {
  std::string text;
  if (user.upw) AddLine(text, "UPW=", *user.upw);
  if (user.mask) AddLine(text, "MASK=", std::to_string(*user.mask));
  if (user.pass) AddLine(text, "PASS=", *user.pass);
  for (const auto& rule : user.crules) AddLine(text, "CRULE=", rule);
  for (const auto& rule : user.srules) AddLine(text, "SRULE=", rule);
  return text;
}

DataFile EncodeDataFile(std::string_view plain_text) {
  DataFile file;
  file.hex = control::DataFileScrambler::ScrambleToText(plain_text);
  // The MD5 is taken over the hex text rather than the plain lines, because the client stores and
  // hashes that hex text.
  file.md5 = Md5Hex(file.hex);
  return file;
}

bool ChecksumDiffers(std::string_view client_checksum, const DataFile& current) {
  return !std::equal(client_checksum.begin(), client_checksum.end(), current.md5.begin(), current.md5.end(),
                     [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace outside
