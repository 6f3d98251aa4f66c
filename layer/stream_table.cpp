/*
 * Maps descriptor numbers to the sockets they refer to, and each judged socket to the one Stream
 * all its descriptors share. A fixed array of atomic slots holds the last-seen inode and kind of
 * each low descriptor for lock-free checks, while a locked map covers higher numbers. A map keyed
 * by inode holds each judged socket's Stream and its known descriptors. ForWrite compares the slot
 * with fstat on every write, so a reused number is examined afresh, and it discovers connected TCP
 * sockets at their first write. Add, Duplicated and Closed keep slots and entries in step, and
 * dropping a socket's last descriptor calls its stream's Closed.
 */
#include "layer/stream_table.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "layer/layer_process.h"
#include "layer/real_calls.h"
#include "layer/socket_options.h"

namespace layer {
namespace {

// Descriptors below this use the lock-free slot array; higher ones go through high_slots under
// `mutex`.
constexpr int kSlots = 1 << 16;
// Once the entries map holds this many sockets, each Attach first sweeps out those whose
// descriptors were all closed unseen, so the map stays bounded.
constexpr std::size_t kSweepAt = 1024;
constexpr std::uint16_t kQuicPort = 443;

// kIgnored: not judged; kJudged: the socket has an entry in `entries`; kQuic: a UDP socket to
// kQuicPort whose writes fail with ECONNREFUSED.
enum SlotKind : std::uint8_t { kEmpty, kIgnored, kJudged, kQuic };

// What the layer knows of a descriptor number: the socket it was (inode) and what that is.
struct Slot {
  std::atomic<ino_t> inode{0};
  std::atomic<std::uint8_t> kind{kEmpty};
};

// One judged socket: its stream and every descriptor number known to refer to it; the entry is
// erased once that list empties.
struct Entry {
  std::shared_ptr<Stream> stream;
  std::vector<int> fds;
};

std::array<Slot, kSlots> slots;
std::mutex mutex;
// Under `mutex`; never destroyed (descriptors are closed in exit handlers too).
std::unordered_map<ino_t, Entry>* entries = new std::unordered_map<ino_t, Entry>;
// Records for descriptors at or above kSlots, by number; a missing key reads as kEmpty.
std::unordered_map<int, std::pair<ino_t, std::uint8_t>>* high_slots = new std::unordered_map<int, std::pair<ino_t, std::uint8_t>>;

// The new kind is stored with release after the inode, so a reader that acquires the new kind also
// sees the new inode.
void Remember(int fd, ino_t inode, std::uint8_t kind) {
  if (fd < 0) return;
  if (fd < kSlots) {
    slots[static_cast<std::size_t>(fd)].kind.store(kEmpty, std::memory_order_relaxed);
    slots[static_cast<std::size_t>(fd)].inode.store(inode, std::memory_order_relaxed);
    slots[static_cast<std::size_t>(fd)].kind.store(kind, std::memory_order_release);
    return;
  }
  // Above kSlots, kEmpty removes the number from high_slots instead of storing a record.
  std::lock_guard lock(mutex);
  if (kind == kEmpty) {
    high_slots->erase(fd);
  } else {
    (*high_slots)[fd] = {inode, kind};
  }
}

// Gives (0, kEmpty) for negative or unknown numbers; low numbers take no lock.
std::pair<ino_t, std::uint8_t> Recall(int fd) {
  if (fd < 0) return {0, kEmpty};
  if (fd < kSlots) {
    const Slot& slot = slots[static_cast<std::size_t>(fd)];
    std::uint8_t kind = slot.kind.load(std::memory_order_acquire);
    return {slot.inode.load(std::memory_order_relaxed), kind};
  }
  std::lock_guard lock(mutex);
  auto it = high_slots->find(fd);
  return it == high_slots->end() ? std::pair<ino_t, std::uint8_t>{0, kEmpty} : it->second;
}

// Drops `fd` from the entry of `inode` (under `mutex`); the stream learns when it was the last.
void DropFd(ino_t inode, int fd) {
  auto it = entries->find(inode);
  if (it == entries->end()) return;
  std::erase(it->second.fds, fd);
  if (!it->second.fds.empty()) return;
  // Called with the table's `mutex` held.
  it->second.stream->Closed();
  entries->erase(it);
}

// Forgets the streams none of whose known descriptors is still theirs (closed behind the layer's
// back, say by fclose); under `mutex`.
void Sweep() {
  // A descriptor stays only while fstat still succeeds on it and shows the entry's inode, so a
  // number closed and reused for another file is dropped.
  for (auto it = entries->begin(); it != entries->end();) {
    std::erase_if(it->second.fds, [&](int fd) {
      struct stat st {};
      return fstat(fd, &st) != 0 || st.st_ino != it->first;
    });
    if (it->second.fds.empty()) {
      it->second.stream->Closed();
      it = entries->erase(it);
    } else {
      ++it;
    }
  }
}

// If the inode's entry holds a different stream, it is replaced with an empty descriptor list;
// adding the same fd again keeps one copy.
void Attach(int fd, ino_t inode, std::shared_ptr<Stream> stream) {
  std::lock_guard lock(mutex);
  if (entries->size() >= kSweepAt) Sweep();
  Entry& entry = (*entries)[inode];
  if (entry.stream != stream) entry = {std::move(stream), {}};
  if (std::find(entry.fds.begin(), entry.fds.end(), fd) == entry.fds.end()) entry.fds.push_back(fd);
}

// The ephemeral port range: a socket whose local port lies outside it was accepted, not connected.
std::pair<int, int> EphemeralPorts() {
  // Read once; if the file cannot be opened, the defaults stay.
  static const std::pair<int, int> range = [] {
    std::pair<int, int> read{32768, 60999};
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> read.first >> read.second;
    return read;
  }();
  return range;
}

// With the default range, a local port of 40000 counts as connected by the program, while 8080
// (the port of a listener whose accepted socket this is) does not; a failing getsockname also
// gives false.
bool ConnectedByProgram(int fd) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return false;
  int port = local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  auto [low, high] = EphemeralPorts();
  return port >= low && port <= high;
}

// The child takes a locked copy of `mutex`, replaces both maps with fresh ones and marks every
// slot empty, then releases it.
void RegisterForkHandlers() {
  pthread_atfork([] { mutex.lock(); }, [] { mutex.unlock(); },
                 [] {
                   // The child's streams are its own to discover; the parent's, with their
                   // threads and locks, are left behind (never destroyed).
                   entries = new std::unordered_map<ino_t, Entry>;
                   high_slots = new std::unordered_map<int, std::pair<ino_t, std::uint8_t>>;
                   for (Slot& slot : slots) slot.kind.store(kEmpty, std::memory_order_relaxed);
                   mutex.unlock();
                 });
}

}  // namespace

