#include "platform/object_table.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/liveness_mark.h"
#include "platform/machine_root.h"
#include "platform/object_step_hook.h"

namespace platform {

namespace internal {
std::atomic<ObjectStepHook> object_step_hook{nullptr};
}

void SetObjectStepHookForTest(ObjectStepHook hook) { internal::object_step_hook.store(hook); }

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMagic = 0x3154424f37510a00;  // "\0\nQ7OBT1" in memory order
constexpr std::uint32_t kLayoutVersion = 1;
constexpr std::uint32_t kBuckets = 2048;
constexpr std::uint32_t kBucketSlots = 8;
constexpr std::uint32_t kSlots = kBuckets * kBucketSlots;
constexpr std::uint32_t kProcesses = 4095;  // a ticket keeps 12 bits for the entry
constexpr std::uint32_t kHolders = 8;
constexpr std::size_t kInlineName = 64;
constexpr std::uint32_t kMaxHandlesPerHolder = 0xFFFF;
// Attempts of one operation that keeps meeting changes made by others at the same moment.
constexpr int kMaxAttempts = 1000;
// How long a create waits for another creator filling in a slot of the same buckets.
constexpr auto kClaimWait = std::chrono::seconds(2);

// Slot states: phase in bits 0-1, generation in bits 2-31, and in bits 32-63 the name's tag
// (live, freeing) or the claiming process's ticket (claimed).
enum Phase : std::uint64_t { kFree = 0, kClaimed = 1, kLive = 2, kFreeing = 3 };
constexpr std::uint32_t kGenerationMask = 0x3FFFFFFF;

Phase PhaseOf(std::uint64_t state) { return static_cast<Phase>(state & 3); }
std::uint32_t GenerationOf(std::uint64_t state) { return static_cast<std::uint32_t>(state >> 2) & kGenerationMask; }
std::uint32_t Upper(std::uint64_t state) { return static_cast<std::uint32_t>(state >> 32); }
std::uint64_t MakeState(Phase phase, std::uint32_t generation, std::uint32_t upper) {
  return phase | static_cast<std::uint64_t>(generation & kGenerationMask) << 2 | static_cast<std::uint64_t>(upper) << 32;
}

// Holder entries: ticket in bits 32-63, the low 16 bits of the slot generation in bits 16-31,
// the number of handles in bits 0-15. An entry of another generation is as good as empty.
std::uint64_t MakeHolder(std::uint32_t ticket, std::uint32_t generation, std::uint32_t handles) {
  return static_cast<std::uint64_t>(ticket) << 32 | static_cast<std::uint64_t>(generation & 0xFFFF) << 16 | handles;
}
std::uint32_t HolderTicket(std::uint64_t holder) { return static_cast<std::uint32_t>(holder >> 32); }
std::uint32_t HolderHandles(std::uint64_t holder) { return static_cast<std::uint32_t>(holder & 0xFFFF); }
bool HolderOf(std::uint64_t holder, std::uint32_t generation) {
  return HolderHandles(holder) > 0 && ((holder >> 16) & 0xFFFF) == (generation & 0xFFFF);
}

// Tickets: the process entry's index + 1 in bits 20-31, the low 20 bits of its generation below.
std::uint32_t MakeTicket(std::uint32_t index, std::uint32_t generation) {
  return (index + 1) << 20 | (generation & 0xFFFFF);
}

struct TableHeader {
  std::atomic<std::uint64_t> magic;
  std::uint32_t layout;
  std::uint32_t slots;
  std::uint32_t processes;
  std::uint32_t holders;
};

struct ProcessEntry {
  std::atomic<std::uint32_t> state;  // generation << 1, | 1 once a process took it
  std::uint32_t pid;                 // for a person reading the file; never trusted
  std::atomic<std::uint32_t> publications;
  std::uint32_t reserved;
  LivenessMark mark;
};

struct alignas(64) SlotBody {
  ObjectSignal signal;
  std::uint32_t kind;
  std::uint32_t name_size;
  std::uint64_t hash;
  std::uint64_t hash2;
  std::atomic<std::uint64_t> holders[kHolders];
  char name[kInlineName];
};

}  // namespace

