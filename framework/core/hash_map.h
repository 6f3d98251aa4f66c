#pragma once
// The framework's hash map: 17 buckets with a fixed iteration order that the system depends on
// (it decides which rule is tried first and which cache entry is evicted).
//
// Order: buckets are visited from 0 to 16; within a bucket the entry added last comes first.
// Replacing the value of an existing key keeps the entry's place; removing an entry keeps the
// order of the others. BucketOf() below gives each key type's bucket.
//
// Keys: 32-bit integers (signed or unsigned) and byte-string texts (std::string).
//
// Not thread-safe: every table the system shares between threads is guarded by a lock of its
// owner, held across lookups, changes and whole iterations. Iterators and pointers to entries stay
// valid until that entry is removed (other insertions and removals do not move it).
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <string>
#include <type_traits>
#include <utility>

namespace framework {

inline constexpr std::size_t kHashBucketCount = 17;

// An integer key lies in bucket (key / 16) mod 17, the key taken as unsigned 32-bit.
constexpr std::size_t BucketOf(std::uint32_t key) { return (key / 16) % kHashBucketCount; }
constexpr std::size_t BucketOf(std::int32_t key) {
  return BucketOf(static_cast<std::uint32_t>(key));
}

// A text key lies in bucket h mod 17, where h starts at 0 and becomes h * 33 + c for each
// character c taken as a signed byte (sign-extended), in unsigned 32-bit arithmetic.
constexpr std::size_t BucketOf(const std::string& key) {
  std::uint32_t h = 0;
  for (char c : key) {
    h = h * 33 + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
  }
  return h % kHashBucketCount;
}

template <typename Key>
concept HashMapKey = std::is_same_v<Key, std::int32_t> || std::is_same_v<Key, std::uint32_t> ||
                     std::is_same_v<Key, std::string>;

template <HashMapKey Key, typename Value>
class HashMap {
  using Bucket = std::list<std::pair<const Key, Value>>;
  using Buckets = std::array<Bucket, kHashBucketCount>;

  // Walks the entries bucket by bucket; BucketsT / EntryIt carry the constness.
  template <typename BucketsT, typename EntryIt, typename Entry>
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::pair<const Key, Value>;
    using difference_type = std::ptrdiff_t;
    using pointer = Entry*;
    using reference = Entry&;

    Iterator() = default;
    reference operator*() const { return *entry_; }
    pointer operator->() const { return &*entry_; }
    Iterator& operator++() {
      ++entry_;
      SkipEmptyBuckets();
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const {
      return bucket_ == other.bucket_ && (bucket_ == kHashBucketCount || entry_ == other.entry_);
    }

   private:
    friend class HashMap;
    Iterator(BucketsT* buckets, std::size_t bucket) : buckets_(buckets), bucket_(bucket) {
      if (bucket_ < kHashBucketCount) entry_ = (*buckets_)[bucket_].begin();
      SkipEmptyBuckets();
    }
    void SkipEmptyBuckets() {
      while (bucket_ < kHashBucketCount && entry_ == (*buckets_)[bucket_].end()) {
        if (++bucket_ < kHashBucketCount) entry_ = (*buckets_)[bucket_].begin();
      }
    }

    BucketsT* buckets_ = nullptr;
    std::size_t bucket_ = kHashBucketCount;
    EntryIt entry_{};
  };

 public:
  using iterator = Iterator<Buckets, typename Bucket::iterator, std::pair<const Key, Value>>;
  using const_iterator =
      Iterator<const Buckets, typename Bucket::const_iterator, const std::pair<const Key, Value>>;

  // Copies the value of `key` into `value`; false (and `value` untouched) when absent.
  bool Lookup(const Key& key, Value& value) const {
    const Value* found = Find(key);
    if (found == nullptr) return false;
    value = *found;
    return true;
  }
  // The stored value, or nullptr when absent; valid until the entry is removed.
  Value* Find(const Key& key) {
    return const_cast<Value*>(static_cast<const HashMap*>(this)->Find(key));
  }
  const Value* Find(const Key& key) const {
    for (const auto& entry : buckets_[BucketOf(key)]) {
      if (entry.first == key) return &entry.second;
    }
    return nullptr;
  }

  // Adds the entry at the front of its bucket, or replaces the value of an existing key in place.
  void SetAt(const Key& key, Value value) {
    if (Value* existing = Find(key)) {
      *existing = std::move(value);
      return;
    }
    buckets_[BucketOf(key)].emplace_front(key, std::move(value));
    ++count_;
  }

  // False when the key was absent.
  bool RemoveKey(const Key& key) {
    Bucket& bucket = buckets_[BucketOf(key)];
    for (auto it = bucket.begin(); it != bucket.end(); ++it) {
      if (it->first == key) {
        bucket.erase(it);
        --count_;
        return true;
      }
    }
    return false;
  }

  // Removes every entry and releases their storage.
  void RemoveAll() {
    for (Bucket& bucket : buckets_) bucket.clear();
    count_ = 0;
  }

  std::size_t GetCount() const { return count_; }
  bool IsEmpty() const { return count_ == 0; }

  iterator begin() { return iterator(&buckets_, 0); }
  iterator end() { return iterator(&buckets_, kHashBucketCount); }
  const_iterator begin() const { return const_iterator(&buckets_, 0); }
  const_iterator end() const { return const_iterator(&buckets_, kHashBucketCount); }

 private:
  Buckets buckets_;
  std::size_t count_ = 0;
};

}  // namespace framework
