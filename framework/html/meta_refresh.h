#pragma once
// A page's <meta http-equiv="refresh" content="N; URL=..."> as a browser reads it.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "framework/html/html_document.h"

namespace framework {

struct MetaRefresh {
  std::string url;              // resolved against the page's address
  std::chrono::seconds delay;   // the whole seconds of N (a fraction is dropped)

  bool operator==(const MetaRefresh&) const = default;
};

// Parses a refresh's content: blanks, the delay N (digits, a fraction ignored; ".5" counts as 0),
// then optionally ";" or "," and "URL=" (any case, blanks around "=") and the address, which may
// be quoted. Without an address the page refreshes itself. Nullopt when the content does not
// start with a number or the address cannot be resolved against `document_url`.
std::optional<MetaRefresh> ParseRefresh(std::string_view content, std::string_view document_url);

// The document's refresh: the first refresh meta element (http-equiv in any case) whose content
// parses.
std::optional<MetaRefresh> FindMetaRefresh(const HtmlDocument& document,
                                           std::string_view document_url);

}  // namespace framework