struct ObjectTableLayout {
  alignas(4096) TableHeader header;
  alignas(4096) std::array<ProcessEntry, kProcesses> processes;
  alignas(64) std::array<std::atomic<std::uint64_t>, kSlots> states;
  alignas(64) std::array<SlotBody, kSlots> bodies;
};
static_assert(sizeof(SlotBody) == 192);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free);

struct ObjectTable::Identity {
  std::uint32_t kind;
  std::string_view name;
  std::uint64_t hash;
  std::uint64_t hash2;
  std::uint32_t tag;
  std::array<std::uint32_t, 2 * kBucketSlots> slots;  // the first bucket's, then the second's
};

struct ObjectTable::Found {
  std::uint32_t slot;
  std::uint64_t state;
};

namespace {

std::uint64_t Mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  return h ^ (h >> 33);
}

std::uint64_t HashName(std::uint64_t basis, std::uint32_t kind, std::string_view name) {
  std::uint64_t h = basis ^ kind;
  for (unsigned char c : name) h = (h ^ c) * 0x100000001b3ull;  // FNV-1a
  return Mix(h ^ name.size());
}

std::error_code LastError() { return {errno, std::generic_category()}; }

// The mode of the table in `folder` (see ObjectTablePath); the folder is made when missing.
bool TableMode(const std::filesystem::path& folder, mode_t& mode, std::error_code& error) {
  struct stat st {};
  if ((mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) || stat(folder.c_str(), &st) != 0) {
    error = LastError();
    return false;
  }
  if ((st.st_mode & S_IWGRP) == 0) mode = 0600;
  else mode = st.st_uid == geteuid() ? 0660 : 0666;
  return true;
}

// The lock byte of process entry `index`: the entry's own first byte in the file.
off_t LockOffset(std::uint32_t index) {
  return static_cast<off_t>(offsetof(ObjectTableLayout, processes) + index * sizeof(ProcessEntry));
}

bool ProcessLock(int fd, std::uint32_t index, int command, short type, short* found = nullptr) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = LockOffset(index);
  lock.l_len = 1;
  if (fcntl(fd, command, &lock) != 0) return false;
  if (found) *found = lock.l_type;
  return true;
}

// Waits a little before looking again at something another process is in the middle of.
void Pause(int round) {
  if (round < 16) {
    sched_yield();
  } else {
    std::this_thread::sleep_for(std::chrono::microseconds(std::min(1000, 20 * round)));
  }
}

// A table in a folder that another user owns (the control program's in the service's folder of a
// session, which belongs to the session's user) can be truncated by that user under this process;
// every access to the lost pages would then end it with SIGBUS. A fault inside such a table
// replaces its mapping with zeroed memory of this process's own, so that the process goes on
// against an empty table: its opens find nothing, its sets reach nobody, and the session's user
// has denied only their own session's requests. Any other fault goes to the handler there was.
struct GuardedRange {
  std::atomic<void*> base{nullptr};
  std::atomic<std::size_t> size{0};
};
GuardedRange guarded_ranges[8];
struct sigaction bus_action_before {};

void OnBusFault(int signal, siginfo_t* info, void* context) {
  auto* address = static_cast<char*>(info->si_addr);
  for (auto& range : guarded_ranges) {
    auto* base = static_cast<char*>(range.base.load());
    const std::size_t size = range.size.load();
    if (base && address >= base && address < base + size) {
      mmap(base, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      return;  // the access is made again, on the zeroed pages
    }
  }
  if ((bus_action_before.sa_flags & SA_SIGINFO) != 0 && bus_action_before.sa_sigaction) {
    bus_action_before.sa_sigaction(signal, info, context);
  } else if (bus_action_before.sa_handler != SIG_DFL && bus_action_before.sa_handler != SIG_IGN) {
    bus_action_before.sa_handler(signal);
  } else {
    std::signal(SIGBUS, SIG_DFL);  // the access faults again and ends the process as it would have
  }
}

void GuardAgainstTruncation(void* base, std::size_t size) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_sigaction = OnBusFault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &bus_action_before);
  });
  for (auto& range : guarded_ranges) {
    void* empty = nullptr;
    if (range.base.compare_exchange_strong(empty, base)) {
      range.size.store(size);
      return;
    }
  }
}

}  // namespace

