// format_number: every field of the table lands in the first L bytes of the buffer,
// and not one byte at position L or beyond changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "console/console.hpp"
#include "tests/host/console/console_cases.hpp"

namespace {

namespace cases = corvane::console_cases;

TEST(FormatNumber, FieldsAndUntouchedBytesBeyondThem) {
  for (const auto& c : cases::number_cases) {
    SCOPED_TRACE(testing::Message() << c.value << " base " << c.base << " width " << c.width);
    // Two guard patterns, so that a stray write of either value cannot hide.
    for (const char guard : {'\xA5', '\0'}) {
      std::array<char, corvane::field_limit + 64> buffer;
      buffer.fill(guard);
      const int32_t length = format_number(buffer.data(), c.value, c.base, c.negative, c.width,
                                           c.left_justify, c.pad_char, c.upper_case);
      ASSERT_EQ(length, static_cast<int32_t>(c.field.size()));
      EXPECT_EQ(std::string_view(buffer.data(), c.field.size()), c.field);
      EXPECT_TRUE(std::all_of(buffer.begin() + length, buffer.end(), [&](char b) { return b == guard; }));
    }
  }
}

}  // namespace
