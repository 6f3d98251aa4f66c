#pragma once
// In-memory pages for the HTML view's tests: the resource library "pages.dll" with a login form,
// links of every kind, an options form, a plain next page, a picture and two meta refreshes (at
// once, and after 2 s for a refresh the test follows itself).
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "framework/core/resource_module.h"

namespace testing_support::pages {

inline constexpr std::string_view kLoginPage = R"(<html><body>
<form action="app:UserLogin" method="get">
<select name="user" id="userSelect"></select>
<input type="password" name="pass" id="passBox">
<input type="checkbox" name="save" id="save"><label id="saveLabel" for="save">Save</label>
<input type="submit" value="Login" id="login">
</form></body></html>)";

// The first link reaches NEXT.HTM only once its sub/.. segment is resolved, and the command link
// spells its scheme in mixed case.
inline constexpr std::string_view kLinksPage = R"(<html><body>
<a id="next" href="sub/../NEXT.HTM">next</a>
<a id="wrapped" href="NEXT.HTM"><img id="picture" src="PIC.BMP"></a>
<a id="command" href="ApP:UserLogout">logout</a>
<a id="blank" href="http://www.halvex.test/support/" target="_blank">support</a>
<a id="mail" href="mailto:support@halvex.test">mail</a>
<p id="text">plain</p>
</body></html>)";

inline constexpr std::string_view kOptionsPage = R"(<html><body><form action="app:DisplayOptions">
<input type="checkbox" name="tray" id="ShowTray"><label id="trayLabel" for="ShowTray">Tray</label>
<input type="checkbox" name="locked" id="Locked" disabled>
<input type="radio" name="dial" value="never" id="never">
<input type="radio" name="dial" value="auto" id="auto">
<input type="text" name="note" id="note">
</form></body></html>)";

inline constexpr std::string_view kNextPage =
    R"(<html><head><title>Next</title></head><body><p id="here">Next</p></body></html>)";
inline constexpr std::string_view kRefreshPage =
    R"(<html><head><meta http-equiv="Refresh" content="0; URL=NEXT.HTM"></head></html>)";
inline constexpr std::string_view kLaterRefreshPage =
    R"(<html><head><meta http-equiv="Refresh" content="2; URL=NEXT.HTM"></head></html>)";
// Just the two signature bytes of a bitmap file, not a whole image.
inline constexpr std::string_view kPicture = "BM";

// The entry points at the view's bytes without copying them; every caller here passes a string
// literal, whose storage lasts for the whole program.
inline Q7NamedResource Named(const char* name, const char* type, std::string_view bytes) {
  return {name, type, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
}

// An inline array, so every translation unit that includes this header shares the one copy that
// the table's `named` pointer refers to.
inline const Q7NamedResource kNamed[] = {
    Named("LOGIN.HTM", "HTML", kLoginPage),     Named("LINKS.HTM", "HTML", kLinksPage),
    Named("OPTIONS.HTM", "HTML", kOptionsPage), Named("NEXT.HTM", "HTML", kNextPage),
    Named("REFRESH.HTM", "HTML", kRefreshPage), Named("LATER.HTM", "HTML", kLaterRefreshPage),
    Named("PIC.BMP", "BITMAP", kPicture),
};

// `{}` zero-initialises every field besides the three set here.
inline Q7ResourceTable PagesTable() {
  Q7ResourceTable table{};
  table.format_version = Q7_RESOURCE_FORMAT_VERSION;
  table.named = kNamed;
  table.named_count = std::size(kNamed);
  return table;
}

// Makes pages.dll the application's resource module (as res://pages.dll/ finds it).
inline void UsePagesLibrary() {
  // A function-local static: the table is built once and outlives every test, while each call
  // still creates and installs a fresh ResourceModule.
  static const Q7ResourceTable table = PagesTable();
  framework::SetAppResourceModule(std::make_shared<const framework::ResourceModule>(table, "pages.dll"));
}

// Each URL names an entry of kNamed through the library name given to the module above.
inline const std::string kLogin = "res://pages.dll/LOGIN.HTM";
inline const std::string kLinks = "res://pages.dll/LINKS.HTM";
inline const std::string kOptions = "res://pages.dll/OPTIONS.HTM";
inline const std::string kNext = "res://pages.dll/NEXT.HTM";
inline const std::string kRefresh = "res://pages.dll/REFRESH.HTM";
inline const std::string kLaterRefresh = "res://pages.dll/LATER.HTM";

}  // namespace testing_support::pages