std::filesystem::path ObjectTablePath(const std::filesystem::path& folder) { return folder / "objects.table"; }

// ---------------------------------------------------------------------------------------------
// The tables of this process, one per session folder setting.

namespace {

class TablePlace {
 public:
  static TablePlace& Instance() {
    static auto* place = new TablePlace();
    return *place;
  }

  ObjectTable* Current(ObjectTable* (*open)(std::error_code&), std::error_code& error) {
    std::string setting = RunDirectorySetting();
    std::lock_guard lock(mutex_);
    // Each setting's table is mapped once and kept for good: handles may still use it, and the
    // liveness mark of this process's threads lives in it. A process that asks several sessions
    // in turn (the guard, one thread per question) meets each one's table again.
    if (const auto known = tables_.find(setting); known != tables_.end()) return known->second;
    ObjectTable* table = open(error);
    if (!table) return nullptr;
    tables_.emplace(std::move(setting), table);
    return table;
  }

 private:
  TablePlace() {
    // A child made by fork while another thread held the mutex would never get it.
    pthread_atfork([] { Instance().mutex_.lock(); }, [] { Instance().mutex_.unlock(); },
                   [] { Instance().mutex_.unlock(); });
  }

  std::mutex mutex_;
  std::map<std::string, ObjectTable*> tables_;  // by RunDirectorySetting(), every table mapped
};

}  // namespace

ObjectTable* ObjectTable::ForSession(std::error_code& error) {
  return TablePlace::Instance().Current(
      [](std::error_code& open_error) -> ObjectTable* {
        std::filesystem::path folder;
        try {
          folder = NamedObjectDirectory();
        } catch (const std::exception&) {
          open_error = std::make_error_code(std::errc::io_error);
          return nullptr;
        }
        auto* table = new ObjectTable();
        if (table->Map(folder, open_error)) {
          if (table->Attach()) {
            struct stat st {};
            if (stat(folder.c_str(), &st) != 0 || st.st_uid != geteuid())
              GuardAgainstTruncation(table->layout_, sizeof(ObjectTableLayout));
            return table;
          }
          open_error = std::make_error_code(std::errc::too_many_files_open);
          // Mapped and not attached: nothing of this process is in it yet.
          munmap(table->layout_, sizeof(ObjectTableLayout));
          close(table->fd_);
        }
        delete table;
        return nullptr;
      },
      error);
}

bool ObjectTable::Map(const std::filesystem::path& folder, std::error_code& error) {
  const auto path = ObjectTablePath(folder);
  mode_t mode = 0600;
  if (!TableMode(folder, mode, error)) return false;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) {
    error = LastError();
    return false;
  }
  struct stat st {};
  bool sound = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // Whatever the maker's umask; the mode of a table someone else made is theirs to set.
  if (sound && st.st_uid == geteuid() && (st.st_mode & 0777) != mode) fchmod(fd, mode);
  // A new file is sized by whoever comes first; the others find it so, or size it alike.
  if (sound && st.st_size == 0 && ftruncate(fd, sizeof(ObjectTableLayout)) != 0) sound = false;
  if (sound && fstat(fd, &st) != 0) sound = false;
  if (!sound || static_cast<std::size_t>(st.st_size) != sizeof(ObjectTableLayout)) {
    error = sound ? std::make_error_code(std::errc::invalid_argument) : LastError();
    close(fd);
    return false;
  }
  void* address = mmap(nullptr, sizeof(ObjectTableLayout), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) {
    error = LastError();
    close(fd);
    return false;
  }
  auto* layout = static_cast<ObjectTableLayout*>(address);
  TableHeader& header = layout->header;
  if (header.magic.load() != kMagic) {
    // Zeroes are an empty table; the header only says which layout it is.
    header.layout = kLayoutVersion;
    header.slots = kSlots;
    header.processes = kProcesses;
    header.holders = kHolders;
    std::uint64_t empty = 0;
    header.magic.compare_exchange_strong(empty, kMagic);
  }
  if (header.magic.load() != kMagic || header.layout != kLayoutVersion || header.slots != kSlots ||
      header.processes != kProcesses || header.holders != kHolders) {
    error = std::make_error_code(std::errc::invalid_argument);
    munmap(address, sizeof(ObjectTableLayout));
    close(fd);
    return false;
  }
  folder_ = folder;
  fd_ = fd;
  layout_ = layout;
  return true;
}