// The fork handlers are registered once, at the first use of the table.
StreamTable& StreamTable::Instance() {
  static StreamTable table;
  static std::once_flag registered;
  std::call_once(registered, RegisterForkHandlers);
  return table;
}

// Closed(fd) first drops fd from whatever socket it was last seen as; then an earlier entry for
// the same inode is erased and its descriptors' slots emptied, so the new stream starts with fd
// alone.
void StreamTable::Add(int fd, std::shared_ptr<Stream> stream) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return;
  Closed(fd);
  {
    std::lock_guard lock(mutex);
    auto it = entries->find(st.st_ino);
    if (it != entries->end()) {
      for (int other : it->second.fds) Remember(other, 0, kEmpty);
      entries->erase(it);
    }
  }
  Attach(fd, st.st_ino, std::move(stream));
  Remember(fd, st.st_ino, kJudged);
}

StreamTable::Kind StreamTable::ForWrite(int fd, bool nonblocking, std::shared_ptr<Stream>& stream) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return Kind::kNotJudged;
  auto [inode, kind] = Recall(fd);
  // A slot that matches the socket's current inode answers without the lock.
  if (inode == st.st_ino && kind == kIgnored) return Kind::kNotJudged;
  if (inode == st.st_ino && kind == kQuic) return Kind::kQuic;
  {
    std::lock_guard lock(mutex);
    auto it = entries->find(st.st_ino);
    if (it != entries->end()) {
      stream = it->second.stream;
      // fd reached this judged socket unseen (a reused number, or a duplicate the table missed):
      // it leaves its old entry and joins this one.
      if (inode != st.st_ino) {
        if (inode != 0) DropFd(inode, fd);
        it->second.fds.push_back(fd);
      }
    }
  }
  if (stream) {
    Remember(fd, st.st_ino, kJudged);
    return Kind::kStream;
  }
  // The number last belonged to another judged socket and no longer does.
  if (inode != 0 && inode != st.st_ino) {
    std::lock_guard lock(mutex);
    DropFd(inode, fd);
  }
  // A socket met for the first time.
  const int type = SocketOption(fd, SO_TYPE);
  const int domain = SocketOption(fd, SO_DOMAIN);
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  const bool internet = domain == AF_INET || domain == AF_INET6;
  const bool connected = internet && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
  // Sockets that are not Internet sockets, not connected, or met while Installed() is false are
  // marked ignored, so later writes stop at the slot check.
  if (!connected || !Installed()) {
    Remember(fd, st.st_ino, kIgnored);
    return Kind::kNotJudged;
  }
  bool ipv4 = false;
  const Destination destination = DestinationOf(reinterpret_cast<sockaddr*>(&peer), ipv4);
  if (type == SOCK_DGRAM && destination.port == kQuicPort) {
    Remember(fd, st.st_ino, kQuic);
    return Kind::kQuic;
  }
  // Only TCP streams the program connected itself are judged; accepted sockets fail
  // ConnectedByProgram.
  if (type != SOCK_STREAM || !CarriesTcp(fd) || !ConnectedByProgram(fd)) {
    Remember(fd, st.st_ino, kIgnored);
    return Kind::kNotJudged;
  }
  DebugLine("a socket connected behind the layer: " + destination.host + ":" + std::to_string(destination.port));
  StreamStart start{destination, IsLoopback(reinterpret_cast<sockaddr*>(&peer)), std::nullopt};
  bool refused = false;
  // The connection is asked about only for IPv4 addresses, including IPv4-mapped ones: an answered
  // kBlock marks the stream refused, and an unanswered question goes with the stream to be
  // finished later.
  if (ipv4) {
    Asking asking = Asking::AboutConnection(destination.host, destination.port, nonblocking);
    if (!asking.Answered()) {
      start.connection = std::move(asking);
    } else {
      refused = asking.answer() == Answer::kBlock;
    }
  }
  // Read before `start` is moved into the new Stream.
  const bool open_question = start.connection.has_value();
  stream = std::make_shared<Stream>(std::move(start), BytesWritten(fd));
  Attach(fd, st.st_ino, stream);
  Remember(fd, st.st_ino, kJudged);
  if (open_question) stream->FinishConnectionLater(fd);
  if (refused) stream->Refuse(fd);
  return Kind::kStream;
}

