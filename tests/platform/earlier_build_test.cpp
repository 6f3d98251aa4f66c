// Upgrades: a program still running an earlier build (its layer loaded before the package was
// upgraded) keeps its named events as files of their own, and must keep meeting this build.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "platform/machine_root.h"
#include "platform/named_event.h"
#include "platform/object_table.h"
#include "tests/platform/sync_test_helpers.h"
#include "tests/support/temp_machine.h"

namespace {

using platform::NamedEvent;
using platform::WaitResult;

// An event as the earlier builds made and used it, written from their layout and independently
// of platform/file_object.cpp, so that a drift of that file from what those programs do shows:
// the file event-<name, bytes outside [A-Za-z0-9._-] as %XX> in the folder of the session's named
// objects, holding the record below,
// followed by the name; every holder keeps a read lock on its first byte (an open-file-description
// lock) and a shared flock; state changes under the record's robust mutex.
class EarlierBuildEvent {
 public:
  struct Record {
    std::uint32_t magic;
    std::uint32_t layout;  // sizeof(Record)
    std::uint32_t kind;    // 1: event
    std::uint32_t name_size;
    pthread_mutex_t mutex;
    std::uint32_t wake_sequence;
    std::uint32_t waiters;
    std::int64_t count;
    std::int64_t maximum;
    std::uint32_t consume_on_wait;
  };

  // Makes the event as the earlier layer did: automatic reset, not set.
  static std::optional<EarlierBuildEvent> Make(const std::string& name) {
    EarlierBuildEvent event(name);
    mkdir(platform::NamedObjectDirectory().c_str(), 0700);
    event.fd_ = open(event.path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (event.fd_ < 0 || !event.Lock(F_WRLCK) || ftruncate(event.fd_, static_cast<off_t>(event.size_)) != 0 ||
        !event.Map())
      return std::nullopt;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&event.record_->mutex, &attributes);
    event.record_->layout = sizeof(Record);
    event.record_->kind = 1;
    event.record_->name_size = static_cast<std::uint32_t>(name.size());
    event.record_->maximum = 1;
    event.record_->consume_on_wait = 1;
    std::memcpy(event.record_ + 1, name.data(), name.size());
    event.record_->magic = 0x51374f42;
    if (!event.Lock(F_RDLCK) || flock(event.fd_, LOCK_SH) != 0) return std::nullopt;
    return event;
  }

  // Opens the event as the earlier control program did.
  static std::optional<EarlierBuildEvent> Open(const std::string& name) {
    EarlierBuildEvent event(name);
    event.fd_ = open(event.path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (event.fd_ < 0 || !event.Lock(F_RDLCK) || flock(event.fd_, LOCK_SH) != 0 || !event.Map() ||
        event.record_->magic != 0x51374f42 || event.record_->layout != sizeof(Record))
      return std::nullopt;
    return event;
  }

  EarlierBuildEvent(EarlierBuildEvent&& other) noexcept
      : path_(other.path_), size_(other.size_), fd_(std::exchange(other.fd_, -1)),
        record_(std::exchange(other.record_, nullptr)) {}
  ~EarlierBuildEvent() {
    if (record_) munmap(record_, size_);
    if (fd_ >= 0) close(fd_);
  }

  void Set() {
    pthread_mutex_lock(&record_->mutex);
    record_->count = record_->maximum;
    const bool sleepers = record_->waiters > 0;
    if (sleepers) __atomic_fetch_add(&record_->wake_sequence, 1, __ATOMIC_SEQ_CST);
    pthread_mutex_unlock(&record_->mutex);
    if (sleepers) syscall(SYS_futex, &record_->wake_sequence, FUTEX_WAKE, 1, nullptr, nullptr, 0);
  }
  std::int64_t Count() {
    pthread_mutex_lock(&record_->mutex);
    const std::int64_t count = record_->count;
    pthread_mutex_unlock(&record_->mutex);
    return count;
  }

 private:
  explicit EarlierBuildEvent(const std::string& name) : size_(sizeof(Record) + name.size()) {
    std::string file = "event-";
    for (unsigned char c : name) {
      if (std::isalnum(c) || c == '.' || c == '_' || c == '-') {
        file += static_cast<char>(c);
      } else {
        static constexpr char kHex[] = "0123456789ABCDEF";
        file += {'%', kHex[c >> 4], kHex[c & 15]};
      }
    }
    path_ = platform::NamedObjectDirectory() / file;
  }
  bool Lock(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    return fcntl(fd_, F_OFD_SETLK, &lock) == 0;
  }
  bool Map() {
    void* address = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    record_ = address == MAP_FAILED ? nullptr : static_cast<Record*>(address);
    return record_ != nullptr;
  }

  std::filesystem::path path_;
  std::size_t size_;
  int fd_ = -1;
  Record* record_ = nullptr;
};

class EarlierBuildTest : public testing_support::MachineTest {};

// The earlier layer made its event as a file; this build's control program opens and sets it.
TEST_F(EarlierBuildTest, OpenFindsAndSignalsAnEventOfAnEarlierBuild) {
  auto earlier = EarlierBuildEvent::Make("Layer->SSEvent->1234->7");
  ASSERT_TRUE(earlier);
  NamedEvent opened = NamedEvent::Open("Layer->SSEvent->1234->7");
  ASSERT_TRUE(opened.IsValid()) << opened.Error().message();
  EXPECT_TRUE(opened.AlreadyExisted());
  EXPECT_EQ(earlier->Count(), 0);
  ASSERT_TRUE(opened.Set());
  EXPECT_EQ(earlier->Count(), 1) << "the earlier build does not see the set";
  opened.Close();
  EXPECT_EQ(earlier->Count(), 1) << "closing this build's handle changed the earlier build's event";
  EXPECT_TRUE(NamedEvent::Open("Layer->SSEvent->1234->7").IsValid()) << "the earlier build still holds it";
}

// This build's layer, finding a control program of an earlier build, makes its event as a file;
// the earlier control program opens it its own way and sets it, and the layer's wait ends.
TEST_F(EarlierBuildTest, EventMadeAsAFileIsFoundAndSignalledTheEarlierWay) {
  NamedEvent made = NamedEvent::Create("Layer->SSEvent->1234->8", false, false, platform::ObjectStore::kFile);
  ASSERT_TRUE(made.IsValid()) << made.Error().message();
  auto earlier = EarlierBuildEvent::Open("Layer->SSEvent->1234->8");
  ASSERT_TRUE(earlier) << "the earlier control program does not find the event";
  earlier->Set();
  EXPECT_EQ(made.Wait(static_cast<std::uint32_t>(std::chrono::milliseconds(testing_support::kHangGuard).count())),
            WaitResult::kSignaled);
  EXPECT_EQ(made.Wait(0), WaitResult::kTimedOut) << "the automatic reset was not kept";

  std::error_code error;
  EXPECT_EQ(platform::ObjectTable::ForSession(error)->SweepAndCount(), 0u) << "a file event also went into the table";
}

}  // namespace
