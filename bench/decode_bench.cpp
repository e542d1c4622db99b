// Decoder throughput: this loader's core against liblzma's raw LZMA1 decoder on the
// same stream of MIPS machine code, in one run, alternating, with medians.
//
// Both decode the whole stream from memory into a preallocated output. liblzma's
// decoder is set up (its dictionary allocated) outside the timed part; the core's
// timed part includes filling its probability array, as on the board.
#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "lzma/lzma_decode_core.hpp"

namespace {

// The image tool's default settings; a --stream brings its own.
uint32_t bench_lc = 1;
uint32_t bench_lp = 2;
uint32_t bench_pb = 2;
// A .lzma file starts with one properties byte, four bytes of dictionary size and eight bytes of
// uncompressed size.
constexpr size_t lzma_header = 13;
constexpr uint32_t bench_dictionary = 8u << 20;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "decode_bench: %s\n", what.c_str());
  std::exit(1);
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) fail(path + ": cannot open");
  return {std::istreambuf_iterator<char>(file), {}};
}

// Builds the options for both liblzma's encoder and its decoder, so the two agree on lc, lp, pb
// and dictionary. It reads the bench_ variables at the time of the call, so a --stream header must
// have been parsed into them first.
lzma_options_lzma lzma_options(uint32_t size) {
  lzma_options_lzma options;
  // The preset fills every field, so the assignments after it have to stay after it.
  lzma_lzma_preset(&options, 9 | LZMA_PRESET_EXTREME);
  options.lc = bench_lc;
  options.lp = bench_lp;
  options.pb = bench_pb;
  options.dict_size = bench_dictionary;
  // LZMA1EXT carries the uncompressed size in the options instead of the stream. With no flags set
  // an end marker is not allowed, and the decoder knows it is done when it has produced ext_size
  // bytes.
  options.ext_flags = 0;
  options.ext_size_low = size;
  options.ext_size_high = 0;
  return options;
}

// Range-coded data without end marker, as the image tool packs a kernel.
std::vector<uint8_t> encode(const std::vector<uint8_t>& data) {
  lzma_options_lzma options = lzma_options(static_cast<uint32_t>(data.size()));
  // The chain ends at the LZMA_VLI_UNKNOWN entry. It holds a pointer to options, which must
  // therefore outlive the coder's setup.
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&strm, filters) != LZMA_OK) fail("liblzma encoder setup failed");
  // The encoder gets a single output buffer and a single call, so there must be room even for data
  // that does not compress: 1000 input bytes get 1000 + 500 + 4096 = 5596.
  std::vector<uint8_t> out(data.size() + data.size() / 2 + 4096);
  strm.next_in = data.data();
  strm.avail_in = data.size();
  strm.next_out = out.data();
  strm.avail_out = out.size();
  // With all input present and LZMA_FINISH, one call must reach the end of the stream; LZMA_OK
  // would mean that it stopped early, for instance with the output full.
  if (lzma_code(&strm, LZMA_FINISH) != LZMA_STREAM_END) fail("liblzma encoding failed");
  // avail_out is what the encoder left unused, so the difference is the stream's length.
  out.resize(out.size() - strm.avail_out);
  lzma_end(&strm);
  return out;
}

