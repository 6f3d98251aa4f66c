#pragma once
// The named events and semaphores of one session: one table in shared memory, a file in the
// folder of the session's named objects (ObjectTablePath()) that every process maps once and keeps
// mapped.
//
// Slots. The table holds 16384 slots in 2048 buckets of 8. A name (with its kind) hashes to two
// buckets and lives in a slot of one of them, so a lookup reads at most two cache lines of slot
// states and then the one slot whose state carries the name's tag. A slot is free, claimed (its
// creator is filling it in), live, or being freed; the state word, changed only by compare-and-
// swap, also carries a generation that every claim advances. A live slot holds the object's
// count, maximum and futex word (object_signal.h), its name (the first 64 bytes, its length and
// two 64-bit hashes of the whole name) and up to 8 holders.
//
// Processes. Every process that maps the table attaches to it: it takes a free or dead entry of
// the table's 4095 process entries, holds a write lock (an open-file-description lock) on that
// entry's byte of the file for as long as it has the table open, and arms the entry's liveness
// mark (liveness_mark.h). A ticket names the entry and its generation. A process is alive while
// its entry still has its generation and its mark says so, or, when the mark cannot tell, while
// its lock is held (one fcntl); the kernel drops the lock when the process dies, even by
// SIGKILL. A child made by fork shares its parent's descriptor, lock and ticket, so the two hold
// together, as they share their handles.
//
// Holders. A holder entry is (ticket, slot generation, number of handles). An object exists while
// one of its holders is alive: a create or open that finds the name held only by dead processes
// frees the slot and goes on as if it were not there. Handles are added and dropped with
// compare-and-swap; the last drop frees the slot unless someone joined meanwhile (the freeing
// state is settled by whoever meets it, so a process killed halfway leaves nothing stuck).
//
// No lock is taken anywhere: open, set and close (what a peer such as the control program does
// with a layer's event) are a bounded number of atomic operations, and a create waits only for a
// creator that is filling in a slot of the same buckets, at most kClaimWait, checking whether it
// still lives. Everything read from the table is bounds-checked; every loop is bounded. Garbage
// written into the table by a process of the session can only make that session's own objects
// misbehave; a process that maps a table in a folder it does not own survives the file being
// truncated under it (the mapping is then replaced by zeroed memory of its own).
//
// A full bucket pair is swept (slots held only by dead processes, claims of dead creators); if no
// slot is free after that, the create fails with std::errc::no_space_on_device. More than 8
// processes holding one object at once: the 9th open fails with std::errc::too_many_files_open.
//
// Thread-safe. Tables are never unmapped (the liveness marks of this process's threads live in
// them), so a process keeps the tables of every session folder it used.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/object_signal.h"

namespace platform {

struct ObjectTableLayout;  // the file's layout, in object_table.cpp

class ObjectTable {
 public:
  // Names a slot and the generation the handle joined; a slot reused since is not the handle's.
  struct Hold {
    std::uint32_t slot = 0;
    std::uint32_t generation = 0;
  };
  struct Initial {
    std::int64_t count = 0;
    std::int64_t maximum = 1;
    bool consume_on_wait = true;
  };
  enum class Outcome { kCreated, kJoined, kMissing, kFailed };

  // The table of the current session (in NamedObjectDirectory()), mapped and attached on first
  // use. Null, with `error` set, when it cannot be.
  static ObjectTable* ForSession(std::error_code& error);

  ObjectTable(const ObjectTable&) = delete;
  ObjectTable& operator=(const ObjectTable&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

  // Joins the live object `name` of `kind`; when there is none, creates it with `*initial`, or
  // with no `initial` answers kMissing. `error` says why on kFailed.
  Outcome Acquire(std::uint32_t kind, std::string_view name, const Initial* initial, Hold& hold,
                  std::error_code& error);
  ObjectSignal& Signal(const Hold& hold);
  // Drops one handle of this process; the last holder's drop frees the slot.
  void Release(const Hold& hold);

  // This process's ticket, and whether the process of `ticket` is alive.
  std::uint32_t own_ticket() const { return own_ticket_; }
  bool Alive(std::uint32_t ticket) const;
  // A counter of the process of `ticket` that it advances whenever something it publishes
  // elsewhere changes (its windows, for window lookups); 0 for a ticket that is not valid.
  std::uint32_t Publications(std::uint32_t ticket) const;
  void AdvanceOwnPublications();

  // Frees every slot held only by dead processes and every claim of a dead creator; returns how
  // many objects are live afterwards.
  std::size_t SweepAndCount();


 private:
  struct Identity;
  struct Found;
  ObjectTable() = default;
  ~ObjectTable() = default;  // tables are never destroyed once in use (see above)
  bool Map(const std::filesystem::path& folder, std::error_code& error);
  bool Attach();
  void KeepOwnMarkArmed();

  std::atomic<std::uint64_t>& State(std::uint32_t slot) const;
  bool FindLive(const Identity& id, Found& found) const;
  bool Matches(std::uint32_t slot, std::uint64_t state, const Identity& id) const;
  bool HasLiveHolder(std::uint32_t slot, std::uint32_t generation) const;
  bool HasHolder(std::uint32_t slot, std::uint32_t generation) const;
  // Adds a handle of this process to the live slot; false when the slot changed meanwhile (the
  // caller looks again) or, with `error` set, when no holder entry is free.
  bool AddHandle(std::uint32_t slot, std::uint64_t state, std::error_code& error);
  // Takes one handle of this process off the slot's generation; true when one was found.
  bool DropHandle(std::uint32_t slot, std::uint32_t generation);
  // Settles a slot being freed: back to live when a live holder is there, else free.
  void Settle(std::uint32_t slot, std::uint64_t freeing);
  // Starts freeing a live slot that no live process holds, and settles it.
  void FreeIfUnheld(std::uint32_t slot, std::uint64_t live);
  // Frees what dead processes left in the slot; true when it is free afterwards.
  bool Sweep(std::uint32_t slot);
  Outcome Create(const Identity& id, const Initial& initial, Hold& hold, std::error_code& error);
  bool WaitWhileClaimed(std::uint32_t slot, std::uint64_t claimed) const;

  std::filesystem::path folder_;
  int fd_ = -1;
  ObjectTableLayout* layout_ = nullptr;
  std::uint32_t own_index_ = 0;
  std::uint32_t own_ticket_ = 0;
};

// The table's file in the folder of the session's named objects (NamedObjectDirectory(),
// machine_root.h), made there when missing. Its mode follows the folder's: owner-only (0600) in
// an owner-only folder; in a folder its group shares (the service's folder of a session, which
// only its owner, the session's user, and the group may enter), readable and writable by both the
// folder's owner and the group: 0660 when the folder's owner makes it, 0666 when a member of the
// group does (the folder keeps everyone else out).
std::filesystem::path ObjectTablePath(const std::filesystem::path& folder);

}  // namespace platform
