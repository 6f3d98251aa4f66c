/*
 * Checks the wire formats that carry a connection request. ConnectionRecord is a fixed 304-byte
 * little-endian record: a 260-byte program path, a 32-byte address, then port, process id and
 * request number. TextForm is the "pid-text request-text" payload, split at its first blank.
 * EventName and VerdictQueryKey both build the "Layer->SSEvent->pid->number" name, so the name the
 * layer waits on and the name the query looks up can be compared. ReadLayerMessage takes a
 * copy-data block and accepts either form, using the same naming rule for both.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <optional>
#include <string>

#include "protocol/connection_record.h"
#include "protocol/event_name.h"
#include "protocol/layer_message.h"
#include "protocol/text_form.h"

namespace {

using protocol::ConnectionRecord;

// The field offsets follow from the sizes: path at bytes 0–259, address at 260–291, port from 292,
// process id at 296–299, request number at 300–303.
TEST(ConnectionRecordTest, LittleEndianLayout) {
  ConnectionRecord record;
  std::strcpy(record.programPath.data(), "C:\\bin\\chat.exe");
  std::strcpy(record.address.data(), "10.20.30.40");
  record.port = 0x1A0B;
  record.processId = 0x01020304;
  record.requestNumber = -2;
  auto bytes = record.ToBytes();
  ASSERT_EQ(bytes.size(), 304u);
  // The port 0x1A0B is stored low byte first: 0x0B, then 0x1A.
  EXPECT_EQ(bytes[292], 0x0B);
  EXPECT_EQ(bytes[293], 0x1A);
  EXPECT_EQ(bytes[296], 0x04);
  EXPECT_EQ(bytes[299], 0x01);
  // -2 as a 32-bit two's-complement number is FE FF FF FF in little-endian order, so byte 300 is
  // 0xFE and byte 303 is 0xFF.
  EXPECT_EQ(bytes[300], 0xFE);
  EXPECT_EQ(bytes[303], 0xFF);
  ConnectionRecord back = ConnectionRecord::FromBytes(bytes.data());
  EXPECT_EQ(back.ProgramPath(), "C:\\bin\\chat.exe");
  EXPECT_EQ(back.Address(), "10.20.30.40");
  EXPECT_EQ(back.port, 0x1A0B);
  EXPECT_EQ(back.processId, 0x01020304u);
  EXPECT_EQ(back.requestNumber, -2);
}

// With no NUL byte anywhere, each text is cut at its field width (260 and 32), so the path never
// runs on into the address.
TEST(ConnectionRecordTest, TextFieldsWithoutTerminatorEndAtTheirSize) {
  std::array<unsigned char, ConnectionRecord::kSize> bytes;
  bytes.fill('7');  // no NUL anywhere
  ConnectionRecord record = ConnectionRecord::FromBytes(bytes.data());
  EXPECT_EQ(record.ProgramPath(), std::string(260, '7'));
  EXPECT_EQ(record.Address(), std::string(32, '7'));
}

// Make keeps one byte of each field for the terminator. 300 'p's become 259 with a NUL at byte
// 259, and 40 'a's become 31 with a NUL at 260 + 31 = 291.
TEST(ConnectionRecordTest, MakeCutsTextsToTheirFieldsKeepingTheTerminator) {
  const ConnectionRecord record = ConnectionRecord::Make(std::string(300, 'p'), std::string(40, 'a'), 8080, 77, -3);
  EXPECT_EQ(record.ProgramPath(), std::string(259, 'p'));
  EXPECT_EQ(record.Address(), std::string(31, 'a'));
  const auto bytes = record.ToBytes();
  EXPECT_EQ(bytes[259], 0);
  EXPECT_EQ(bytes[291], 0);
  const ConnectionRecord back = ConnectionRecord::FromBytes(bytes.data());
  EXPECT_EQ(back.port, 8080);
  EXPECT_EQ(back.processId, 77u);
  EXPECT_EQ(back.requestNumber, -3);
}

TEST(TextFormTest, SplitsAtTheFirstBlankAndStopsAtTheFirstNul) {
  struct Case {
    std::string payload;
    std::string pid_text;
    std::string text;
  };
  // Any text before the first blank is the pid text, even when it is empty. A NUL byte ends the
  // payload even though the stated size is longer.
  const Case cases[] = {
      {"1234 GET / HTTP/1.1", "1234", "GET / HTTP/1.1"},
      {"GROUP", "", "GROUP"},                   // no blank: all request text
      {" GET /", "", "GET /"},                  // an empty process-id text
      {"12 a b", "12", "a b"},                  // only the first blank splits
      {std::string("7 GET\0 hidden", 13), "7", "GET"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    const protocol::TextForm form = protocol::TextForm::Split(c.payload.data(), c.payload.size());
    EXPECT_EQ(form.pid_text, c.pid_text) << c.payload;
    EXPECT_EQ(form.text, c.text) << c.payload;
  }
  // A null buffer with a nonzero size gives empty parts instead of being read.
  EXPECT_EQ(protocol::TextForm::Split(nullptr, 5).text, "");
}

TEST(TextFormTest, ThePayloadSplitsBackIntoItsParts) {
  const protocol::TextForm sent{"4321", "GET /a b HTTP/1.1\r\nHost: x.test\r\n\r\n"};
  // Payload joins the parts with one blank. Because Split cuts only at the first blank, blanks
  // inside the request text survive the round trip, as long as the pid text has none.
  const std::string payload = sent.Payload();
  EXPECT_EQ(payload, "4321 GET /a b HTTP/1.1\r\nHost: x.test\r\n\r\n");
  const protocol::TextForm read = protocol::TextForm::Split(payload.data(), payload.size());
  EXPECT_EQ(read.pid_text, sent.pid_text);
  EXPECT_EQ(read.text, sent.text);
}

TEST(EventNameTest, EveryFormNamesItsEventByOneRule) {
  EXPECT_EQ(protocol::EventName("1234", 7), "Layer->SSEvent->1234->7");
  // The text form keeps the pid text exactly as written, so "0123" keeps its leading zero.
  EXPECT_EQ(protocol::EventName("0123", -1), "Layer->SSEvent->0123->-1");  // the text as written
  EXPECT_EQ(protocol::EventName("", 7), "Layer->SSEvent->->7");
  EXPECT_EQ(protocol::EventName(1234, 7), "Layer->SSEvent->1234->7");
  EXPECT_EQ(protocol::EventName(-1, INT_MIN), "Layer->SSEvent->-1->-2147483648");
  // The query reads both parameters as signed 32-bit numbers, as the record form names them.
  EXPECT_EQ(protocol::VerdictQueryKey(1234, 7), "Layer->SSEvent->1234->7");
  // 0xFFFFFFFF read as a signed 32-bit number is -1, so the key matches the record form's name for
  // process id -1.
  EXPECT_EQ(protocol::VerdictQueryKey(0xFFFFFFFFu, -2), "Layer->SSEvent->-1->-2");
  EXPECT_EQ(protocol::VerdictQueryKey(0xFFFFFFFFu, -2),
            protocol::EventName(static_cast<std::int32_t>(0xFFFFFFFFu), -2));
}

// The block holds bytes.data(), so `bytes` must outlive every use of the returned struct.
framework::COPYDATASTRUCT CopyData(framework::ULONG_PTR dw_data, const std::string& bytes) {
  return {dw_data, static_cast<framework::DWORD>(bytes.size()), bytes.data()};
}

TEST(ReadLayerMessageTest, TextForm) {
  struct Case {
    std::string payload;
    framework::ULONG_PTR number;
    std::int32_t process_id;
    std::string text;
    std::string event_name;
  };
  // The process id is read like atoi ("+12" gives 12, and no blank gives 0), while the event name
  // uses the pid text as written. The copy-data number becomes a signed request number.
  const Case cases[] = {
      {"1234 GET /a HTTP/1.1", 7, 1234, "GET /a HTTP/1.1", "Layer->SSEvent->1234->7"},
      {"+12 GROUP x", 3, 12, "GROUP x", "Layer->SSEvent->+12->3"},  // read like atoi, named as written
      {"GROUP\talt.test", 3, 0, "GROUP\talt.test", "Layer->SSEvent->->3"},  // no blank
      {"5 x", 0xFFFFFFFF, 5, "x", "Layer->SSEvent->5->-1"},          // the number as a signed one
  };
  for (const Case& c : cases) {
    const std::optional<protocol::LayerMessage> message = protocol::ReadLayerMessage(CopyData(c.number, c.payload));
    ASSERT_TRUE(message.has_value()) << c.payload;
    EXPECT_EQ(message->process_id, c.process_id) << c.payload;
    EXPECT_EQ(message->text, c.text) << c.payload;
    EXPECT_EQ(message->event_name, c.event_name) << c.payload;
    EXPECT_FALSE(message->record.has_value()) << c.payload;
  }
}

// A record needs at least kSize bytes, and extra bytes are ignored. The name takes its process id
// (0xFFFFFFFE read as -2) and its request number (9) from the record itself, not from the
// copy-data number, which is 0 here.
TEST(ReadLayerMessageTest, RecordFormIsReadOnlyWhole) {
  const auto bytes = ConnectionRecord::Make("/usr/bin/curl", "10.0.0.1", 443, 0xFFFFFFFEu, 9).ToBytes();
  const std::string whole(bytes.begin(), bytes.end());
  const std::optional<protocol::LayerMessage> message = protocol::ReadLayerMessage(CopyData(0, whole + "tail"));
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->process_id, -2);
  EXPECT_EQ(message->event_name, "Layer->SSEvent->-2->9");
  ASSERT_TRUE(message->record.has_value());
  EXPECT_EQ(message->record->ProgramPath(), "/usr/bin/curl");
  EXPECT_EQ(message->record->Address(), "10.0.0.1");
  EXPECT_EQ(message->record->port, 443);

  // One byte short yields no message at all, not a text-form reading of the same bytes.
  EXPECT_FALSE(protocol::ReadLayerMessage(CopyData(0, whole.substr(0, ConnectionRecord::kSize - 1))));
  EXPECT_FALSE(protocol::ReadLayerMessage(CopyData(0, "")));
  // A block that claims 304 bytes but has no data pointer is rejected.
  EXPECT_FALSE(protocol::ReadLayerMessage(framework::COPYDATASTRUCT{0, 304, nullptr}));
}

}  // namespace
