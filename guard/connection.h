#pragma once
// One redirected connection: the socket of a filtered user's program (the client) and the guard's
// own connection to where the program was going (the server), run by the guard's loop.
//
//   - An IPv4 destination is asked about first in record form, as the layer asks at connect: a
//     block resets the client (its connect had opened already); otherwise the guard connects.
//     IPv6 destinations, which the record cannot carry, are connected at once.
//   - Client to server: the client's bytes are read with the layer's own reader
//     (web/request_reader.h: every request of a kept-alive stream, a CONNECT and then its tunnel,
//     a ClientHello, by the destination what names no host) and each unit it asks about is held
//     until its question is answered; allowed, it goes, and bodies and the rest of streams no
//     longer read move with splice. A blocked web request, or a head the reader refuses, gets the
//     layer's 403 answer: at once when nothing went to the server yet, else after the server has
//     finished answering the requests that went before it (its writing is ended for it). A blocked
//     ClientHello, news line or other stream is reset. With no control program to answer, web
//     requests get the "not running" answer and the rest is reset: the guard fails closed.
//   - Server to client: spliced as it comes.
//   - Half-closes are passed on: when one side ends its writing and everything it sent that may go
//     has gone, the other side's writing is ended (shutdown(SHUT_WR)); the connection ends when both
//     directions have. Errors reset both sockets.
//
// Runs on the loop's thread only.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "guard/control_questions.h"
#include "guard/destination.h"
#include "guard/splice_pipe.h"
#include "platform/unique_fd.h"
#include "web/block_answer.h"
#include "web/request_reader.h"

namespace guard {

class Connection {
 public:
  enum Side : std::uint64_t { kClient = 0, kServer = 1 };

  // The loop's tag of `side` of connection `id` in its epoll set, and back.
  static std::uint64_t Tag(std::uint64_t id, Side side) { return id << 1 | side; }
  static std::uint64_t IdOf(std::uint64_t tag) { return tag >> 1; }
  static Side SideOf(std::uint64_t tag) { return static_cast<Side>(tag & 1); }

  // `client`: the accepted socket, non-blocking.
  Connection(std::uint64_t id, platform::UniqueFd client, uid_t user, Address destination, int epoll_fd,
             Questions& questions);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Start();
  void OnEvent(Side side, std::uint32_t events);
  void OnAnswer(Verdict verdict);
  // Done with: the loop frees it (its sockets close).
  bool finished() const { return finished_; }

 private:
  enum class Asked { kNothing, kConnection, kRequest };
  enum class ServerState { kNone, kConnecting, kConnected, kClosed };

  void Connect();
  void Pump();
  bool PumpUp();
  bool PumpDown();
  bool PumpAnswer();
  bool Advance();
  void LetThrough(std::uint64_t up_to);
  bool Discard();
  bool Splicing() const { return pending_.empty() && reader_.PassAhead() > 0; }
  // `page`: the stopped unit is a web request, answered with a page; anything else is reset.
  void Stop(web::BlockReason reason, bool page);
  void StartAnswer(web::BlockReason reason);
  void Fail();
  void Finish();
  void UpdateInterest();
  void Watch(int fd, Side side, std::uint32_t wanted, std::uint32_t& current);

  const std::uint64_t id_;
  platform::UniqueFd client_;
  platform::UniqueFd server_;
  const uid_t user_;
  const Address destination_;
  const int epoll_fd_;
  Questions& questions_;
  web::RequestReader reader_;  // has read the client's bytes up to its position()

  Asked asked_ = Asked::kNothing;
  ServerState server_state_ = ServerState::kNone;
  std::uint32_t client_events_ = 0;
  std::uint32_t server_events_ = 0;

  // Client to server.
  std::string pending_;             // read from the client, not yet let through
  std::uint64_t pending_start_ = 0;  // its first byte's offset in the client's stream
  std::string outgoing_;             // let through, not yet written to the server
  SplicePipe up_;
  bool waiting_for_more_ = false;  // `pending_` holds the start of a unit and no more
  std::uint64_t judged_end_ = 0;   // the asked unit's end in the client's stream
  bool judged_web_ = false;        // the asked unit is a web request
  bool forwarded_any_ = false;
  bool client_ended_ = false;
  bool server_write_shut_ = false;

  // Server to client.
  SplicePipe down_;
  bool server_ended_ = false;
  bool client_write_shut_ = false;

  // A stopped web request: its answer, once the server has answered what went before it.
  bool stopped_ = false;
  std::optional<web::BlockReason> answer_after_server_;
  std::string answer_;
  bool answering_ = false;

  bool finished_ = false;
};

}  // namespace guard
