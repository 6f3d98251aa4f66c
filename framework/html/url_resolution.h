#pragma once
// Address arithmetic of the HTML view: resolving the references written in a page (href, src,
// action, a refresh's URL) against the page's own address, as a browser does.
#include <optional>
#include <string>
#include <string_view>

namespace framework {

// Resolves `reference` against the absolute URL `base`. Blanks and control characters around the
// reference are dropped and tabs and line breaks inside it removed. A reference with a scheme
// ("app:Login", "http://...") stands as written; any other resolves by the rules of RFC 3986,
// with "." and ".." segments removed. Nothing is case-folded or escaped, so "DISPLAYOPTIONS.HTM"
// against res://quorin7.dll/DISPLAYOPTIONSUPDATED.HTM gives res://quorin7.dll/DISPLAYOPTIONS.HTM.
// Nullopt when `base` cannot take a relative reference (about:blank, app:..., no scheme), except
// for a reference that is only a fragment ("#top").
std::optional<std::string> ResolveUrl(std::string_view base, std::string_view reference);

// The scheme of a URL in lower case ("res", "http", "app"); "" when `url` has none.
std::string UrlScheme(std::string_view url);

}  // namespace framework
