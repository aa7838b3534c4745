// CopyRawValue against the plain form of what it must do (the stored bytes
// padded with zeros to the field's width, cut to the buffer, zeros in the
// rest), for every buffer size, width and stored length around its short
// and long paths; nothing outside the buffer may be touched. RecordBuilder
// and StoredValue against the same plain forms of a record and a value.
#include "hostlib/record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace korvel::hostlib {
namespace {

TEST(CopyRawValueTest, PadsCutsAndStaysInsideTheBuffer) {
  constexpr size_t kGuard = 24;
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes.push_back(static_cast<char>('A' + i % 26));
  for (size_t size = 0; size <= 80; ++size) {
    for (uint16_t width : {uint16_t{1}, uint16_t{4}, uint16_t{17}, uint16_t{40}, uint16_t{64},
                           uint16_t{70}, uint16_t{90}}) {
      for (size_t length = 0; length <= std::min<size_t>(width, 72); ++length) {
        const FieldDef def{16, width};
        const std::string_view stored(bytes.data(), length);
        std::vector<char> buffer(size + 2 * kGuard, '\x5A');
        CopyRawValue(def, stored, buffer.data() + kGuard, size);

        std::vector<char> expected(size + 2 * kGuard, '\x5A');
        std::memset(expected.data() + kGuard, 0, size);
        std::memcpy(expected.data() + kGuard, bytes.data(), std::min({length, size_t{width}, size}));
        ASSERT_EQ(buffer, expected) << "size " << size << " width " << width << " length "
                                    << length;
      }
    }
  }
}

// The stored form of (key, bytes) pairs ascending by key, written plainly.
std::string PlainEncoding(const std::map<uint32_t, std::string>& values) {
  std::string out;
  for (const auto& [key, bytes] : values) {
    for (uint32_t word : {KeyTable(key) + 0u, KeyField(key) + 0u,
                          static_cast<uint32_t>(bytes.size())}) {
      out.push_back(static_cast<char>(word & 0xFF));
      out.push_back(static_cast<char>(word >> 8));
    }
    out += bytes;
  }
  return out;
}

// Sets, sets again (shorter, longer), removes, in and out of key order,
// across Clear, with values taken from the builder's own bytes: Get, Encode
// and EncodeWith must answer as a map of the values does.
TEST(RecordBuilderTest, AnswersAsAMapOfItsValues) {
  std::mt19937 random(7);
  RecordBuilder builder;
  std::map<uint32_t, std::string> expected;
  const uint16_t kTables[] = {60, 31, 172};
  for (int step = 0; step < 20000; ++step) {
    if (step % 2500 == 0) {
      builder.Clear();
      expected.clear();
    }
    const uint16_t table = kTables[random() % 3];
    const auto field = static_cast<uint16_t>(1 + random() % 12);
    const uint32_t key = FieldKey(table, field);
    const size_t length = random() % 5 == 0 ? 0 : random() % 300;
    std::string bytes(length, static_cast<char>('a' + step % 26));
    if (random() % 7 == 0 && !expected.empty()) {
      // A value the builder holds, passed back to it.
      const auto& [other, value] = *expected.begin();
      const std::string_view own = builder.Get(KeyTable(other), KeyField(other));
      ASSERT_EQ(own, value);
      builder.Set(table, field, own.substr(0, length));
      bytes = value.substr(0, length);
    } else {
      builder.Set(table, field, bytes);
    }
    if (bytes.empty()) {
      expected.erase(key);
    } else {
      expected[key] = bytes;
    }
    ASSERT_EQ(builder.Get(table, field), bytes) << "step " << step;
    if (step % 97 == 0) {
      ASSERT_EQ(builder.Encode(), PlainEncoding(expected)) << "step " << step;
      for (uint32_t with : {FieldKey(60, 1), FieldKey(60, 5), FieldKey(172, 20), key}) {
        for (const std::string& value : {std::string(), std::string("\x07\0\0\0", 4)}) {
          std::map<uint32_t, std::string> changed = expected;
          if (value.empty()) {
            changed.erase(with);
          } else {
            changed[with] = value;
          }
          ASSERT_EQ(builder.EncodeWith(with, value), PlainEncoding(changed)) << "step " << step;
        }
      }
    }
  }
}

TEST(StoredValueTest, TextsStopAtZeroAndNumbersAreWidened) {
  struct Case {
    uint16_t type, width;
    std::string raw;
    std::string stored;
  };
  const Case kCases[] = {
      {16, 8, std::string("abc\0def", 8), "abc"},
      {16, 3, "abcdef", "abc"},
      {16, 8, std::string("\0abc", 4), ""},
      {16, 8, "", ""},
      {1, 4, std::string("\x01\x02\x03\x04\x05", 5), "\x01\x02\x03\x04"},
      {1, 4, std::string("\x01\x02", 2), std::string("\x01\x02\0\0", 4)},
      {1, 4, std::string("\0\0\0\0", 4), ""},
      {1, 4, "", ""},
      {2, 1, std::string("\x01\0", 2), "\x01"},
  };
  for (const Case& c : kCases) {
    std::string scratch = "left from before";
    EXPECT_EQ(StoredValue(FieldDef{c.type, c.width}, c.raw.data(), c.raw.size(), scratch),
              c.stored)
        << "type " << c.type << " width " << c.width << " raw of " << c.raw.size();
  }
}

}  // namespace
}  // namespace korvel::hostlib
