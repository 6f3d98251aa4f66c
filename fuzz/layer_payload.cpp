// The copy-data payloads a layer sends: the text form (split into process id and request, then
// the filterable test), the 304-byte connection record (read, written back, and turned into the
// key that connection rules match), and the window's reading of both forms.
#include <cstring>

#include "control/core/layer_request.h"
#include "control/service/custom_rule.h"
#include "fuzz/fuzz_check.h"
#include "protocol/connection_record.h"
#include "protocol/event_name.h"
#include "protocol/layer_message.h"
#include "protocol/text_form.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using protocol::ConnectionRecord;
  const char* bytes = reinterpret_cast<const char*>(data);
  // An empty input passes a null pointer with size zero, so Split and ReadLayerMessage are also
  // run on no buffer at all.
  const protocol::TextForm form = protocol::TextForm::Split(size ? bytes : nullptr, size);
  const std::string whole = ConnectionRecord::FieldText(bytes, size);
  // With a blank the process id and the request join back around it: "12 GET /\0x" gives whole "12
  // GET /", pid_text "12" and text "GET /". Without a blank the whole text is the request.
  const bool has_blank = whole.find(' ') != std::string::npos;
  fuzz::Check((has_blank ? form.pid_text + " " + form.text : form.text) == whole,
              "the split keeps every byte before the first NUL");
  fuzz::Check(form.pid_text.find(' ') == std::string::npos, "the process id ends at the first blank");
  control::IsFilterableRequest(form.text);

  // The same 7 goes into the message and into the expected event name, so the check ties the
  // window's reading to Split.
  const auto text_message =
      protocol::ReadLayerMessage({7, static_cast<framework::DWORD>(size), size ? data : nullptr});
  fuzz::Check(text_message && text_message->event_name == protocol::EventName(form.pid_text, 7) &&
                  text_message->text == form.text,
              "the window reads the text form as it is split");
  const auto record_message = protocol::ReadLayerMessage({0, static_cast<framework::DWORD>(size), data});
  // Any shorter payload under tag 0 must be refused rather than read past its end.
  fuzz::Check(record_message.has_value() == (size >= ConnectionRecord::kSize),
              "a record form is read exactly when it holds a whole record");

  if (size >= ConnectionRecord::kSize) {
    // Only the first kSize bytes are read and compared; bytes after them play no part.
    const ConnectionRecord record = ConnectionRecord::FromBytes(data);
    const auto written = record.ToBytes();
    fuzz::Check(std::memcmp(written.data(), data, ConnectionRecord::kSize) == 0,
                "a record reads and writes back the same bytes");
    fuzz::Check(record.ProgramPath().size() <= ConnectionRecord::kProgramPathSize &&
                    record.Address().size() <= ConnectionRecord::kAddressSize,
                "record texts stay within their fields");
    // Run only for its own checks; the key's value is not tested here.
    control::ConnectionKey::From(record.Address(), record.port, record.ProgramPath());
  }
  return 0;
}
