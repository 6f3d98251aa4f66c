// A data file as the service sends it (GROUPDATA=/USERDATA=) and as it is stored: hex text that
// unscrambles to CR LF lines of KEY=value, read through the key lookup, the mask and the rules.
#include <string>
#include <string_view>

#include "control/service/category_mask.h"
#include "control/service/data_file_scrambler.h"
#include "control/service/lookup_key.h"
#include "control/service/rule_loader.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using control::DataFileScrambler;
  const std::string_view hex(reinterpret_cast<const char*>(data), size);
  const std::string plain = DataFileScrambler::UnscrambleFromText(hex);
  fuzz::Check(plain.size() == size / 2, "every pair of characters gives one byte");
  // A byte equal to its keystream byte is left as it is, so a NUL byte does not come back: the
  // files hold text. Any other bytes do.
  if (plain.find('\0') == std::string::npos)
    fuzz::Check(DataFileScrambler::UnscrambleFromText(DataFileScrambler::ScrambleToText(plain)) == plain,
                "scrambling to text and back gives the bytes again");
  if (hex.find('\0') == std::string_view::npos)
    fuzz::Check(DataFileScrambler::Scramble(DataFileScrambler::Scramble(hex)) == hex, "scrambling twice restores");

  // The keys a login and a verdict read, over the decoded text and over the input as plain text.
  for (const std::string_view text : {std::string_view(plain), hex}) {
    for (const char* key : {"UPW=", "GPW=", "USERS=", "MASK=", "OVERRIDE=", "PASS=", "CRULE=", "SRULE="}) {
      const std::string value = control::LookupKey(text, key);
      fuzz::Check(value.size() <= text.size(), "a value is part of the text");
    }
    control::CategorySetFromText(control::LookupKey(text, "MASK="));
    control::RuleTexts(text, "CRULE=");
  }
  return 0;
}