bool ObjectTable::Attach() {
  const std::uint32_t start = static_cast<std::uint32_t>(getpid()) * 2654435761u % kProcesses;
  for (std::uint32_t k = 0; k < kProcesses; ++k) {
    const std::uint32_t index = (start + k) % kProcesses;
    ProcessEntry& entry = layout_->processes[index];
    std::uint32_t state = entry.state.load();
    if ((state & 1) != 0 && MarkedAlive(entry.mark)) continue;
    // Whoever gets the lock is the only live user: the entry is free, or its process died.
    if (!ProcessLock(fd_, index, F_OFD_SETLK, F_WRLCK)) continue;
    const std::uint32_t next = (((state >> 1) + 1) << 1) | 1;
    if (!entry.state.compare_exchange_strong(state, next)) {
      ProcessLock(fd_, index, F_OFD_SETLK, F_UNLCK);
      continue;
    }
    entry.pid = static_cast<std::uint32_t>(getpid());
    ArmLivenessMark(entry.mark);
    own_index_ = index;
    own_ticket_ = MakeTicket(index, next >> 1);
    return true;
  }
  return false;
}

// The thread that armed this process's mark may have ended; another arms it again, so that other
// processes keep learning that this one lives without a system call.
void ObjectTable::KeepOwnMarkArmed() {
  LivenessMark& mark = layout_->processes[own_index_].mark;
  if (MarkedAlive(mark)) return;
  static std::mutex rearming;
  std::unique_lock lock(rearming, std::try_to_lock);
  if (lock.owns_lock() && !MarkedAlive(mark)) ArmLivenessMark(mark);
}

bool ObjectTable::Alive(std::uint32_t ticket) const {
  if (ticket == own_ticket_) return true;
  const std::uint32_t number = ticket >> 20;
  if (number == 0 || number > kProcesses) return false;
  const std::uint32_t index = number - 1;
  const ProcessEntry& entry = layout_->processes[index];
  const std::uint32_t state = entry.state.load();
  if ((state & 1) == 0 || ((state >> 1) & 0xFFFFF) != (ticket & 0xFFFFF)) return false;
  if (MarkedAlive(entry.mark)) return true;
  short found = F_UNLCK;
  return ProcessLock(fd_, index, F_OFD_GETLK, F_WRLCK, &found) && found != F_UNLCK;
}

std::uint32_t ObjectTable::Publications(std::uint32_t ticket) const {
  const std::uint32_t number = ticket >> 20;
  if (number == 0 || number > kProcesses) return 0;
  return layout_->processes[number - 1].publications.load();
}

void ObjectTable::AdvanceOwnPublications() { layout_->processes[own_index_].publications.fetch_add(1); }

// ---------------------------------------------------------------------------------------------
// Slots.

std::atomic<std::uint64_t>& ObjectTable::State(std::uint32_t slot) const { return layout_->states[slot]; }

ObjectSignal& ObjectTable::Signal(const Hold& hold) { return layout_->bodies[hold.slot % kSlots].signal; }

bool ObjectTable::Matches(std::uint32_t slot, std::uint64_t state, const Identity& id) const {
  const Phase phase = PhaseOf(state);
  if ((phase != kLive && phase != kFreeing) || Upper(state) != id.tag) return false;
  const SlotBody& body = layout_->bodies[slot];
  if (__atomic_load_n(&body.kind, __ATOMIC_RELAXED) != id.kind ||
      __atomic_load_n(&body.name_size, __ATOMIC_RELAXED) != id.name.size() ||
      __atomic_load_n(&body.hash, __ATOMIC_RELAXED) != id.hash ||
      __atomic_load_n(&body.hash2, __ATOMIC_RELAXED) != id.hash2)
    return false;
  char prefix[kInlineName];
  const std::size_t compared = std::min(id.name.size(), kInlineName);
  for (std::size_t i = 0; i < compared; ++i) prefix[i] = __atomic_load_n(&body.name[i], __ATOMIC_RELAXED);
  if (std::memcmp(prefix, id.name.data(), compared) != 0) return false;
  // The fields were those of this state: the slot was not freed and claimed again meanwhile.
  return State(slot).load() == state;
}

