// RankList against a plain vector: appends while flat, inserts anywhere
// (which turn it into a tree), reads of every rank, and a clear.
#include "hostlib/rank_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace korvel::hostlib {
namespace {

void ExpectSame(const RankList& list, const std::vector<int32_t>& expected) {
  ASSERT_EQ(list.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(list.At(i), expected[i]) << i;
}

TEST(RankListTest, KeepsRanksThroughAppendsAndInserts) {
  RankList list;
  std::vector<int32_t> expected;
  EXPECT_TRUE(list.empty());
  for (int32_t v = 0; v < 1000; ++v) {
    list.PushBack(v);
    expected.push_back(v);
  }
  list.Insert(1000, 1000);  // at the end: still flat
  expected.push_back(1000);
  ExpectSame(list, expected);

  uint32_t seed = 7;
  for (int32_t v = 2000; v < 4000; ++v) {
    seed = seed * 1664525 + 1013904223;
    size_t at = v == 2001 ? 0 : seed % (expected.size() + 1);
    if (v % 3 == 0) {
      list.PushBack(v);
      expected.push_back(v);
    } else {
      list.Insert(at, v);
      expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at), v);
    }
  }
  ExpectSame(list, expected);

  list.Clear();
  EXPECT_TRUE(list.empty());
  list.Insert(0, 5);
  list.Insert(0, 4);
  list.PushBack(6);
  ExpectSame(list, {4, 5, 6});
}

}  // namespace
}  // namespace korvel::hostlib
