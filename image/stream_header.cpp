#include "image/stream_header.hpp"

#include "image/byte_order.hpp"
#include "platform/addresses.hpp"

namespace corvane::image {

namespace {
constexpr uint32_t lc_values = 9;        // lc is 0..8
constexpr uint32_t lp_values = 5;        // lp is 0..4
constexpr size_t dictionary_offset = 1;  // header fields, from the stream's first byte
constexpr size_t size_offset = 5;
}  // namespace

uint8_t pack_properties(lzma_properties p) {
  return static_cast<uint8_t>((p.pb * lp_values + p.lp) * lc_values + p.lc);
}

lzma_properties unpack_properties(uint8_t properties) {
  return {.lc = properties % lc_values,
          .lp = properties / lc_values % lp_values,
          .pb = properties / (lc_values * lp_values)};
}

std::array<uint8_t, lzma_header_size> encode_stream_header(const stream_header& h) {
  std::array<uint8_t, lzma_header_size> out{};
  out[0] = h.properties;
  put_le(&out[dictionary_offset], h.dictionary_size, 4);
  put_le(&out[size_offset], h.uncompressed_size, 8);
  return out;
}

stream_header decode_stream_header(std::span<const uint8_t, lzma_header_size> bytes) {
  return {.properties = bytes[0],
          .dictionary_size = static_cast<uint32_t>(get_le(bytes, dictionary_offset, 4)),
          .uncompressed_size = get_le(bytes, size_offset, 8)};
}

std::optional<std::string> stream_header_problem(std::span<const uint8_t> stream) {
  if (stream.size() < lzma_header_size) {
    return "is " + std::to_string(stream.size()) +
           " bytes long, too short for the 13-byte .lzma header";
  }
  const stream_header h = decode_stream_header(stream.first<lzma_header_size>());
  if (h.properties >= lzma_properties_limit) {
    return "has properties byte " + std::to_string(h.properties) +
           "; the loader accepts only values below 225";
  }
  // The loader decodes exactly the low 32 bits of the declared size. A size with
  // high bits set would be cut short silently, and the all-ones "unknown size"
  // would be taken as a count of 0xFFFFFFFF bytes: neither fits the room.
  if (h.uncompressed_size == lzma_size_unknown) {
    return "does not declare its uncompressed size; the loader needs the exact size";
  }
  if (h.uncompressed_size > kernel_room) {
    return "declares " + std::to_string(h.uncompressed_size) +
           " uncompressed bytes, more than the kernel room of " +
           std::to_string(kernel_room) + " bytes";
  }
  if (h.uncompressed_size == 0) {
    return "declares an empty kernel; there would be nothing to boot";
  }
  return std::nullopt;
}

}  // namespace corvane::image
