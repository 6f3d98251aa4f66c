#include "guard/request_stream.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
#include <vector>

namespace guard {
namespace {

// A chunk-size line longer than this is no chunk-size line.
constexpr std::size_t kMaxChunkLine = 4096;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The line at `at` without its end ("\n" or "\r\n"), and where the next one begins; nothing when
// its end has not come yet.
std::optional<std::string_view> LineAt(std::string_view bytes, std::size_t at, std::size_t& next) {
  const std::size_t end = bytes.find('\n', at);
  if (end == std::string_view::npos) return std::nullopt;
  next = end + 1;
  std::string_view line = bytes.substr(at, end - at);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

struct Field {
  std::string_view name;
  std::string_view value;
};

// An HTTP head: its length up to and with the blank line that ends it, and its header fields.
struct Head {
  std::size_t length = 0;
  bool sound = true;  // no folded, nameless or oddly named field
  std::vector<Field> fields;
};

std::optional<Head> ScanHead(std::string_view bytes) {
  Head head;
  std::size_t at = 0;
  if (!LineAt(bytes, 0, at)) return std::nullopt;  // the request line
  for (;;) {
    std::size_t next = 0;
    const std::optional<std::string_view> line = LineAt(bytes, at, next);
    if (!line) return std::nullopt;
    at = next;
    if (line->empty()) break;
    const std::size_t colon = line->find(':');
    const std::string_view name = line->substr(0, colon);
    if (colon == std::string_view::npos || name.empty() || name.find_first_of(" \t") != std::string_view::npos)
      head.sound = false;
    else
      head.fields.push_back({name, Trim(line->substr(colon + 1))});
  }
  head.length = at;
  return head;
}

// A decimal length without sign or blanks; nothing when it is none or does not fit.
std::optional<std::uint64_t> Decimal(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

struct Framing {
  bool sound = true;
  bool chunked = false;
  std::uint64_t length = 0;
};

// How the body after `head` ends: a length, chunks, or (not sound) no way the guard is sure of.
Framing FramingOf(const Head& head) {
  Framing framing;
  std::optional<std::uint64_t> length;
  std::string_view last_coding;
  bool coded = false;
  for (const Field& field : head.fields) {
    if (EqualsIgnoringCase(field.name, "Transfer-Encoding")) {
      coded = true;
      const std::size_t comma = field.value.rfind(',');
      last_coding = Trim(comma == std::string_view::npos ? field.value : field.value.substr(comma + 1));
    } else if (EqualsIgnoringCase(field.name, "Content-Length")) {
      // "5" or a list of the same length ("5, 5"); anything else is not sound.
      std::string_view rest = field.value;
      while (framing.sound) {
        const std::size_t comma = rest.find(',');
        const std::optional<std::uint64_t> value = Decimal(Trim(rest.substr(0, comma)));
        if (!value || (length && *length != *value)) framing.sound = false;
        length = value;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
  }
  if (coded) {
    framing.sound = framing.sound && !length && EqualsIgnoringCase(last_coding, "chunked");
    framing.chunked = true;
  } else if (length) {
    framing.length = *length;
  }
  return framing;
}

// The size of a chunk-size line ("1a2b", blanks, ";extension"); nothing when it is not one.
std::optional<std::uint64_t> ChunkSize(std::string_view line) {
  std::size_t digits = 0;
  std::uint64_t size = 0;
  while (digits < line.size() && std::isxdigit(static_cast<unsigned char>(line[digits]))) {
    if (digits == 15) return std::nullopt;  // no chunk is that large
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(line[digits])));
    size = size * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  const std::string_view rest = Trim(line.substr(digits));
  if (!rest.empty() && rest.front() != ';') return std::nullopt;
  return size;
}

}  // namespace

RequestStream::Step RequestStream::Next(std::string_view buffered) {
  switch (state_) {
    case State::kRequest:
      return NextRequest(buffered);
    case State::kBody: {
      state_ = State::kRequest;
      return {Step::kPass, {}, body_left_};
    }
    case State::kChunkSize:
      return NextChunk(buffered);
    case State::kTrailer:
      return NextTrailer(buffered);
    case State::kRest:
      break;
  }
  return {Step::kPassRest, {}, 0};
}

RequestStream::Step RequestStream::NextRequest(std::string_view buffered) {
  if (buffered.empty()) return {};
  const auto wait_or_refuse = [&] { return Step{buffered.size() > MaxRequestBytes() ? Step::kRefuse : Step::kNeedMore, {}, 0}; };
  JudgeableRequest request = ReadRequest(buffered, destination_host_);
  switch (request.kind) {
    case RequestKind::kIncomplete:
      return wait_or_refuse();
    case RequestKind::kOther:
    case RequestKind::kTls:
    case RequestKind::kNews:
      state_ = State::kRest;
      return {Step::kJudge, std::move(request), buffered.size()};
    case RequestKind::kWeb:
      break;
  }
  const std::optional<Head> head = ScanHead(buffered);
  if (!head) return wait_or_refuse();
  if (!head->sound) return {Step::kRefuse, {}, 0};
  // Asked about the head alone: what follows it is not part of this request.
  request = ReadRequest(buffered.substr(0, head->length), destination_host_);
  if (request.kind != RequestKind::kWeb) return {Step::kRefuse, {}, 0};
  if (!request.tunnel) {
    const Framing framing = FramingOf(*head);
    if (!framing.sound) return {Step::kRefuse, {}, 0};
    body_left_ = framing.length;
    state_ = framing.chunked ? State::kChunkSize : framing.length > 0 ? State::kBody : State::kRequest;
  }
  return {Step::kJudge, std::move(request), head->length};
}

RequestStream::Step RequestStream::NextChunk(std::string_view buffered) {
  std::size_t next = 0;
  const std::optional<std::string_view> line = LineAt(buffered.substr(0, kMaxChunkLine), 0, next);
  if (!line) return {buffered.size() >= kMaxChunkLine ? Step::kRefuse : Step::kNeedMore, {}, 0};
  const std::optional<std::uint64_t> size = ChunkSize(*line);
  if (!size) return {Step::kRefuse, {}, 0};
  if (*size == 0) {
    state_ = State::kTrailer;
    return {Step::kPass, {}, next};
  }
  return {Step::kPass, {}, next + *size + 2};  // the line, the chunk and the line end after it
}

RequestStream::Step RequestStream::NextTrailer(std::string_view buffered) {
  std::size_t at = 0;
  for (;;) {
    std::size_t next = 0;
    const std::optional<std::string_view> line = LineAt(buffered, at, next);
    if (!line) return {buffered.size() > MaxRequestBytes() ? Step::kRefuse : Step::kNeedMore, {}, 0};
    at = next;
    if (line->empty()) break;
  }
  state_ = State::kRequest;
  return {Step::kPass, {}, at};
}

}  // namespace guard
