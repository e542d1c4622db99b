// The stream reader and the .lzma header over the loader globals.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "image/loader_globals.hpp"
#include "lzma/lzma.hpp"
#include "lzma_test_support.hpp"

namespace corvane::test {
namespace {

// No lc, lp or pb from a properties byte reaches this value, so a field that still holds it was
// not assigned.
constexpr uint32_t unwritten = 0xCCCCCCCCu;

// The globals as one read left them. cursor points into the caller's stream, so it means something
// only while that vector lives.
struct header_outcome {
  bool ok;
  uint32_t lc, lp, pb, size;
  const uint8_t* cursor;
  uint32_t remaining;
};

// Reads a header out of `stream` with the globals set as boot_main sets them.
header_outcome read_header(const std::vector<uint8_t>& stream) {
  stream_cursor = stream.data();
  stream_remaining = static_cast<uint32_t>(stream.size());
  lzma_lc = lzma_lp = lzma_pb = kernel_size = unwritten;
  const bool ok = read_stream_header();
  return {ok, lzma_lc, lzma_lp, lzma_pb, kernel_size, stream_cursor, stream_remaining};
}

struct split_case {
  uint8_t properties;
  uint32_t lc, lp, pb;
};

TEST(StreamHeader, SplitsEveryAcceptedPropertiesByte) {
  // The byte is (pb * 5 + lp) * 9 + lc: 109 is (2 * 5 + 2) * 9 + 1. The pairs 8, 9 and 44, 45 sit
  // either side of a carry into lp and pb.
  const split_case cases[] = {{0, 0, 0, 0},    {8, 8, 0, 0},   {9, 0, 1, 0},
                              {44, 8, 4, 0},   {45, 0, 0, 1},  {93, 3, 0, 2},
                              {109, 1, 2, 2},  {224, 8, 4, 4}};
  for (const split_case& c : cases) {
    SCOPED_TRACE(int{c.properties});
    std::vector<uint8_t> stream = make_header(c.properties, 0x00800000u, 19855954u);
    stream.push_back(0x5A);  // the first range-coded byte must not be taken
    const header_outcome out = read_header(stream);
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.lc, c.lc);
    EXPECT_EQ(out.lp, c.lp);
    EXPECT_EQ(out.pb, c.pb);
    EXPECT_EQ(out.size, 19855954u);
    EXPECT_EQ(out.cursor, stream.data() + stream_header_size);
    EXPECT_EQ(out.remaining, 1u);
  }
  // And all 225 agree with the arithmetic split.
  for (uint32_t d = 0; d < properties_limit; ++d) {
    // The header is a temporary gone after this statement, so out.cursor is not looked at here.
    const header_outcome out = read_header(make_header(static_cast<uint8_t>(d), 0, 0));
    ASSERT_TRUE(out.ok) << d;
    EXPECT_EQ(out.lc, d % 9) << d;
    EXPECT_EQ(out.lp, d / 9 % 5) << d;
    EXPECT_EQ(out.pb, d / 45) << d;
  }
}

TEST(StreamHeader, RefusesPropertiesFrom225AfterTakingAllThirteenBytes) {
  // 225 is 9 * 5 * 5, the first byte whose pb would be 5; 255 is the highest a byte holds.
  for (const uint8_t properties : {uint8_t{225}, uint8_t{255}}) {
    SCOPED_TRACE(int{properties});
    const std::vector<uint8_t> stream = make_header(properties, 0, 0x01234567u);
    const header_outcome out = read_header(stream);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.size, 0x01234567u);  // written before the test
    EXPECT_EQ(out.lc, unwritten);
    EXPECT_EQ(out.lp, unwritten);
    EXPECT_EQ(out.pb, unwritten);
    EXPECT_EQ(out.cursor, stream.data() + stream_header_size);
    EXPECT_EQ(out.remaining, 0u);
  }
}

TEST(StreamHeader, KeepsTheLowWordOfTheDeclaredSize) {
  struct size_case {
    uint64_t declared;
    uint32_t dictionary;
    uint32_t kernel_size;
  };
  const size_case cases[] = {
      {(uint64_t{1} << 32) + 16, 0x1000, 16},  // bytes 10 00 00 00 01 00 00 00
      {UINT64_MAX, 0, 0xFFFFFFFFu},            // the "unknown size" marker is a count
      {0, 0xFFFFFFFFu, 0},
      {0x00FF00FFu, 0x1000, 0x00FF00FFu},      // FF bytes add 0xFF times their place
      {0xFF000000u, 0x1000, 0xFF000000u},
  };
  for (const size_case& c : cases) {
    SCOPED_TRACE(c.declared);
    // 0x5D is 93, an accepted byte (lc 3, lp 0, pb 2), so only the dictionary and the declared
    // size vary.
    const header_outcome out = read_header(make_header(0x5D, c.dictionary, c.declared));
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.size, c.kernel_size);
  }
}

TEST(StreamHeader, ReadsBytesUnsignedAndKeepsCursorPlusRemaining) {
  // 0xFF and 0x80 have the top bit set: sign extension would return 0xFFFFFFFF and 0xFFFFFF80
  // instead of 255 and 128.
  const std::array<uint8_t, 3> bytes = {0xFF, 0x80, 0x00};
  stream_cursor = bytes.data();
  stream_remaining = 3;
  const uint8_t* const end = bytes.data() + bytes.size();
  for (const uint32_t expected : {255u, 128u, 0u}) {
    EXPECT_EQ(stream_read_byte(), expected);
    // Each read moves the cursor up one and the count down one, so their sum stays at the end of
    // the input; the three reads use it up exactly.
    EXPECT_EQ(stream_cursor + stream_remaining, end);
  }
  EXPECT_EQ(stream_remaining, 0u);
}

}  // namespace
}  // namespace corvane::test
