/*
 * Tests ParseRefresh, which turns a refresh content string into a target URL and a whole-second
 * delay, and FindMetaRefresh, which picks the first usable refresh meta in a document.
 */
#include "framework/html/meta_refresh.h"

#include <gtest/gtest.h>

namespace framework {
namespace {

using std::chrono::seconds;

TEST(MetaRefreshTest, ParsesTheContentAsABrowserDoes) {
  const std::string page = "res://quorin7.dll/DISPLAYOPTIONSUPDATED.HTM";
  const std::string target = "res://quorin7.dll/DISPLAYOPTIONS.HTM";
  struct Case {
    const char* content;
    std::optional<MetaRefresh> expected;
  };
  // The delay keeps only the integer part (2.75 gives 2, .5 gives 0) and is capped at 100'000'000
  // seconds. A relative URL resolves against the page's folder, and no URL means the page itself.
  // Empty content, a word, or a number with letters after it fails.
  const Case cases[] = {
      {"1; URL=DISPLAYOPTIONS.HTM", MetaRefresh{target, seconds(1)}},
      {"  5 ;url = 'DISPLAYOPTIONS.HTM' trailing'", MetaRefresh{target, seconds(5)}},
      {"0,\"DISPLAYOPTIONS.HTM\"", MetaRefresh{target, seconds(0)}},
      {"2.75 DISPLAYOPTIONS.HTM", MetaRefresh{target, seconds(2)}},
      {".5; URL=DISPLAYOPTIONS.HTM", MetaRefresh{target, seconds(0)}},
      {"3", MetaRefresh{page, seconds(3)}},
      {"3;", MetaRefresh{page, seconds(3)}},
      {"1; URL=http://service.halvex.test/x", MetaRefresh{"http://service.halvex.test/x", seconds(1)}},
      {"99999999999999999999; URL=A.HTM", MetaRefresh{"res://quorin7.dll/A.HTM", seconds(100'000'000)}},
      {"", std::nullopt},
      {"soon; URL=A.HTM", std::nullopt},
      {"1x; URL=A.HTM", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseRefresh(c.content, page), c.expected) << c.content;
}

TEST(MetaRefreshTest, TheFirstRefreshThatParsesCounts) {
  HtmlDocument document(
      "<meta http-equiv=Content-Type content='text/html'>"
      "<meta http-equiv=REFRESH content='never'>"
      "<meta http-equiv=Refresh content='4; URL=B.HTM'>"
      "<meta http-equiv=refresh content='1; URL=C.HTM'>");
  // http-equiv matches in any case; 'never' fails to parse, so the 4-second entry wins over the
  // later one.
  EXPECT_EQ(FindMetaRefresh(document, "res://x.dll/A.HTM"),
            (MetaRefresh{"res://x.dll/B.HTM", seconds(4)}));
  EXPECT_EQ(FindMetaRefresh(HtmlDocument("<p>none</p>"), "res://x.dll/A.HTM"), std::nullopt);
}

}  // namespace
}  // namespace framework
