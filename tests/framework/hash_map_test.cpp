/*
 * Checks HashMap's visible iteration order and its lookup, replace, remove and clear behaviour.
 * MapOf inserts keys with the values 0, 1, 2 and so on in the given order, and KeysInOrder reads
 * the keys back by iterating. Each order case therefore states the exact sequence iteration must
 * produce: buckets in increasing order and, within one bucket, the key added last comes first. The
 * later tests check that replacing a value keeps the entry's place, that removing a key keeps the
 * rest in order, and that after RemoveAll new keys are ordered as in a fresh table.
 */
#include "framework/core/hash_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using framework::HashMap;

template <typename Key>
std::vector<Key> KeysInOrder(const HashMap<Key, int>& map) {
  std::vector<Key> keys;
  // Iteration yields key and value pairs; only the key is kept, so a case compares order alone.
  for (const auto& [key, value] : map) keys.push_back(key);
  return keys;
}

template <typename Key>
HashMap<Key, int> MapOf(const std::vector<Key>& inserted) {
  HashMap<Key, int> map;
  int value = 0;
  // Each value is the key's insertion index, so {"a", "b"} gives a to 0 and b to 1, which
  // LookupAndFind relies on.
  for (const Key& key : inserted) map.SetAt(key, value++);
  return map;
}

template <typename Key>
struct OrderCase {
  const char* what;
  std::vector<Key> inserted;
  std::vector<Key> expected_order;
};

TEST(HashMap, IterationOrderOfSignedKeys) {
  // Buckets: 0, 15, 272 -> 0; 16 -> 1; 100 -> 6; 0x7FFFFFFF -> 7; -17 -> 14; -1 -> 15.
  const OrderCase<std::int32_t> cases[] = {
      {"buckets in increasing order, last added first within one",
       {16, 0, -1, 272, 100, 15, -17, 0x7FFFFFFF},
       {15, 272, 0, 16, 100, 0x7FFFFFFF, -17, -1}},
      {"negative ids taken as unsigned", {-1, -17, 0}, {0, -17, -1}},
      {"one bucket", {0, 15, 272}, {272, 15, 0}},
  };
  // In the first case the keys of bucket 0 are inserted as 0, 272, 15, so they come out as 15,
  // 272, 0 before bucket 1's 16.
  for (const auto& c : cases) {
    // The streamed text names the failing case in the assertion message.
    EXPECT_EQ(KeysInOrder(MapOf(c.inserted)), c.expected_order) << c.what;
  }
}

TEST(HashMap, IterationOrderOfUnsignedKeys) {
  // Buckets: 17, 31 -> 1; 0x80000000 -> 8; 1000 -> 11; 0xFFFFFFF0 -> 15.
  const OrderCase<std::uint32_t> cases[] = {
      {"spanning buckets", {0xFFFFFFF0u, 17, 1000, 0x80000000u, 31},
       {31, 17, 0x80000000u, 1000, 0xFFFFFFF0u}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeysInOrder(MapOf(c.inserted)), c.expected_order) << c.what;
  }
}

TEST(HashMap, IterationOrderOfTextKeys) {
  // Buckets: "", "zz", "\xff" -> 0; "ab" -> 1; "\xe9a" -> 2 (0 if bytes were unsigned);
  // 16 letters -> 4 (8 without 32-bit wrap-around); "a" -> 12; "\xc3\xa9t\xc3\xa9" -> 15.
  const OrderCase<std::string> cases[] = {
      {"spanning buckets",
       {"a", "", "\xc3\xa9t\xc3\xa9", "abcdefghijklmnop", "zz", "\xe9" "a", "ab", "\xff"},
       {"\xff", "zz", "", "ab", "\xe9" "a", "abcdefghijklmnop", "a", "\xc3\xa9t\xc3\xa9"}},
      {"bytes >= 0x80 taken as signed", {"\xe9" "a", "zz"}, {"zz", "\xe9" "a"}},
      {"wrap-around in 32 bits", {"abcdefghijklmnop", "ab"}, {"ab", "abcdefghijklmnop"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeysInOrder(MapOf(c.inserted)), c.expected_order) << c.what;
  }
}

TEST(HashMap, ReplacingAValueKeepsTheEntrysPlace) {
  // The key type is given explicitly because a braced list cannot deduce Key.
  auto map = MapOf<std::int32_t>({0, 15, 272});
  // SetAt on a key that is already present replaces its value rather than adding a second entry,
  // so the count stays 3 and the order is unchanged.
  map.SetAt(15, 99);
  map.SetAt(0, 98);
  EXPECT_EQ(KeysInOrder(map), (std::vector<std::int32_t>{272, 15, 0}));
  EXPECT_EQ(map.GetCount(), 3u);
  int value = 0;
  ASSERT_TRUE(map.Lookup(15, value));
  EXPECT_EQ(value, 99);
}

TEST(HashMap, LookupAndFind) {
  auto map = MapOf<std::string>({"a", "b"});
  int value = -7;
  EXPECT_FALSE(map.Lookup("c", value));
  EXPECT_EQ(value, -7) << "an absent key leaves the output alone";
  EXPECT_TRUE(map.Lookup("b", value));
  EXPECT_EQ(value, 1);
  // Keys are not case-folded, so "A" does not find "a".
  EXPECT_EQ(map.Find("A"), nullptr) << "texts are compared exactly";
  ASSERT_NE(map.Find("a"), nullptr);
  *map.Find("a") = 5;
  EXPECT_EQ(*map.Find("a"), 5);
}

TEST(HashMap, RemovingKeepsTheOthersInOrder) {
  auto map = MapOf<std::int32_t>({16, 0, 15, 272, -1});  // order: 272, 15, 0, 16, -1
  EXPECT_TRUE(map.RemoveKey(15));
  EXPECT_FALSE(map.RemoveKey(15));
  EXPECT_FALSE(map.RemoveKey(1234));
  EXPECT_EQ(KeysInOrder(map), (std::vector<std::int32_t>{272, 0, 16, -1}));
  EXPECT_TRUE(map.RemoveKey(272));
  EXPECT_TRUE(map.RemoveKey(16));
  EXPECT_EQ(KeysInOrder(map), (std::vector<std::int32_t>{0, -1}));
  EXPECT_EQ(map.GetCount(), 2u);

  // Evicting "the first entry in iteration order" repeatedly walks the table in order.
  std::vector<std::int32_t> evicted;
  // begin() is read afresh each round, after the previous removal, so each step evicts whatever
  // currently comes first.
  while (!map.IsEmpty()) {
    evicted.push_back(map.begin()->first);
    map.RemoveKey(map.begin()->first);
  }
  EXPECT_EQ(evicted, (std::vector<std::int32_t>{0, -1}));
}

TEST(HashMap, RemoveAllEmptiesTheTableAndLaterAdditionsStartAfresh) {
  auto map = MapOf<std::string>({"", "zz", "ab"});
  map.RemoveAll();
  EXPECT_TRUE(map.IsEmpty());
  EXPECT_EQ(map.GetCount(), 0u);
  EXPECT_EQ(map.begin(), map.end());
  EXPECT_EQ(map.Find("zz"), nullptr);

  // Both keys fall in bucket 0; "" is added last, so it comes first, just as in a table that was
  // never filled.
  map.SetAt("zz", 1);
  map.SetAt("", 2);
  EXPECT_EQ(KeysInOrder(map), (std::vector<std::string>{"", "zz"}));
}

}  // namespace