bool ObjectTable::FindLive(const Identity& id, Found& found) const {
  for (std::uint32_t slot : id.slots) {
    const std::uint64_t state = State(slot).load();
    if (Matches(slot, state, id)) {
      found = {slot, state};
      return true;
    }
  }
  return false;
}

bool ObjectTable::HasHolder(std::uint32_t slot, std::uint32_t generation) const {
  for (const auto& holder : layout_->bodies[slot].holders)
    if (HolderOf(holder.load(), generation)) return true;
  return false;
}

bool ObjectTable::HasLiveHolder(std::uint32_t slot, std::uint32_t generation) const {
  // This process's own holds first: they need no look at another process.
  std::uint64_t others[kHolders];
  std::uint32_t count = 0;
  for (const auto& holder : layout_->bodies[slot].holders) {
    const std::uint64_t value = holder.load();
    if (!HolderOf(value, generation)) continue;
    if (HolderTicket(value) == own_ticket_) return true;
    others[count++] = value;
  }
  for (std::uint32_t i = 0; i < count; ++i)
    if (Alive(HolderTicket(others[i]))) return true;
  return false;
}

bool ObjectTable::AddHandle(std::uint32_t slot, std::uint64_t state, std::error_code& error) {
  const std::uint32_t generation = GenerationOf(state);
  auto& holders = layout_->bodies[slot].holders;
  // One more handle on this process's entry, or an empty entry; null when another process changed
  // the entry it tried, or when every entry is taken. Only an empty entry is free: one of another
  // generation may belong to the object that the slot holds now (this process may be the one
  // looking at an object freed meanwhile), and its holder takes it off again.
  auto take = [&]() -> std::atomic<std::uint64_t>* {
    for (auto& holder : holders) {
      std::uint64_t value = holder.load();
      if (!HolderOf(value, generation) || HolderTicket(value) != own_ticket_ ||
          HolderHandles(value) >= kMaxHandlesPerHolder)
        continue;
      ObjectStep();
      return holder.compare_exchange_strong(value, value + 1) ? &holder : nullptr;
    }
    for (auto& holder : holders) {
      std::uint64_t value = holder.load();
      if (value != 0) continue;
      ObjectStep();
      return holder.compare_exchange_strong(value, MakeHolder(own_ticket_, generation, 1)) ? &holder : nullptr;
    }
    return nullptr;
  };
  std::atomic<std::uint64_t>* taken = nullptr;
  bool swept = false;
  for (int attempt = 0; attempt < kMaxAttempts && !taken; ++attempt) {
    taken = take();
    if (taken || !std::all_of(std::begin(holders), std::end(holders),
                              [](const auto& holder) { return holder.load() != 0; }))
      continue;
    // Every entry is taken: those of dead processes (of any generation) are emptied, once; then
    // the object is full.
    if (swept) {
      error = std::make_error_code(std::errc::too_many_files_open);
      return false;
    }
    swept = true;
    for (auto& holder : holders) {
      std::uint64_t value = holder.load();
      if (value != 0 && !Alive(HolderTicket(value))) {
        ObjectStep();
        holder.compare_exchange_strong(value, 0);
      }
    }
  }
  if (!taken) {
    error = std::make_error_code(std::errc::resource_unavailable_try_again);
    return false;
  }
  // The handle counts only if the slot is still the object it was: a last holder may have
  // started freeing it meanwhile (settling then sees this handle and keeps the slot live).
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    const std::uint64_t now = State(slot).load();
    if (now == state) return true;
    if (PhaseOf(now) != kFreeing || GenerationOf(now) != generation || Upper(now) != Upper(state)) break;
    Settle(slot, now);
  }
  DropHandle(slot, generation);
  return false;
}

bool ObjectTable::DropHandle(std::uint32_t slot, std::uint32_t generation) {
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    bool raced = false;
    for (auto& holder : layout_->bodies[slot].holders) {
      std::uint64_t value = holder.load();
      if (!HolderOf(value, generation) || HolderTicket(value) != own_ticket_) continue;
      ObjectStep();
      if (holder.compare_exchange_strong(value, HolderHandles(value) == 1 ? 0 : value - 1)) return true;
      raced = true;
      break;
    }
    if (!raced) return false;
  }
  return false;
}

