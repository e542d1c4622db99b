// Shared pieces of the decoder tests: memory that faults right past its end, the
// decoder run on buffers and through the loader globals, liblzma as the encoder of
// real streams, and test data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lzma/lzma_decode_core.hpp"

namespace corvane::test {

// Writable bytes whose last one sits right before an inaccessible page: reading or
// writing one byte past the end faults at once.
class guarded_region {
 public:
  explicit guarded_region(size_t size);
  guarded_region(std::span<const uint8_t> contents);
  ~guarded_region();
  guarded_region(const guarded_region&) = delete;
  guarded_region& operator=(const guarded_region&) = delete;

  uint8_t* data() const { return data_; }
  uint8_t* end() const { return data_ + size_; }
  size_t size() const { return size_; }

 private:
  uint8_t* map_ = nullptr;
  size_t map_size_ = 0;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Bytes after the declared output that the decoder must leave alone, and their value.
constexpr size_t output_slack = 64;
constexpr uint8_t output_fill = 0xA5;
// Words after the probability array that the decoder must leave alone.
constexpr size_t probability_slack = 16;
constexpr uint32_t probability_fill = 0xDEADBEEFu;

struct core_run {
  decode_result result;
  std::vector<uint8_t> output;        // the whole output region, slack included
  std::vector<uint32_t> probabilities;  // the array as the decoder left it, slack included
};

// Runs the core on range-coded data (no header) in a guarded input region; the
// output region holds `capacity` bytes (by default kernel_size + output_slack), filled
// with `fill`, and ends at a guard page. Fails the test if the array's slack changes.
core_run run_core(std::span<const uint8_t> range_data, uint32_t kernel_size,
                  lzma_properties properties, size_t capacity = SIZE_MAX,
                  uint8_t fill = output_fill);

// The boot's path for a whole .lzma stream: the stream globals set, read_stream_header,
// then the core on stream_cursor .. stream_cursor + stream_remaining.
struct stream_run {
  bool header_ok;
  decode_result result;  // data_error when the header was refused
  uint32_t kernel_size;
  std::vector<uint8_t> output;
};
stream_run run_stream(std::span<const uint8_t> stream, size_t capacity = SIZE_MAX,
                      uint8_t fill = output_fill);

// The 13-byte header for a stream.
std::vector<uint8_t> make_header(uint8_t properties, uint32_t dictionary_size,
                                 uint64_t declared_size);
constexpr uint8_t properties_byte(uint32_t lc, uint32_t lp, uint32_t pb) {
  return static_cast<uint8_t>((pb * 5u + lp) * 9u + lc);
}

// A .lzma stream made by liblzma's LZMA1 encoder, with the exact size declared.
struct encode_options {
  uint32_t lc = 3;
  uint32_t lp = 0;
  uint32_t pb = 2;
  uint32_t dictionary_size = 1u << 20;
  bool end_marker = false;
  uint32_t preset = 6;
};
std::vector<uint8_t> liblzma_encode(std::span<const uint8_t> data, const encode_options& options);

// Test data.
std::vector<uint8_t> text_data(size_t size, uint32_t seed = 1);
std::vector<uint8_t> random_data(size_t size, uint32_t seed = 1);
std::vector<uint8_t> mips_code(size_t size);  // big-endian MIPS32 machine code
std::vector<uint8_t> read_file(const std::string& path);

}  // namespace corvane::test
