// The bytes a program writes on a stream, as the socket layer reads them: the same questions and
// refusals whatever the writes' split, and every question a clean head that the control program
// reads as the layer meant it.
//
// Input: byte 0 picks the split, byte 1 the destination port, the rest is the stream.
#include <string>
#include <vector>

#include "control/core/layer_request.h"
#include "fuzz/fuzz_check.h"
#include "web/request_reader.h"

namespace {

using web::RequestReader;
using Kind = RequestReader::Step::Kind;

struct Seen {
  std::vector<std::string> events;
  bool operator==(const Seen&) const = default;
};

void CheckQuestion(const web::Question& question) {
  const std::string& text = question.text;
  if (question.subject == web::Question::Subject::kNews) {
    fuzz::Check(text.rfind("GROUP", 0) == 0 && text.back() == '\n' && text.find('\n') == text.size() - 1,
                "a news question is one GROUP line");
    fuzz::Check(control::IsFilterableRequest(text), "the control program takes every question");
    return;
  }
  // "GET PATH HTTP/1.x\r\nHost: HOST\r\n\r\n", nothing else.
  const std::size_t line_end = text.find("\r\n");
  fuzz::Check(text.rfind("GET /", 0) == 0 && line_end != std::string::npos, "a head starts with its GET line");
  const std::string line = text.substr(0, line_end);
  fuzz::Check(line.find(' ', 4) == line.size() - 9 && line.compare(line.size() - 8, 7, "HTTP/1.") == 0,
              "the GET line is METHOD PATH VERSION");
  const std::string host_line = "Host: " + question.host;
  fuzz::Check(text.compare(line_end + 2, host_line.size(), host_line) == 0, "the Host line follows the GET line");
  fuzz::Check(text.find("Host:") == line_end + 2, "no Host: before the Host line");
  fuzz::Check(text.find("\r\n\r\n") == text.size() - 4 && text.find("\r\n", line_end + 2) == text.size() - 4,
              "the head holds two lines");
  for (char c : question.host) {
    fuzz::Check(c > ' ' && c != 0x7f && !(c >= 'A' && c <= 'Z'), "a host is lower case, without blanks");
  }
  fuzz::Check(control::IsFilterableRequest(text), "the control program takes every question");
}

Seen Read(const std::vector<std::string_view>& writes, std::uint16_t port) {
  RequestReader reader({"10.77.0.1", port});
  Seen seen;
  for (std::string_view rest : writes) {
    while (!rest.empty()) {
      const std::uint64_t before = reader.position();
      RequestReader::Step step = reader.Next(rest);
      if (step.kind == Kind::kRefuse) {
        seen.events.push_back("refuse " + std::to_string(step.unit_start));
        return seen;
      }
      fuzz::Check(step.length > 0 && step.length <= rest.size(), "a step takes some of the bytes given");
      fuzz::Check(reader.position() == before + step.length, "the position counts what was taken");
      fuzz::Check(step.kind != Kind::kHold || step.length == rest.size(), "a unit held takes all bytes");
      if (step.kind == Kind::kAsk) {
        fuzz::Check(step.unit_start <= before, "a unit starts before it ends");
        CheckQuestion(*step.question);
        seen.events.push_back("ask " + std::to_string(step.unit_start) + " " + step.question->text);
      }
      rest.remove_prefix(step.length);
    }
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size < 2) return 0;
  static constexpr std::uint16_t kPorts[] = {80, 443, 22, 119, 8080, 3128};
  const std::uint16_t port = kPorts[data[1] % std::size(kPorts)];
  const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t cut = stream.empty() ? 0 : data[0] % (stream.size() + 1);
  const Seen whole = Read({stream}, port);
  const Seen split = Read({stream.substr(0, cut), stream.substr(cut)}, port);
  // A unit still held at the end of the bytes is the same either way; so is all the rest.
  fuzz::Check(whole == split, "the split of the writes changes nothing");
  return 0;
}
