/*
 * Resolves references the way RFC 3986 describes. Cleaned trims the reference and Split breaks the
 * base and reference into parts. ResolveUrl then takes each part from one or the other.
 * RemoveDotSegments normalises the merged path and Join writes the parts back. UrlScheme and the
 * resolver share SchemeLength.
 */
#include "framework/html/url_resolution.h"

#include <cctype>

namespace framework {
namespace {

// The parts of a URL as RFC 3986 splits them; absent parts are distinct from empty ones
// ("http://a/b?" has an empty query).
struct UrlParts {
  // The scheme without its ':'. It is empty when the text has none.
  std::string scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

bool IsAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// Length of the scheme before its ":", 0 when the text does not start with one.
std::size_t SchemeLength(std::string_view url) {
  // A scheme starts with a letter and continues with letters, digits, '+', '-' or '.'. In "a/b:c",
  // the '/' stops the scan, so there is no scheme, and text with no ':' also gives 0.
  if (url.empty() || !IsAlpha(url[0])) return 0;
  for (std::size_t i = 1; i < url.size(); ++i) {
    char c = url[i];
    if (c == ':') return i;
    if (!IsAlpha(c) && !std::isdigit(static_cast<unsigned char>(c)) && c != '+' && c != '-' &&
        c != '.')
      return 0;
  }
  return 0;
}

UrlParts Split(std::string_view url) {
  UrlParts parts;
  if (std::size_t length = SchemeLength(url)) {
    parts.scheme = url.substr(0, length);
    url.remove_prefix(length + 1);
  }
  // The fragment is cut before the query, so a '?' inside the fragment stays there. "x:a?b#c?d"
  // gives query "b" and fragment "c?d".
  if (std::size_t hash = url.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(url.substr(hash + 1));
    url = url.substr(0, hash);
  }
  if (std::size_t question = url.find('?'); question != std::string_view::npos) {
    parts.query = std::string(url.substr(question + 1));
    url = url.substr(0, question);
  }
  if (url.starts_with("//")) {
    // The authority runs to the next '/', so "//host" alone leaves the path empty.
    std::size_t slash = url.find('/', 2);
    parts.authority = std::string(url.substr(2, slash == std::string_view::npos ? url.npos : slash - 2));
    url = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
  }
  parts.path = url;
  return parts;
}

// Only present parts come back, so an empty but present query keeps its "?".
std::string Join(const UrlParts& parts) {
  std::string url = parts.scheme + ":";
  if (parts.authority) url += "//" + *parts.authority;
  url += parts.path;
  if (parts.query) url += "?" + *parts.query;
  if (parts.fragment) url += "#" + *parts.fragment;
  return url;
}

void DropLastSegment(std::string& output) {
  std::size_t slash = output.rfind('/');
  // Erases from the last slash, so "/a/b" becomes "/a". Without a slash, the whole output is
  // emptied.
  output.erase(slash == std::string::npos ? 0 : slash);
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string_view input) {
  // Trace of "/a/b/../c": the output grows to "/a" and then "/a/b". "/../" drops "/b" and leaves
  // "/c", which gives "/a/c".
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../")) {
      input.remove_prefix(3);
      DropLastSegment(output);
    } else if (input == "/..") {
      input = "/";
      DropLastSegment(output);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // The search starts at 1, so a leading slash stays with its segment.
      std::size_t end = input.find('/', 1);
      if (end == std::string_view::npos) end = input.size();
      output += input.substr(0, end);
      input.remove_prefix(end);
    }
  }
  return output;
}

std::string Cleaned(std::string_view reference) {
  // Trims bytes up to 0x20 at both ends, then drops inner tabs and line breaks while keeping inner
  // spaces. " a\tb c\n" becomes "ab c".
  auto outer = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!reference.empty() && outer(reference.front())) reference.remove_prefix(1);
  while (!reference.empty() && outer(reference.back())) reference.remove_suffix(1);
  std::string cleaned;
  for (char c : reference)
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  return cleaned;
}

}  // namespace

std::string UrlScheme(std::string_view url) {
  std::string scheme(url.substr(0, SchemeLength(url)));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

std::optional<std::string> ResolveUrl(std::string_view base_url, std::string_view reference_text) {
  const std::string reference_url = Cleaned(reference_text);
  // A reference with its own scheme is returned as cleaned, with no dot removal.
  if (SchemeLength(reference_url) > 0) return reference_url;
  const UrlParts base = Split(base_url);
  if (base.scheme.empty()) return std::nullopt;
  // Without an authority or an absolute path (about:blank), only a fragment can be applied. It
  // replaces any fragment of the base: "about:blank#x" with "#y" gives "about:blank#y".
  const bool hierarchical = base.authority || base.path.starts_with("/");
  if (!hierarchical) {
    if (!reference_url.starts_with("#")) return std::nullopt;
    return std::string(base_url.substr(0, base_url.find('#'))) + reference_url;
  }

  const UrlParts reference = Split(reference_url);
  UrlParts target;
  target.scheme = base.scheme;
  target.fragment = reference.fragment;
  // "//h/p" takes only the scheme from the base.
  if (reference.authority) {
    target.authority = reference.authority;
    target.path = RemoveDotSegments(reference.path);
    target.query = reference.query;
    return Join(target);
  }
  target.authority = base.authority;
  if (reference.path.empty()) {
    target.path = base.path;
    target.query = reference.query ? reference.query : base.query;
  } else {
    if (reference.path.starts_with("/")) {
      target.path = RemoveDotSegments(reference.path);
    } else if (base.authority && base.path.empty()) {
      target.path = RemoveDotSegments("/" + reference.path);
    } else {
      // A slash is always found here, since a hierarchical base's non-empty path starts with '/'.
      // "B.HTM" against "/DIR/A.HTM" keeps "/DIR/" and gives "/DIR/B.HTM".
      std::size_t slash = base.path.rfind('/');
      target.path = RemoveDotSegments(base.path.substr(0, slash + 1) + reference.path);
    }
    target.query = reference.query;
  }
  return Join(target);
}

}  // namespace framework
