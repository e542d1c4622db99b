// The loader's decode on the emulated board, in MIPS instructions per output byte.
//
// Loads an image the image tool built (loader.bin at the link address, the symbols
// of loader-symbols.elf), sets the two stream globals as boot_main does, calls
// read_stream_header and then lzma_decode through the board's call facility, and
// counts the instructions of the lzma_decode call alone (array fill included).
// The board's count is exact and the same on every run. The kernel it wrote is
// compared with the raw kernel when one is given.
//
// With --boot it also boots the ELF wrapper to the kernel's entry and prints the
// whole boot's count (move, banner, decode, cache maintenance).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "platform/addresses.hpp"

namespace {

constexpr uint64_t decode_budget = 20'000'000'000ull;
constexpr uint32_t bench_ram_mib = 128;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "board_bench: %s\n", what.c_str());
  std::exit(1);
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) fail(path + ": cannot open");
  return {std::istreambuf_iterator<char>(file), {}};
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  std::string kernel_path;
  bool boot = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf(
          "usage: board_bench [--boot] OUTDIR [KERNEL]\n"
          "OUTDIR is what corvane-image wrote (loader.bin, loader-symbols.elf,\n"
          "loader.elf). Counts the MIPS instructions of lzma_decode on the emulated\n"
          "board and prints them per output byte; checks the output against KERNEL\n"
          "when given. --boot also counts a whole boot up to the kernel's entry.\n");
      return 0;
    }
    if (arg == "--boot") {
      boot = true;
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "board_bench: unknown option %s (see --help)\n", arg.c_str());
      return 2;
    } else if (dir.empty()) {
      dir = arg;
    } else if (kernel_path.empty()) {
      kernel_path = arg;
    } else {
      std::fprintf(stderr, "board_bench: too many arguments (see --help)\n");
      return 2;
    }
  }
  if (dir.empty()) {
    std::fprintf(stderr, "board_bench: no OUTDIR given (see --help)\n");
    return 2;
  }

  using namespace corvane;
  const std::vector<uint8_t> flat = read_file(dir + "/loader.bin");
  const std::vector<uint8_t> symbols = read_file(dir + "/loader-symbols.elf");
  try {
    board::board_config config;
    config.ram_mib = bench_ram_mib;
    board::board b(config);
    b.load_flat(flat, link_address);
    b.load_symbols(symbols, dir + "/loader-symbols.elf");
    const uint32_t stream_start = b.symbol("stream_start");
    const uint32_t image_end = b.symbol("image_end");
    b.write_word(b.symbol("stream_cursor"), stream_start);
    b.write_word(b.symbol("stream_remaining"), image_end - stream_start);
    b.write_word(b.symbol("kernel_load_address"), kernel_load_address_value);

    const board::run_result header = b.call("read_stream_header", {});
    if (header.how != board::outcome::returned || header.value == 0) {
      fail(dir + ": read_stream_header refused the stream (" + board::to_string(header.how) + ")");
    }
    const uint32_t size = b.read_word(b.symbol("kernel_size"));
    board::call_options call;
    call.budget = decode_budget;
    const board::run_result decode = b.call("lzma_decode", {}, call);
    if (decode.how != board::outcome::returned || decode.value != 0) {
      fail(dir + ": lzma_decode did not return success (" + board::to_string(decode.how) + " " +
           decode.fault + ")");
    }
    if (!kernel_path.empty()) {
      const std::vector<uint8_t> kernel = read_file(kernel_path);
      if (kernel.size() != size || b.read(kernel_load_address_value, size) != kernel) {
        fail(dir + ": the decoded kernel differs from " + kernel_path);
      }
    }
    std::printf("board: stream %u bytes, kernel %u bytes%s\n", image_end - stream_start, size,
                kernel_path.empty() ? "" : " (checked)");
    std::printf("board: lzma_decode %llu instructions, %.2f per output byte\n",
                static_cast<unsigned long long>(decode.instructions),
                static_cast<double>(decode.instructions) / size);

    if (boot) {
      board::board whole(config);
      board::boot_options options;
      options.image = read_file(dir + "/loader.elf");
      options.image_name = dir + "/loader.elf";
      options.budget = decode_budget;
      options.stop_at_kernel = true;
      const board::run_result r = whole.boot(options);
      if (r.how != board::outcome::kernel_entered) fail(dir + ": the boot did not reach the kernel");
      std::printf("board: whole boot to the kernel's entry %llu instructions, %.2f per byte\n",
                  static_cast<unsigned long long>(r.instructions),
                  static_cast<double>(r.instructions) / size);
    }
  } catch (const board::board_error& e) {
    fail(e.what());
  }
  return 0;
}
