/*
 * Runs the LZMA decoder where a stray access faults or shows up as changed filler, and makes the
 * streams and data it is fed. run_stream sets the loader globals, lets read_stream_header work on
 * them, then hands the remaining bytes to run_core, which copies them into a guarded region,
 * decodes and returns copies of the output and the probabilities. liblzma_encode puts
 * make_header's bytes in front of a raw encoder's output. The globals are shared by all run_stream
 * calls, so those calls must not overlap.
 */
#include "lzma_test_support.hpp"

#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#include "image/loader_globals.hpp"
#include "lzma/lzma.hpp"

namespace corvane::test {

namespace {
size_t page_size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
}  // namespace

guarded_region::guarded_region(size_t size) : size_(size) {
  const size_t page = page_size();
  // Rounds up to whole pages so that the guard page can follow. With 4096-byte pages and size
  // 5000, body is 8192, the map is 12288 bytes and data_ starts at offset 3192. Size 0 gives body
  // 0: only the guard page is mapped, and data() equals end().
  const size_t body = (size + page - 1) / page * page;
  map_size_ = body + page;
  void* map = mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
  if (map == MAP_FAILED) {
    throw std::runtime_error("mmap failed");
  }
  map_ = static_cast<uint8_t*>(map);
  if (mprotect(map_ + body, page, PROT_NONE) != 0) {
    throw std::runtime_error("mprotect failed");
  }
  // The bytes are pushed up against the guard page, so data_ has no alignment to rely on, and an
  // access just before it may land in the writable gap and not fault.
  data_ = map_ + body - size;
}

guarded_region::guarded_region(std::span<const uint8_t> contents)
    : guarded_region(contents.size()) {
  std::copy(contents.begin(), contents.end(), data_);
}

guarded_region::~guarded_region() { munmap(map_, map_size_); }

core_run run_core(std::span<const uint8_t> range_data, uint32_t kernel_size,
                  lzma_properties properties, size_t capacity, uint8_t fill) {
  // SIZE_MAX stands for the default, which depends on another argument. Widening kernel_size first
  // keeps the sum from wrapping at 32 bits on a 64-bit host.
  if (capacity == SIZE_MAX) {
    capacity = size_t{kernel_size} + output_slack;
  }
  // The copy puts a guard page right after the input even when the caller's span is the front part
  // of a longer buffer, whose next bytes could otherwise be read unnoticed.
  const guarded_region input(range_data);
  const guarded_region output(capacity);
  std::memset(output.data(), fill, capacity);
  const uint32_t words = lzma::probability_word_count(properties.lc, properties.lp);
  std::vector<uint32_t> probabilities(words + probability_slack, probability_fill);

  const decode_result result = lzma_decode_core(output.data(), kernel_size, input.data(),
                                                input.end(), probabilities.data(), properties);

  // The decoder gets a bare pointer without a length, so an overrun shows only as a changed slack
  // word. The first one is reported and the run still returns its result.
  for (size_t i = words; i < probabilities.size(); ++i) {
    if (probabilities[i] != probability_fill) {
      ADD_FAILURE() << "probability word " << i << " past the array was written";
      break;
    }
  }
  return {result, std::vector<uint8_t>(output.data(), output.end()), std::move(probabilities)};
}

stream_run run_stream(std::span<const uint8_t> stream, size_t capacity, uint8_t fill) {
  const guarded_region input(stream);
  stream_cursor = input.data();
  stream_remaining = static_cast<uint32_t>(stream.size());
  stream_run run{};
  run.header_ok = read_stream_header();
  // Copied before the check, so a refused header still reports the global's value, while output
  // stays empty.
  run.kernel_size = kernel_size;
  run.result = decode_result::data_error;
  if (!run.header_ok) {
    return run;
  }
  const std::span<const uint8_t> range_data(stream_cursor, stream_remaining);
  // stream_cursor points into `input`, which must stay alive until run_core has made its own copy.
  core_run core =
      run_core(range_data, kernel_size, {lzma_lc, lzma_lp, lzma_pb}, capacity, fill);
  run.result = core.result;
  run.output = std::move(core.output);
  return run;
}

std::vector<uint8_t> make_header(uint8_t properties, uint32_t dictionary_size,
                                 uint64_t declared_size) {
  std::vector<uint8_t> header{properties};
  // Least significant byte first: a dictionary size of 1u << 16 becomes 00 00 01 00.
  for (int i = 0; i < 4; ++i) {
    header.push_back(static_cast<uint8_t>(dictionary_size >> (8 * i)));
  }
  for (int i = 0; i < 8; ++i) {
    header.push_back(static_cast<uint8_t>(declared_size >> (8 * i)));
  }
  return header;
}

std::vector<uint8_t> liblzma_encode(std::span<const uint8_t> data,
                                    const encode_options& options) {
  lzma_options_lzma lzma_options;
  if (lzma_lzma_preset(&lzma_options, options.preset)) {
    throw std::runtime_error("liblzma preset refused");
  }
  lzma_options.lc = options.lc;
  lzma_options.lp = options.lp;
  lzma_options.pb = options.pb;
  lzma_options.dict_size = options.dictionary_size;
  // LZMA1 writes an end marker; LZMA1EXT without ALLOW_EOPM writes none.
  lzma_options.ext_flags = 0;
  // All ones in both halves tell liblzma that the size is unknown; the real size goes into the
  // header made below.
  lzma_options.ext_size_low = UINT32_MAX;
  lzma_options.ext_size_high = UINT32_MAX;
  lzma_filter filters[2] = {
      {options.end_marker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &lzma_options},
      {LZMA_VLI_UNKNOWN, nullptr}};

  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&strm, filters) != LZMA_OK) {
    throw std::runtime_error("liblzma encoder refused the options");
  }
  std::vector<uint8_t> stream = make_header(
      properties_byte(options.lc, options.lp, options.pb), options.dictionary_size,
      data.size());
  const size_t header = stream.size();
  // lzma_code is called once, so this room must hold the whole result; if it ran full, the call
  // would not return LZMA_STREAM_END and the function would throw. An input of 100000 bytes gets
  // 150000 + 4096 bytes after the header.
  stream.resize(header + data.size() + data.size() / 2 + 4096);
  strm.next_in = data.data();
  strm.avail_in = data.size();
  strm.next_out = stream.data() + header;
  strm.avail_out = stream.size() - header;
  const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
  const size_t written = stream.size() - header - strm.avail_out;
  // Released before ret is looked at, so the throw below leaves no encoder memory behind.
  lzma_end(&strm);
  if (ret != LZMA_STREAM_END) {
    throw std::runtime_error("liblzma encoding failed");
  }
  stream.resize(header + written);
  return stream;
}