void ObjectTable::Settle(std::uint32_t slot, std::uint64_t freeing) {
  const std::uint32_t generation = GenerationOf(freeing);
  const std::uint64_t next = HasLiveHolder(slot, generation) ? MakeState(kLive, generation, Upper(freeing))
                                                              : MakeState(kFree, generation, 0);
  ObjectStep();
  State(slot).compare_exchange_strong(freeing, next);
}

void ObjectTable::FreeIfUnheld(std::uint32_t slot, std::uint64_t live) {
  if (HasLiveHolder(slot, GenerationOf(live))) return;
  const std::uint64_t freeing = MakeState(kFreeing, GenerationOf(live), Upper(live));
  ObjectStep();
  if (State(slot).compare_exchange_strong(live, freeing)) Settle(slot, freeing);
}

void ObjectTable::Release(const Hold& hold) {
  const std::uint32_t slot = hold.slot % kSlots;
  if (!DropHandle(slot, hold.generation) || HasHolder(slot, hold.generation)) return;
  // No holder is left: the slot is freed, unless someone joined meanwhile.
  std::uint64_t live = State(slot).load();
  if (PhaseOf(live) != kLive || GenerationOf(live) != hold.generation) return;
  const std::uint64_t freeing = MakeState(kFreeing, hold.generation, Upper(live));
  ObjectStep();
  if (State(slot).compare_exchange_strong(live, freeing)) Settle(slot, freeing);
}

bool ObjectTable::Sweep(std::uint32_t slot) {
  std::uint64_t state = State(slot).load();
  switch (PhaseOf(state)) {
    case kLive:
      FreeIfUnheld(slot, state);
      break;
    case kFreeing:
      Settle(slot, state);
      break;
    case kClaimed:
      if (!Alive(Upper(state))) {
        ObjectStep();
        State(slot).compare_exchange_strong(state, MakeState(kFree, GenerationOf(state), 0));
      }
      break;
    case kFree:
      break;
  }
  return PhaseOf(State(slot).load()) == kFree;
}

std::size_t ObjectTable::SweepAndCount() {
  std::size_t live = 0;
  for (std::uint32_t slot = 0; slot < kSlots; ++slot)
    if (!Sweep(slot) && PhaseOf(State(slot).load()) == kLive) ++live;
  return live;
}

bool ObjectTable::WaitWhileClaimed(std::uint32_t slot, std::uint64_t claimed) const {
  const auto give_up = Clock::now() + kClaimWait;
  for (int round = 0; Clock::now() < give_up; ++round) {
    if (State(slot).load() != claimed) return true;
    // A creator killed while it filled the slot in: the slot is free again.
    if (round % 64 == 63 && !Alive(Upper(claimed))) {
      ObjectStep();
      State(slot).compare_exchange_strong(claimed, MakeState(kFree, GenerationOf(claimed), 0));
      return true;
    }
    Pause(round);
  }
  return false;
}

