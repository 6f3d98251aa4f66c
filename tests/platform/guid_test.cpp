#include "platform/guid.h"

#include <cctype>
#include <gtest/gtest.h>
#include <set>

namespace {

using platform::Guid;

struct TextForms {
  Guid guid;
  const char* braced;
  const char* plain;
};

const TextForms kForms[] = {
    // The layer's provider GUID: the third group has no letters, the others do.
    {{0x114AEE40, 0x46CD, 0x11D3, {0xAE, 0xCF, 0x00, 0xA0, 0xC9, 0xC5, 0x4A, 0xF6}},
     "{114AEE40-46CD-11d3-AECF-00A0C9C54AF6}",
     "114aee40-46cd-11d3-aecf-00a0c9c54af6"},
    // Letters in every group show the case of each one.
    {{0xABCDEF01, 0xBCDE, 0xEFAB, {0xCD, 0xEF, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45}},
     "{ABCDEF01-BCDE-efab-CDEF-ABCDEF012345}",
     "abcdef01-bcde-efab-cdef-abcdef012345"},
    // Small values keep their leading zeros.
    {{0x1, 0x2, 0xA, {0, 1, 2, 3, 4, 5, 6, 0xF}},
     "{00000001-0002-000a-0001-02030405060F}",
     "00000001-0002-000a-0001-02030405060f"},
    {{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
     "{FFFFFFFF-FFFF-ffff-FFFF-FFFFFFFFFFFF}",
     "ffffffff-ffff-ffff-ffff-ffffffffffff"},
};

TEST(Guid, FormatsBothTextFormsWithTheirLetterCase) {
  for (const auto& form : kForms) {
    EXPECT_EQ(platform::GuidToBracedString(form.guid), form.braced);
    EXPECT_EQ(platform::GuidToString(form.guid), form.plain);
  }
}

TEST(Guid, ParsesBothFormsBackInEitherCase) {
  for (const auto& form : kForms) {
    SCOPED_TRACE(form.braced);
    EXPECT_EQ(platform::GuidFromBracedString(form.braced), form.guid);
    EXPECT_EQ(platform::GuidFromString(form.plain), form.guid);
    std::string upper = form.plain;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(platform::GuidFromString(upper), form.guid);
  }
}

TEST(Guid, CreatesDistinctVersion4GuidsThatRoundTrip) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    Guid guid = Guid::Create();
    EXPECT_FALSE(guid.IsNull());
    std::string plain = platform::GuidToString(guid);
    // Version and variant sit where the text form puts them only if the fields map correctly.
    EXPECT_EQ(plain[14], '4') << plain;
    EXPECT_NE(std::string("89ab").find(plain[19]), std::string::npos) << plain;
    EXPECT_TRUE(seen.insert(plain).second) << "repeated " << plain;
    EXPECT_EQ(platform::GuidFromString(plain), guid);
    EXPECT_EQ(platform::GuidFromBracedString(platform::GuidToBracedString(guid)), guid);
  }
}

TEST(Guid, RejectsMalformedPlainText) {
  const char* bad[] = {
      "",
      "114aee40-46cd-11d3-aecf-00a0c9c54af",    // one digit short
      "114aee40-46cd-11d3-aecf-00a0c9c54af6a",  // one digit too many
      "114aee4046cd-11d3-aecf-00a0c9c54af6a",   // hyphen moved
      "114aee40-46cd-11d3-aecf+00a0c9c54af6",   // wrong separator
      "114aee40-46cd-11d3-aecf-00a0c9c54ag6",   // not a hex digit
      "114aee40-46cd-11d3-aecf-00a0c9c5 af6",   // blank
      "+14aee40-46cd-11d3-aecf-00a0c9c54af6",   // sign accepted by scanf-style parsing
      "0x4aee40-46cd-11d3-aecf-00a0c9c54af6",   // prefix accepted by scanf-style parsing
      "{114aee40-46cd-11d3-aecf-00a0c9c54af6}", // braces belong to the other form
  };
  for (const char* text : bad) EXPECT_EQ(platform::GuidFromString(text), std::nullopt) << text;
}

TEST(Guid, RejectsMalformedBracedText) {
  const char* bad[] = {
      "{}",
      "114AEE40-46CD-11d3-AECF-00A0C9C54AF6",    // no braces
      "{114AEE40-46CD-11d3-AECF-00A0C9C54AF6",   // no closing brace
      "114AEE40-46CD-11d3-AECF-00A0C9C54AF6}",   // no opening brace
      "(114AEE40-46CD-11d3-AECF-00A0C9C54AF6)",  // other brackets
      "{114AEE40-46CD-11d3-AECF-00A0C9C54AF6} ", // trailing blank
      "{114AEE40-46CD-11d3-AECF-00A0C9C54AZ6}",  // not a hex digit
  };
  for (const char* text : bad) EXPECT_EQ(platform::GuidFromBracedString(text), std::nullopt) << text;
}

}  // namespace