std::vector<uint8_t> text_data(size_t size, uint32_t seed) {
  static const char* const words[] = {
      "the ",    "kernel ", "loader ", "decodes ", "stream ",  "into ",   "memory ",
      "at ",     "boot, ",  "and ",    "then ",    "jumps ",   "to ",     "its ",
      "first ",  "byte. ",  "A ",      "range ",   "coder ",   "adapts ", "each ",
      "word\n",  "cache ",  "line ",   "flush; ",  "serial ",  "port ",   "prints ",
      "banner ", "of ",     "MIPS ",   "board\n"};
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  out.reserve(size + 16);
  // Whole words are appended, so the last one can overshoot by up to 7 bytes (the longest has 8),
  // which the reserve covers and the final resize cuts off.
  while (out.size() < size) {
    const char* w = words[rng() % std::size(words)];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  out.resize(size);
  return out;
}

std::vector<uint8_t> random_data(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(size);
  for (uint8_t& b : out) {
    b = static_cast<uint8_t>(rng());
  }
  return out;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw std::runtime_error("cannot open " + path);
  }
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// Returns the first `size` bytes of both libraries joined together, so a shorter request is a
// prefix of a longer one. The files are read on the first call only; if that read throws, the next
// call tries again.
std::vector<uint8_t> mips_code(size_t size) {
  // The cross toolchain's own big-endian MIPS libraries: real machine code.
  static const std::vector<uint8_t> code = [] {
    std::vector<uint8_t> all;
    for (const char* path : {"/usr/mips-linux-gnu/lib/libc.so.6",
                             "/usr/mips-linux-gnu/lib/libstdc++.so.6"}) {
      const std::vector<uint8_t> part = read_file(path);
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }();
  if (size > code.size()) {
    throw std::runtime_error("not enough MIPS code for the test");
  }
  return std::vector<uint8_t>(code.begin(), code.begin() + static_cast<ptrdiff_t>(size));
}

}  // namespace corvane::test
