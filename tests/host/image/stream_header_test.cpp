// The .lzma header as the tool writes it and the refusals of what the loader could
// not boot.
#include "image/stream_header.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvane::image {
namespace {

TEST(StreamHeader, PropertiesByte) {
  struct row {
    uint8_t byte;
    lzma_properties p;
  };
  // The byte is (pb * 5 + lp) * 9 + lc. So 44 is 4 * 9 + 8, 45 is the first value with pb 1, and
  // 224 = (4 * 5 + 4) * 9 + 8 is the largest valid one.
  const row rows[] = {{0, {0, 0, 0}},   {8, {8, 0, 0}},   {9, {0, 1, 0}},
                      {44, {8, 4, 0}},  {45, {0, 0, 1}},  {0x5D, {3, 0, 2}},
                      {0x6D, {1, 2, 2}}, {224, {8, 4, 4}}};
  for (const row& r : rows) {
    EXPECT_EQ(pack_properties(r.p), r.byte);
    const lzma_properties back = unpack_properties(r.byte);
    EXPECT_EQ(back.lc, r.p.lc) << int(r.byte);
    EXPECT_EQ(back.lp, r.p.lp) << int(r.byte);
    EXPECT_EQ(back.pb, r.p.pb) << int(r.byte);
  }
}

TEST(StreamHeader, ReferenceHeaderBytes) {
  const stream_header h{.properties = 0x6D, .dictionary_size = 0x00800000,
                        .uncompressed_size = 19855954};
  const auto bytes = encode_stream_header(h);
  // Both numbers are little-endian: four bytes for the dictionary, then eight for the size, where
  // 19855954 = 0x012EFA52 becomes 52 FA 2E 01 and four zeros.
  const std::array<uint8_t, 13> expected = {0x6D, 0x00, 0x00, 0x80, 0x00, 0x52, 0xFA,
                                            0x2E, 0x01, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(bytes, expected);
  const stream_header back = decode_stream_header(bytes);
  EXPECT_EQ(back.properties, 0x6D);
  EXPECT_EQ(back.dictionary_size, 0x00800000u);
  EXPECT_EQ(back.uncompressed_size, 19855954u);
}

// Length is that of the whole stream, header included. The resize cuts the 13-byte header when
// length is smaller, as in the 12-byte row, and otherwise appends 0xA5 filler, 7 bytes by default.
std::vector<uint8_t> stream_with(uint8_t properties, uint64_t size, size_t length = 20) {
  const auto h = encode_stream_header(
      {.properties = properties, .dictionary_size = 1u << 23, .uncompressed_size = size});
  std::vector<uint8_t> s(h.begin(), h.end());
  s.resize(length, 0xA5);
  return s;
}

TEST(StreamHeader, WhatTheLoaderCouldNotBoot) {
  struct row {
    const char* what;
    std::vector<uint8_t> stream;
    bool refused;
  };
  // The room is 0x81800000 - 0x80060000 = 0x017A0000 bytes, and a kernel that fills it exactly is
  // accepted. The size must be judged as 64 bits: the low half of 2^32 + 16 is 16, which would
  // pass. Accepted rows carry only filler or nothing after the header, so acceptance says nothing
  // about the compressed data.
  const row rows[] = {
      {"empty stream", {}, true},
      {"12 bytes", stream_with(0x6D, 16, 12), true},
      {"header only", stream_with(0x6D, 16, 13), false},
      {"properties 224", stream_with(224, 16), false},
      {"properties 225", stream_with(225, 16), true},
      {"properties 255", stream_with(255, 16), true},
      {"exactly the room", stream_with(0x6D, 0x017A0000), false},
      {"one byte over the room", stream_with(0x6D, 0x017A0001), true},
      {"all ones", stream_with(0x6D, ~uint64_t{0}), true},
      {"low half all ones", stream_with(0x6D, 0xFFFFFFFF), true},
      {"2^32 + 16: the loader would take 16", stream_with(0x6D, (uint64_t{1} << 32) + 16), true},
      {"declared empty", stream_with(0x6D, 0), true},
      {"one byte", stream_with(0x6D, 1), false},
  };
  for (const row& r : rows) {
    const auto problem = stream_header_problem(r.stream);
    // A refusal carries its reason, so a mismatch prints either that reason or "accepted".
    EXPECT_EQ(problem.has_value(), r.refused) << r.what << ": " << problem.value_or("accepted");
  }
}

}  // namespace
}  // namespace corvane::image
