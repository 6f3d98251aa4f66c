/*
 * Checks ResolveUrl against a table of base and reference pairs, and UrlScheme against single
 * inputs. Each failing row prints its base and reference, so one bad row does not hide the others.
 */
#include "framework/html/url_resolution.h"

#include <gtest/gtest.h>

namespace framework {
namespace {

TEST(UrlResolutionTest, ResolvesReferencesAsABrowserDoes) {
  struct Case {
    const char* base;
    const char* reference;
    // nullopt means the base cannot take this reference, as with a path against about:blank or a
    // base with no scheme.
    std::optional<std::string> expected;
  };
  // Named so that the c_str() pointers stored in the table stay valid through the whole loop.
  const std::string res = "res://quorin7.dll/DISPLAYOPTIONSUPDATED.HTM";
  const Case cases[] = {
      {res.c_str(), "DISPLAYOPTIONS.HTM", "res://quorin7.dll/DISPLAYOPTIONS.HTM"},
      {res.c_str(), "  BANNER.BMP\n", "res://quorin7.dll/BANNER.BMP"},
      {res.c_str(), "sub/../x/./PAGE.HTM?a=1#f", "res://quorin7.dll/x/PAGE.HTM?a=1#f"},
      {res.c_str(), "../../../UP.HTM", "res://quorin7.dll/UP.HTM"},
      {res.c_str(), "//other.dll/A.HTM", "res://other.dll/A.HTM"},
      {res.c_str(), "?q=1", "res://quorin7.dll/DISPLAYOPTIONSUPDATED.HTM?q=1"},
      {res.c_str(), "#top", "res://quorin7.dll/DISPLAYOPTIONSUPDATED.HTM#top"},
      {res.c_str(), "", "res://quorin7.dll/DISPLAYOPTIONSUPDATED.HTM"},
      // A reference with a scheme stands as written: app: commands reach the owner untouched.
      {res.c_str(), "ApP:UserLogout", "ApP:UserLogout"},
      {res.c_str(), "app:Login?pass=a%26b", "app:Login?pass=a%26b"},
      {res.c_str(), "http://service.halvex.test/v7/a.asp", "http://service.halvex.test/v7/a.asp"},
      {"http://host:8080/a/b/c.asp?x=1#f", "/root.htm", "http://host:8080/root.htm"},
      {"http://host:8080/a/b/c.asp?x=1", "d.asp", "http://host:8080/a/b/d.asp"},
      {"http://host:8080/a/b/c.asp?x=1", "..", "http://host:8080/a/"},
      {"http://host", "page.htm", "http://host/page.htm"},
      {"http://host/a", "jav\tascript:x", "javascript:x"},
      // Bases that cannot take relative references.
      {"about:blank", "page.htm", std::nullopt},
      {"about:blank", "#here", "about:blank#here"},
      {"app:Login", "x", std::nullopt},
      {"no scheme", "x", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ResolveUrl(c.base, c.reference), c.expected) << c.base << " + " << c.reference;
}

TEST(UrlResolutionTest, SchemeIsLowerCasedAndNeedsItsColon) {
  EXPECT_EQ(UrlScheme("RES://quorin7.dll/A"), "res");
  EXPECT_EQ(UrlScheme("aPp:Login"), "app");
  EXPECT_EQ(UrlScheme("PAGE.HTM"), "");
  // A space before the colon, or nothing before it, leaves no scheme, so both give an empty
  // result.
  EXPECT_EQ(UrlScheme("a b:c"), "");
  EXPECT_EQ(UrlScheme(":x"), "");
}

}  // namespace
}  // namespace framework
