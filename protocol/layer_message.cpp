/*
 * Turns a received WM_COPYDATA into a LayerMessage. A non-zero dwData selects the text form, whose
 * process-id text is split off and read leniently; a zero dwData selects the fixed-size connection
 * record. Both forms name the request's event from the process id and the request number.
 */
#include "protocol/layer_message.h"

#include <utility>

#include "platform/lenient_number.h"
#include "protocol/event_name.h"
#include "protocol/text_form.h"

namespace protocol {

std::optional<LayerMessage> ReadLayerMessage(const framework::COPYDATASTRUCT& data) {
  LayerMessage message;
  if (data.dwData != 0) {
    TextForm form = TextForm::Split(static_cast<const char*>(data.lpData), data.cbData);
    message.process_id = platform::AtoiLike(form.pid_text);
    // The event is named from the process-id text as received, not from the parsed number; dwData
    // serves as the request number.
    message.event_name = EventName(form.pid_text, static_cast<std::int32_t>(data.dwData));
    message.text = std::move(form.text);
    return message;
  }
  // The layer always sends the whole record; a shorter payload cannot be read safely.
  if (data.lpData == nullptr || data.cbData < ConnectionRecord::kSize) return std::nullopt;
  const ConnectionRecord record = ConnectionRecord::FromBytes(static_cast<const unsigned char*>(data.lpData));
  message.process_id = static_cast<std::int32_t>(record.processId);
  message.event_name = EventName(message.process_id, record.requestNumber);
  message.record = record;
  return message;
}

}  // namespace protocol
