// The 13-byte header of a .lzma stream, as the image tool writes it and as the
// loader reads it: the properties byte, the dictionary size and the uncompressed
// size, little-endian. The loader uses the properties byte and the low 32 bits of
// the size; the checks here refuse what it could not boot.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace corvane::image {

constexpr size_t lzma_header_size = 13;
// The loader accepts properties bytes below this: pb <= 4, lp <= 4, lc <= 8.
constexpr uint32_t lzma_properties_limit = 225;
// The .lzma format's mark for "size not declared".
constexpr uint64_t lzma_size_unknown = ~uint64_t{0};

struct lzma_properties {
  uint32_t lc;  // literal context bits
  uint32_t lp;  // literal position bits
  uint32_t pb;  // position bits
};

struct stream_header {
  uint8_t properties;
  uint32_t dictionary_size;
  uint64_t uncompressed_size;
};

// (pb * 5 + lp) * 9 + lc; the caller keeps lc <= 8, lp <= 4, pb <= 4.
uint8_t pack_properties(lzma_properties p);
// The split the loader makes of a properties byte below lzma_properties_limit.
lzma_properties unpack_properties(uint8_t properties);

std::array<uint8_t, lzma_header_size> encode_stream_header(const stream_header& h);
stream_header decode_stream_header(std::span<const uint8_t, lzma_header_size> bytes);

// Why the loader could not boot this stream, or nothing if its header is sound:
// too short to hold a header, a properties byte the loader refuses, or a declared
// size that is empty, undeclared or larger than the kernel room.
std::optional<std::string> stream_header_problem(std::span<const uint8_t> stream);

}  // namespace corvane::image
