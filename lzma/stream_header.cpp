// The stream reader over the loader globals and the .lzma header.
#include "image/loader_globals.hpp"
#include "lzma/lzma.hpp"

extern "C" uint32_t stream_read_byte() {
  --stream_remaining;
  const uint32_t byte = *stream_cursor;
  ++stream_cursor;
  return byte;
}

extern "C" bool read_stream_header() {
  using namespace corvane;

  // The properties block: the properties byte and the dictionary size. Only its first
  // byte is looked at; the output is its own dictionary.
  uint8_t properties[stream_properties_block_size];
  for (uint8_t& byte : properties) {
    byte = static_cast<uint8_t>(stream_read_byte());
  }

  // Uncompressed size: the low word is the number of bytes to produce, the high word
  // is read and dropped (every kernel that fits has it zero).
  uint32_t size = 0;
  for (uint32_t shift = 0; shift < 32u; shift += 8u) {
    size |= stream_read_byte() << shift;
  }
  kernel_size = size;
  for (uint32_t i = 0; i < 4u; ++i) {
    static_cast<void>(stream_read_byte());
  }

  // The test comes only now, after the whole header is taken.
  uint32_t rest = properties[0];
  if (rest >= properties_limit) {
    return false;
  }

  // d = (pb * 5 + lp) * 9 + lc, split by repeated subtraction: the 24Kc's divider
  // takes up to 35 cycles and the loops run at most four times each.
  const uint32_t pb_step = lc_limit * lp_limit;  // 45
  uint32_t pb = 0;
  while (rest >= pb_step) {
    rest -= pb_step;
    ++pb;
  }
  uint32_t lp = 0;
  while (rest >= lc_limit) {
    rest -= lc_limit;
    ++lp;
  }
  lzma_pb = pb;
  lzma_lp = lp;
  lzma_lc = rest;
  return true;
}
