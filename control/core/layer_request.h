#pragma once
// One request of the layer as the control program accepted it, and the test of which request texts
// the control program takes at all.
//
// Ownership: AcceptLayerMessage (main thread) creates a LayerRequest and hands it, with everything
// it owns, to the verdict worker thread, which frees it when it ends. The worker never touches the
// window object: the copies below are all it needs, plus the window handle for override timers.
#include <cstdint>
#include <memory>
#include <string>

#include "framework/core/message.h"
#include "protocol/connection_record.h"

namespace control {

// True when the text holds a "GET" line and a "Host:" header, or starts with a "GROUP" line.
// A search the regular-expression engine abandons makes the text not filterable.
bool IsFilterableRequest(const std::string& text);

inline constexpr int kTextRequest = 1;
inline constexpr int kConnectionRequest = 0;

struct LayerRequest {
  std::unique_ptr<protocol::ConnectionRecord> record;  // null for a text request
  std::string text;                  // request text after the process-id prefix
  std::int32_t kind = kTextRequest;  // kTextRequest or kConnectionRequest
  std::int32_t cancelled = 0;        // 1: the user cancelled the login dialog
  std::string eventName;             // the layer's event for this request
  std::int32_t showBlocked = 1;      // copy of the window's setting at acceptance
  framework::HWND window = 0;        // the state server window (owns override timers)
  std::string userName;
  std::string groupName;
  std::string dataFolder;
  std::string guid;
};

}  // namespace control
