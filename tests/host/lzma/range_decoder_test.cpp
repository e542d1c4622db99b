// The range decoder's arithmetic, one operation at a time.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "lzma/range_decoder.hpp"

namespace {

// A decoder in a given state over `input` (which the operations may read from).
range_decoder decoder(uint32_t range, uint32_t code, const std::vector<uint8_t>& input) {
  return {range, code, input.data(), input.data() + input.size()};
}

TEST(RangeDecoder, InitTakesFiveBytesAndIgnoresTheFirst) {
  const std::vector<uint8_t> five = {0xEE, 0x12, 0x34, 0x56, 0x78};
  range_decoder rc{};
  ASSERT_TRUE(rc_init(rc, five.data(), five.data() + five.size()));
  EXPECT_EQ(rc.range, 0xFFFFFFFFu);
  EXPECT_EQ(rc.code, 0x12345678u);
  EXPECT_EQ(rc.input_cursor, five.data() + 5);
  EXPECT_EQ(rc.input_end, five.data() + 5);
  EXPECT_TRUE(rc_end_test(rc));  // range is 0xFFFFFFFF: nothing more needed

  for (size_t size = 0; size < 5; ++size) {
    range_decoder short_rc{};
    EXPECT_FALSE(rc_init(short_rc, five.data(), five.data() + size)) << size;
  }
}

TEST(RangeDecoder, FirstBitSplitsAtBound7FFFFC00) {
  const std::vector<uint8_t> none;
  struct bit_case {
    uint32_t code;
    uint32_t bit, range, code_after, word_after;
  };
  const bit_case cases[] = {
      {0x7FFFFBFFu, 0, 0x7FFFFC00u, 0x7FFFFBFFu, 1056},
      {0x7FFFFC00u, 1, 0x800003FFu, 0, 992},
  };
  for (const bit_case& c : cases) {
    range_decoder rc = decoder(0xFFFFFFFFu, c.code, none);
    uint32_t word = 0x400;
    uint32_t bit = 7;
    ASSERT_TRUE(rc_decode_bit(rc, word, bit));
    EXPECT_EQ(bit, c.bit);
    EXPECT_EQ(rc.range, c.range);
    EXPECT_EQ(rc.code, c.code_after);
    EXPECT_EQ(word, c.word_after);
  }
}

TEST(RangeDecoder, WordsStayWithin31And2017) {
  const std::vector<uint8_t> none;
  uint32_t bit;
  range_decoder one = decoder(0xFFFFFFFFu, 0xFFFFFFF0u, none);  // code above any bound
  uint32_t low = 31;
  ASSERT_TRUE(rc_decode_bit(one, low, bit));
  EXPECT_EQ(bit, 1u);
  EXPECT_EQ(low, 31u);
  range_decoder zero = decoder(0xFFFFFFFFu, 0, none);
  uint32_t high = 2017;
  ASSERT_TRUE(rc_decode_bit(zero, high, bit));
  EXPECT_EQ(bit, 0u);
  EXPECT_EQ(high, 2017u);
}

TEST(RangeDecoder, NormalisesBeforeTheBitAndFailsWithoutTouchingTheWord) {
  const std::vector<uint8_t> one_byte = {0xAB};
  range_decoder rc = decoder(0x00FFFFFFu, 0x00123456u, one_byte);
  uint32_t word = 0x400;
  uint32_t bit;
  ASSERT_TRUE(rc_decode_bit(rc, word, bit));
  // Shifted in first: range 0xFFFFFF00, code 0x123456AB, then the bit (bound 0x7FFFFC00).
  EXPECT_EQ(bit, 0u);
  EXPECT_EQ(rc.range, 0x7FFFFC00u);
  EXPECT_EQ(rc.code, 0x123456ABu);
  EXPECT_EQ(rc.input_cursor, rc.input_end);

  range_decoder empty = decoder(0x00FFFFFFu, 0x00123456u, {});
  word = 0x400;
  EXPECT_FALSE(rc_decode_bit(empty, word, bit));
  EXPECT_EQ(word, 0x400u);
  EXPECT_EQ(empty.range, 0x00FFFFFFu);
  EXPECT_EQ(empty.code, 0x00123456u);
}

// A run of 16 words; the nodes read are those that no longer hold 0x400.
struct traced_tree {
  std::array<uint32_t, 16> words;
  std::vector<int> nodes_read() const {
    std::vector<int> nodes;
    for (int i = 0; i < 16; ++i) {
      if (words[i] != 0x400) nodes.push_back(i);
    }
    return nodes;
  }
};

TEST(RangeDecoder, TreesReadNodes1_3_6_13) {
  // With range 0xFFFFFFFF and words of 0x400 the bound is 0x7FFFFC00 for the first bit;
  // search for a code that yields 1, 0, 1, 1 through fresh words.
  const std::vector<uint8_t> none;
  auto bits_of = [&](uint32_t code) {
    range_decoder rc = decoder(0xFFFFFFFFu, code, none);
    std::array<uint32_t, 4> w = {0x400, 0x400, 0x400, 0x400};
    uint32_t value = 0, bit;
    for (uint32_t& word : w) {
      if (!rc_decode_bit(rc, word, bit)) return ~0u;
      value = (value << 1) | bit;
    }
    return value;
  };
  uint32_t code = 0;
  while (code < 0xFFF00000u && bits_of(code) != 0b1011u) code += 0x00100000u;
  ASSERT_EQ(bits_of(code), 0b1011u);

  traced_tree tree{};
  tree.words.fill(0x400);
  range_decoder rc = decoder(0xFFFFFFFFu, code, none);
  uint32_t value;
  ASSERT_TRUE(rc_decode_tree(rc, tree.words.data(), 4, value));
  EXPECT_EQ(value, 11u);
  EXPECT_EQ(tree.nodes_read(), (std::vector<int>{1, 3, 6, 13}));

  tree.words.fill(0x400);
  rc = decoder(0xFFFFFFFFu, code, none);
  ASSERT_TRUE(rc_decode_reverse_tree(rc, tree.words.data(), 4, value));
  EXPECT_EQ(value, 13u);
  EXPECT_EQ(tree.nodes_read(), (std::vector<int>{1, 3, 6, 13}));

  tree.words.fill(0x400);
  rc = decoder(0xFFFFFFFFu, code, none);
  ASSERT_TRUE(rc_decode_reverse_tree(rc, tree.words.data(), 1, value));
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(tree.nodes_read(), (std::vector<int>{1}));
}

TEST(RangeDecoder, DirectBits) {
  const std::vector<uint8_t> none;
  uint32_t value;
  // code equal to the halved range is a 1 and leaves code at 0; no check of code.
  range_decoder rc = decoder(0x80000000u, 0x40000000u, none);
  ASSERT_TRUE(rc_decode_direct_bits(rc, 1, value));
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(rc.code, 0u);
  EXPECT_EQ(rc.range, 0x40000000u);

  // A code beyond the range (corrupt data) keeps decoding by the same rule.
  rc = decoder(0x02000000u, 0xFFFFFFFFu, none);
  ASSERT_TRUE(rc_decode_direct_bits(rc, 1, value));
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(rc.code, 0xFFFFFFFFu - 0x01000000u);

  // Each direct bit normalises first: the second of two needs a byte that is missing.
  rc = decoder(0x01000000u, 0, none);
  EXPECT_FALSE(rc_decode_direct_bits(rc, 2, value));
  const std::vector<uint8_t> one = {0x00};
  rc = decoder(0x01000000u, 0, one);
  ASSERT_TRUE(rc_decode_direct_bits(rc, 2, value));
  EXPECT_EQ(value, 0u);
}

TEST(RangeDecoder, EndTest) {
  const std::vector<uint8_t> one = {0x00};
  const std::vector<uint8_t> none;
  struct end_case {
    uint32_t range;
    bool bytes_left;
    bool ok;
  };
  const end_case cases[] = {{0x00FFFFFFu, true, true},
                            {0x00FFFFFFu, false, false},
                            {0x01000000u, false, true},
                            {0x01000000u, true, true}};
  for (const end_case& c : cases) {
    range_decoder rc = decoder(c.range, 0x1234, c.bytes_left ? one : none);
    const range_decoder before = rc;
    EXPECT_EQ(rc_end_test(rc), c.ok) << std::hex << c.range << " " << c.bytes_left;
    EXPECT_EQ(rc.input_cursor, before.input_cursor);
  }
}

}  // namespace
