// CopyRawValue against the plain form of what it must do (the stored bytes
// padded with zeros to the field's width, cut to the buffer, zeros in the
// rest), for every buffer size, width and stored length around its short
// and long paths; nothing outside the buffer may be touched.
#include "hostlib/record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

}  // namespace
}  // namespace korvel::hostlib
