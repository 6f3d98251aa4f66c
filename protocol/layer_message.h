#pragma once
// The window's reading of a layer request (a WM_COPYDATA it received), by the same rules the
// client writes it with: the text form split at its first blank, the record form read from its
// 304 bytes, and the name of the request's event.
//
// The payload is untrusted: it is read only within its size, and a record-form payload shorter
// than a record is not read at all. Pure; thread-safe.
#include <cstdint>
#include <optional>
#include <string>

#include "framework/core/message.h"
#include "protocol/connection_record.h"

namespace protocol {

struct LayerMessage {
  // The sender's process id: the text form's process-id text read like atoi, or the record's.
  std::int32_t process_id = 0;
  std::string text;                        // text form: the request text after the process id
  std::optional<ConnectionRecord> record;  // record form
  std::string event_name;                  // the request's event, where its verdict is stored
};

// Text form when dwData is not 0, record form when it is. Nothing for a record form whose
// payload is shorter than a record (or missing).
std::optional<LayerMessage> ReadLayerMessage(const framework::COPYDATASTRUCT& data);

}  // namespace protocol
