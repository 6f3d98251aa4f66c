/*
 * Reads the delay and target of a page's refresh meta element: ParseRefresh consumes the content
 * by trimming a string_view from the front, and FindMetaRefresh tries each refresh meta element in
 * document order until one parses. The page address is the default target and the base for
 * resolving a given one.
 */
#include "framework/html/meta_refresh.h"

#include <strings.h>

#include <algorithm>

#include "framework/html/url_resolution.h"

namespace framework {
namespace {

// Longer than any page waits; keeps a run of digits from overflowing.
constexpr long long kLongestDelay = 100'000'000;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void SkipBlanks(std::string_view& text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace

std::optional<MetaRefresh> ParseRefresh(std::string_view content, std::string_view document_url) {
  SkipBlanks(content);
  // A leading '.' is accepted so ".5" parses with a delay of 0; any other start is not a refresh.
  if (content.empty() || (!IsDigit(content.front()) && content.front() != '.')) return std::nullopt;
  long long seconds = 0;
  for (; !content.empty() && IsDigit(content.front()); content.remove_prefix(1))
    seconds = std::min(kLongestDelay, seconds * 10 + (content.front() - '0'));
  // Skips the fraction and any further digits or dots, so "5.5.5" counts as 5.
  while (!content.empty() && (IsDigit(content.front()) || content.front() == '.'))
    content.remove_prefix(1);

  std::string_view address = document_url;
  if (!content.empty()) {
    // Only a separator or blank may follow the number: "5x" is rejected, while "5 url=a" targets
    // "a".
    if (content.front() != ';' && content.front() != ',' && !IsBlank(content.front()))
      return std::nullopt;
    SkipBlanks(content);
    if (!content.empty() && (content.front() == ';' || content.front() == ','))
      content.remove_prefix(1);
    SkipBlanks(content);
    if (StartsWithIgnoringCase(content, "url")) {
      std::string_view after = content.substr(3);
      SkipBlanks(after);
      // Without "=", "url" stays part of the address, so "0; urlpage" targets "urlpage".
      if (!after.empty() && after.front() == '=') {
        after.remove_prefix(1);
        SkipBlanks(after);
        content = after;
      }
    }
    if (!content.empty() && (content.front() == '\'' || content.front() == '"')) {
      const char quote = content.front();
      content.remove_prefix(1);
      // An unclosed quote runs to the end of the content, since find gives npos.
      content = content.substr(0, content.find(quote));
    }
    if (!content.empty()) address = content;
  }
  auto url = ResolveUrl(document_url, address);
  if (!url) return std::nullopt;
  return MetaRefresh{std::move(*url), std::chrono::seconds(seconds)};
}

std::optional<MetaRefresh> FindMetaRefresh(const HtmlDocument& document,
                                           std::string_view document_url) {
  for (const HtmlElement* meta : document.ElementsByTag("meta")) {
    auto equiv = meta->Attribute("http-equiv");
    auto content = meta->Attribute("content");
    if (!equiv || !content || strcasecmp(std::string(*equiv).c_str(), "refresh") != 0) continue;
    if (auto refresh = ParseRefresh(*content, document_url)) return refresh;
  }
  return std::nullopt;
}

}  // namespace framework