// The core in a function of its own, as lzma_decode() holds it on the board: inlined
// into main it would share main's registers.
[[gnu::noinline]] corvane::decode_result decode_with_core(const std::vector<uint8_t>& stream,
                                                          std::vector<uint8_t>& output,
                                                          std::vector<uint32_t>& probabilities) {
  return corvane::lzma_decode_core(output.data(), static_cast<uint32_t>(output.size()),
                                   stream.data(), stream.data() + stream.size(),
                                   probabilities.data(), {bench_lc, bench_lp, bench_pb});
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes its own copy, since sorting would reorder the caller's times. Four values average v[1] and
// v[2], five return v[2]. The vector must not be empty, which the check on --reps ensures.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 9;
  std::vector<std::string> files;
  std::string stream_path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf(
          "usage: decode_bench [--reps N] [--stream STREAM] [FILE...]\n"
          "Compresses FILEs (default: the cross toolchain's MIPS libc and libstdc++)\n"
          "with liblzma (preset 9e, lc %u lp %u pb %u, 8 MiB dictionary, no end marker),\n"
          "or takes STREAM, a .lzma stream of their bytes (e.g. the one in a loader\n"
          "image), then decodes it N times (default 9) with the loader's core and with\n"
          "liblzma, alternating, and prints the median times and the throughput ratio.\n",
          bench_lc, bench_lp, bench_pb);
      return 0;
    }
    if (arg == "--reps" && i + 1 < argc) {
      // atoi gives 0 for text that is not a number, so the check below refuses that as well. A
      // --reps with nothing after it does not get here and ends as an unknown option.
      repetitions = std::atoi(argv[++i]);
      if (repetitions < 1) {
        std::fprintf(stderr, "decode_bench: --reps needs a positive count\n");
        return 2;
      }
    } else if (arg == "--stream" && i + 1 < argc) {
      stream_path = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "decode_bench: unknown option %s (see --help)\n", arg.c_str());
      return 2;
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    files = {"/usr/mips-linux-gnu/lib/libc.so.6", "/usr/mips-linux-gnu/lib/libstdc++.so.6"};
  }

  std::vector<uint8_t> data;
  for (const std::string& f : files) {
    // The files are joined in the order given, and a --stream must decode to exactly this
    // concatenation.
    const std::vector<uint8_t> part = read_file(f);
    data.insert(data.end(), part.begin(), part.end());
  }
  const auto size = static_cast<uint32_t>(data.size());
  std::vector<uint8_t> stream;
  if (stream_path.empty()) {
    stream = encode(data);
  } else {
    // The header's properties byte and size; the range-coded data after it.
    const std::vector<uint8_t> whole = read_file(stream_path);
    // The properties byte is (pb * 5 + lp) * 9 + lc with lc below 9 and lp and pb below 5, so
    // valid values end at 224.
    if (whole.size() < lzma_header || whole[0] >= 225) fail(stream_path + ": not a .lzma stream");
    uint64_t declared = 0;
    // The size is little-endian in bytes 5 to 12, so the loop starts at the most significant byte.
    for (int b = 12; b >= 5; --b) declared = declared << 8 | whole[static_cast<size_t>(b)];
    if (declared != size) fail(stream_path + ": declares " + std::to_string(declared) + " bytes, the files hold " + std::to_string(size));
    // Undoes the packing: 109 gives lc 109 % 9 = 1, lp 12 % 5 = 2 and pb 109 / 45 = 2. This has to
    // happen before the probability array and the decoder options are made from these values.
    bench_lc = whole[0] % 9;
    bench_lp = whole[0] / 9 % 5;
    bench_pb = whole[0] / 45;
    stream.assign(whole.begin() + lzma_header, whole.end());
  }
  std::printf("data: %u bytes of MIPS code; stream: %zu bytes (lc %u lp %u pb %u)\n", size,
              stream.size(), bench_lc, bench_lp, bench_pb);

  std::vector<uint8_t> output(size);
  std::vector<uint32_t> probabilities(corvane::lzma::probability_word_count(bench_lc, bench_lp));
  lzma_options_lzma options = lzma_options(size);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;

  std::vector<double> core_times;
  std::vector<double> liblzma_times;
  for (int rep = 0; rep < repetitions; ++rep) {
    // The buffer still holds the right answer from the previous decode. Without clearing it, a
    // decoder that wrote nothing would pass the comparison.
    std::memset(output.data(), 0, size);
    auto start = std::chrono::steady_clock::now();
    const corvane::decode_result result = decode_with_core(stream, output, probabilities);
    core_times.push_back(seconds_since(start));
    // Checked after the time is taken, so the comparison is not measured.
    if (result != corvane::decode_result::success || output != data) {
      fail("the core's output differs from the input");
    }

    std::memset(output.data(), 0, size);
    // Setting up again on the same strm restarts the decoder for this repetition; one lzma_end
    // after the loop releases it.
    if (lzma_raw_decoder(&strm, filters) != LZMA_OK) fail("liblzma decoder setup failed");
    strm.next_in = stream.data();
    strm.avail_in = stream.size();
    strm.next_out = output.data();
    strm.avail_out = size;
    start = std::chrono::steady_clock::now();
    const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
    liblzma_times.push_back(seconds_since(start));
    if (ret != LZMA_STREAM_END || output != data) fail("liblzma's output differs from the input");
  }
  lzma_end(&strm);

  const double core = median(core_times);
  const double lib = median(liblzma_times);
  const double mib = size / 1048576.0;
  std::printf("repetitions: %d, alternating\n", repetitions);
  std::printf("core:    median %8.3f ms  %8.1f MiB/s output\n", core * 1e3, mib / core);
  std::printf("liblzma: median %8.3f ms  %8.1f MiB/s output\n", lib * 1e3, mib / lib);
  // Both decode the same bytes, so the throughput ratio is the inverse ratio of the times: 20 ms
  // for the core and 30 ms for liblzma give 1.5, and above 1 the core is faster.
  std::printf("ratio (core throughput / liblzma throughput): %.3f\n", lib / core);
  return 0;
}
