/*
 * Splits a raw query once, at construction, into ordered key/value/text pieces. Find scans them in
 * order, and Rest rejoins those whose keys are not listed as known.
 */
#include "outside/service/query_string.h"

#include <algorithm>

namespace outside {

QueryString::QueryString(std::string_view raw, const RunsToEnd& runs_to_end) {
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view piece = raw.substr(0, amp);
    size_t eq = piece.find('=');
    std::string_view key = piece.substr(0, eq);
    // The piece widens to the rest of the query, and eq still points at the same "=" because the
    // old piece was a prefix of raw. So "URL=a?b&c=d" gives key "URL" and value "a?b&c=d".
    if (eq != std::string_view::npos && runs_to_end && runs_to_end(key)) {
      piece = raw;
      amp = std::string_view::npos;
    }
    if (!piece.empty()) {
      QueryPiece p{std::string(key), "", std::string(piece)};
      if (eq != std::string_view::npos) p.value = std::string(piece.substr(eq + 1));
      pieces_.push_back(std::move(p));
    }
    if (amp == std::string_view::npos) break;
    raw.remove_prefix(amp + 1);
  }
}

std::optional<std::string> QueryString::Find(std::string_view key) const {
  auto it = std::find_if(pieces_.begin(), pieces_.end(), [&](const QueryPiece& p) { return p.key == key; });
  if (it == pieces_.end()) return std::nullopt;
  return it->value;
}

std::string QueryString::Rest(std::initializer_list<std::string_view> known) const {
  std::string rest;
  for (const auto& p : pieces_) {
    if (std::find(known.begin(), known.end(), p.key) != known.end()) continue;
    if (!rest.empty()) rest += '&';
    rest += p.text;
  }
  return rest;
}

}  // namespace outside