bool StreamTable::MayBeJudged(int fd) const { return Recall(fd).second == kJudged; }

bool StreamTable::KnownNotJudged(int fd) const { return Recall(fd).second == kIgnored; }

// While no stream is ending, AnyEnding's single load returns null for every descriptor; only
// otherwise are the slot and map consulted.
std::shared_ptr<Stream> StreamTable::Ending(int fd) {
  if (!Stream::AnyEnding()) return nullptr;
  auto [inode, kind] = Recall(fd);
  if (kind != kJudged) return nullptr;
  std::lock_guard lock(mutex);
  auto it = entries->find(inode);
  if (it == entries->end() || !it->second.stream->Ending()) return nullptr;
  return it->second.stream;
}

// Marks the socket ignored, so ForWrite returns kNotJudged without calling getpeername.
void StreamTable::Accepted(int fd) {
  struct stat st {};
  if (fstat(fd, &st) == 0) Remember(fd, st.st_ino, kIgnored);
}

// `to` first leaves whatever it was, then takes `from`'s record only if fstat shows the same
// inode; for example, dup2(5, 9) with 5 judged adds 9 to the entry's list and marks slot 9 judged.
void StreamTable::Duplicated(int from, int to) {
  if (from == to) return;
  Closed(to);
  auto [inode, kind] = Recall(from);
  struct stat st {};
  if (kind == kEmpty || fstat(to, &st) != 0 || st.st_ino != inode) return;
  if (kind == kJudged) {
    std::lock_guard lock(mutex);
    auto it = entries->find(inode);
    if (it == entries->end()) return;
    it->second.fds.push_back(to);
  }
  Remember(to, inode, kind);
}

void StreamTable::Closed(int fd) {
  auto [inode, kind] = Recall(fd);
  if (kind == kEmpty) return;
  Remember(fd, 0, kEmpty);
  // Only judged descriptors take the lock.
  if (kind != kJudged) return;
  std::lock_guard lock(mutex);
  DropFd(inode, fd);
}

bool IsLoopback(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    // Compares the top byte of the host-order address, so any 127.x.y.z counts; for IPv6, byte 12
    // is the first byte of the mapped IPv4 address.
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr) && v6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

// Non-AF_INET addresses are read as sockaddr_in6; for example, ::1 port 80 gives "[::1]", 80 and
// ipv4 false, and ipv4 is true only when inet_ntop succeeds.
Destination DestinationOf(const sockaddr* address, bool& ipv4) {
  char text[INET6_ADDRSTRLEN] = {};
  ipv4 = false;
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    ipv4 = inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) != nullptr;
    return {text, ntohs(v4->sin_port)};
  }
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
  if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
    in_addr mapped{};
    std::memcpy(&mapped, &v6->sin6_addr.s6_addr[12], sizeof mapped);
    ipv4 = inet_ntop(AF_INET, &mapped, text, sizeof text) != nullptr;
    return {text, ntohs(v6->sin6_port)};
  }
  inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
  return {"[" + std::string(text) + "]", ntohs(v6->sin6_port)};
}

}  // namespace layer