ObjectTable::Outcome ObjectTable::Create(const Identity& id, const Initial& initial, Hold& hold,
                                         std::error_code& error) {
  // A free slot in the bucket with more of them.
  auto free_in = [this, &id](std::size_t from) {
    int free = 0;
    for (std::size_t i = from; i < from + kBucketSlots; ++i) free += PhaseOf(State(id.slots[i]).load()) == kFree;
    return free;
  };
  const std::size_t first = free_in(kBucketSlots) > free_in(0) ? kBucketSlots : 0;
  std::uint32_t slot = kSlots;
  std::uint64_t claimed = 0;
  for (std::size_t k = 0; k < id.slots.size() && slot == kSlots; ++k) {
    const std::uint32_t candidate = id.slots[(first + k) % id.slots.size()];
    std::uint64_t state = State(candidate).load();
    if (PhaseOf(state) != kFree) continue;
    claimed = MakeState(kClaimed, GenerationOf(state) + 1, own_ticket_);
    ObjectStep();
    if (State(candidate).compare_exchange_strong(state, claimed)) slot = candidate;
  }
  if (slot == kSlots) {
    bool any = false;
    for (std::uint32_t candidate : id.slots) any = Sweep(candidate) || any;
    if (!any) error = std::make_error_code(std::errc::no_space_on_device);
    return Outcome::kMissing;  // looked at again by the caller, or failed with `error`
  }

  const std::uint32_t generation = GenerationOf(claimed);
  SlotBody& body = layout_->bodies[slot];
  ObjectStep();
  body.signal.Init(initial.count, initial.maximum, initial.consume_on_wait);
  body.kind = id.kind;
  body.name_size = static_cast<std::uint32_t>(id.name.size());
  body.hash = id.hash;
  body.hash2 = id.hash2;
  std::memset(body.name, 0, sizeof body.name);
  id.name.copy(body.name, kInlineName);
  ObjectStep();
  for (auto& holder : body.holders) holder.store(0);
  body.holders[0].store(MakeHolder(own_ticket_, generation, 1));

  // Two creators of one name claim two slots at once; each then looks at the other slots of the
  // buckets, and at least one of them sees the other. A claim of lower (ticket, slot) wins; the
  // other creator gives its slot up and looks for the name again.
  auto give_up = [&] {
    ObjectStep();
    State(slot).compare_exchange_strong(claimed, MakeState(kFree, generation, 0));
  };
  const std::uint64_t own_rank = static_cast<std::uint64_t>(own_ticket_) << 32 | slot;
  for (std::uint32_t other : id.slots) {
    if (other == slot) continue;
    for (int round = 0;; ++round) {
      const std::uint64_t state = State(other).load();
      if (Matches(other, state, id)) {
        give_up();
        return Outcome::kMissing;
      }
      if (PhaseOf(state) != kClaimed) break;
      const std::uint64_t rank = static_cast<std::uint64_t>(Upper(state)) << 32 | other;
      if (rank < own_rank) {
        give_up();
        WaitWhileClaimed(other, state);
        return Outcome::kMissing;
      }
      // Ours wins: the other creator gives up or, filling in another name, publishes it.
      if (round == kMaxAttempts || !WaitWhileClaimed(other, state)) {
        give_up();
        error = std::make_error_code(std::errc::resource_unavailable_try_again);
        return Outcome::kFailed;
      }
    }
  }
  ObjectStep();
  if (!State(slot).compare_exchange_strong(claimed, MakeState(kLive, generation, id.tag))) return Outcome::kMissing;
  hold = {slot, generation};
  return Outcome::kCreated;
}

ObjectTable::Outcome ObjectTable::Acquire(std::uint32_t kind, std::string_view name, const Initial* initial,
                                          Hold& hold, std::error_code& error) {
  KeepOwnMarkArmed();
  Identity id{kind, name, HashName(0xcbf29ce484222325ull, kind, name), HashName(0x6c62272e07bb0142ull, kind, name),
              0, {}};
  id.tag = static_cast<std::uint32_t>(id.hash >> 32);
  const std::uint32_t first = static_cast<std::uint32_t>(id.hash % kBuckets);
  const std::uint32_t second = (first + 1 + static_cast<std::uint32_t>(id.hash2 % (kBuckets - 1))) % kBuckets;
  for (std::uint32_t i = 0; i < kBucketSlots; ++i) {
    id.slots[i] = first * kBucketSlots + i;
    id.slots[kBucketSlots + i] = second * kBucketSlots + i;
  }

  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    Found found{};
    if (FindLive(id, found)) {
      if (PhaseOf(found.state) == kFreeing) {
        Settle(found.slot, found.state);
        continue;
      }
      if (!HasLiveHolder(found.slot, GenerationOf(found.state))) {
        // Left by holders that died: gone for an open, made afresh by a create.
        FreeIfUnheld(found.slot, found.state);
        continue;
      }
      if (AddHandle(found.slot, found.state, error)) {
        hold = {found.slot, GenerationOf(found.state)};
        return Outcome::kJoined;
      }
      if (error) return Outcome::kFailed;
      continue;
    }
    if (!initial) return Outcome::kMissing;
    const Outcome created = Create(id, *initial, hold, error);
    if (created != Outcome::kMissing || error) return error ? Outcome::kFailed : created;
  }
  error = std::make_error_code(std::errc::resource_unavailable_try_again);
  return Outcome::kFailed;
}

}  // namespace platform
