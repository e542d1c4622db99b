// corvane-board: boots an image on the emulated board, streams its console to
// standard output and ends with one line that says how the boot ended.
//
// Exit status: 0 the kernel was entered; 3 the loader halted; 4 the budget ran out
// before the kernel was entered; 1 an error of the board or the image (refused image,
// CPU exception, forbidden device access); 2 a usage error.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.hpp"
#include "board/elf32.hpp"

namespace {

using namespace corvane::board;

// report() and run() return these values and main() hands them to the shell. usage_text and the
// comment at the top list the same numbers in prose, so a change here has to be repeated there.
constexpr int exit_kernel = 0;
constexpr int exit_error = 1;
constexpr int exit_usage = 2;
constexpr int exit_halted = 3;
constexpr int exit_budget = 4;

// The defaults and limits in this text are typed by hand. The code takes them from boot_options,
// board_config and max_ram_mib, so a change to one of those does not show up here by itself.
const char* const usage_text =
    "usage: corvane-board [options] IMAGE\n"
    "Boots IMAGE on the emulated board (MIPS32 24Kc, big-endian) and streams its serial\n"
    "console to standard output; the last line says how the boot ended.\n"
    "\n"
    "  --flat             IMAGE is a flat image (default: an ELF wrapper)\n"
    "  --at ADDR          place the image's first byte at ADDR, a 4-byte aligned kseg0\n"
    "                     or kseg1 address (default: the wrapper's address; 0x80060000\n"
    "                     for a flat image)\n"
    "  --args A0,A1,A2,A3 the boot arguments in a0..a3 (default: 0,0,0,0)\n"
    "  --ram MIB          RAM size in MiB, 1 to 384 (default: 64)\n"
    "  --budget N         stop after N instructions (default: 10000000000)\n"
    "  --thre-busy N      the UART reports THRE clear for N status loads after each\n"
    "                     character (default: 0, always ready)\n"
    "  --stop-at-kernel   stop at the kernel's first instruction and print the registers\n"
    "  --no-coherence     do not check the caches' coherence before code runs\n"
    "  --ignore-cache-ops treat CACHE instructions as absent for the coherence check\n"
    "  --profile          print the instructions of the boot by phase before the last\n"
    "                     line (needs the loader's symbols)\n"
    "  --symbols FILE     the loader's symbols for --profile (default: loader-symbols.elf\n"
    "                     next to IMAGE)\n"
    "  --help             this text\n"
    "\n"
    "Exit status: 0 kernel entered, 3 loader halted, 4 budget spent in the loader,\n"
    "1 error of the board or the image, 2 usage error.\n";

// Not derived from std::exception, so main() needs a separate handler for it; that handler is what
// gives a bad command line status 2 instead of 1.
struct usage_error {
  std::string what;
};

// Base 0 lets the prefix choose the base: "16", "0x10" and "020" all give 16. The result is
// nullopt for empty text, a leading sign, trailing characters, overflow or a value above max.
std::optional<uint64_t> parse_number(std::string_view s, uint64_t max) {
  if (s.empty()) return std::nullopt;
  // strtoull needs a terminated string, and s may be a slice of a longer one, such as one item of
  // "0,1,2,3".
  const std::string text(s);
  // strtoull accepts a minus sign and wraps the value: "-1" would come back as 2^64-1 and pass
  // when max is UINT64_MAX.
  if (text[0] == '-' || text[0] == '+') return std::nullopt;
  // strtoull sets errno on overflow but does not clear it on success, so a value left by an
  // earlier call would look like a failure.
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // The end test refuses partly numeric text: for "12k" the parse stops at the k, one short of the
  // end.
  if (errno != 0 || end != text.c_str() + text.size() || v > max) return std::nullopt;
  return v;
}

// Turns parse_number's nullopt into a usage_error that names the option and quotes the text, so
// callers can use the result unchecked.
uint64_t number_option(std::string_view option, std::string_view value, uint64_t max) {
  const auto v = parse_number(value, max);
  if (!v) throw usage_error{std::string(option) + ": not a number in range: '" + std::string(value) + "'"};
  return *v;
}

// Splits at the commas and needs exactly four numbers. "1,2,3" leaves the loop with n = 3 and is
// refused below; "1,2,3," has an empty fourth item, which number_option refuses.
std::array<uint32_t, 4> parse_args(std::string_view value) {
  std::array<uint32_t, 4> args{};
  size_t n = 0;
  size_t start = 0;
  while (true) {
    const size_t comma = value.find(',', start);
    const std::string_view item = value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // Tested before the store, because a fifth item would be written past the end of the array.
    if (n == args.size()) throw usage_error{"--args: more than four values"};
    args[n++] = static_cast<uint32_t>(number_option("--args", item, UINT32_MAX));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (n != args.size()) throw usage_error{"--args: four values are needed, A0,A1,A2,A3"};
  return args;
}

// The index in names is the register number, so the order must match s.gpr. Each piece starts with
// a space, which lets report() append the text straight after its colon.
std::string registers_text(const cpu_snapshot& s) {
  static const char* const names[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3",
                                        "t0",   "t1", "t2", "t3", "t4", "t5", "t6", "t7",
                                        "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7",
                                        "t8",   "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
  std::string out;
  // The longest piece is the hi/lo pair: 24 characters and the terminator, 25 of the 32 bytes.
  char buf[32];
  for (int i = 0; i < 32; ++i) {
    std::snprintf(buf, sizeof buf, " %s=%08x", names[i], s.gpr[i]);
    out += buf;
  }
  std::snprintf(buf, sizeof buf, " hi=%08x lo=%08x", s.hi, s.lo);
  out += buf;
  std::snprintf(buf, sizeof buf, " status=%08x", s.status);
  out += buf;
  return out;
}

// The profile as a table: one line per phase, then the total and the decoding's cost
// per kernel byte.
void print_profile(const boot_profile& p) {
  const uint64_t total = p.total();
  std::printf("corvane-board: profile (instructions by phase)\n");
  // The cast from the index needs the phases numbered from 0 without gaps, up to boot_phase_count.
  for (size_t i = 0; i < boot_phase_count; ++i) {
    const auto phase = static_cast<boot_phase>(i);
    // A run that counted nothing prints 0.0% instead of dividing by zero; 250 of 1000 instructions
    // print as 25.0%.
    const double share = total == 0 ? 0.0 : 100.0 * static_cast<double>(p[phase]) / static_cast<double>(total);
    std::printf("  %-9s %14" PRIu64 "  %5.1f%%\n", to_string(phase), p[phase], share);
  }
  std::printf("  %-9s %14" PRIu64 "\n", "total", total);
  std::printf("  decoding: %" PRIu32 " kernel bytes, %.2f instructions per byte\n", p.output_bytes,
              p.decode_per_byte());
}

// Chooses the closing line and the exit status first and prints afterwards, so that the line comes
// last, below the console text and the profile. Once the kernel was entered, a halt, a spent
// budget or a power-off still counts as success.
int report(const run_result& r, uint64_t budget) {
  const std::string count = std::to_string(r.instructions) + " instructions";
  char pc[16];
  std::snprintf(pc, sizeof pc, "%08x", r.stop_pc);
  std::string line;
  int status = exit_kernel;
  const bool in_kernel = r.kernel_was_entered();
  switch (r.how) {
    case outcome::kernel_entered:
      // Relies on kernel_entry being set whenever the outcome is kernel_entered; it is
      // dereferenced without a test.
      line = "kernel entered at " + std::string(pc) + " after " + count + ":" + registers_text(*r.kernel_entry);
      break;
    case outcome::powered_off:
      // The kernel's power-off code appears in the text alone; the exit status stays 0 whatever
      // the code is.
      line = "kernel stopped the board with code " + std::to_string(r.poweroff_code) + " after " + count;
      if (!in_kernel) {
        line = "the board was powered off with code " + std::to_string(r.poweroff_code) +
               " before the kernel was entered, after " + count;
        status = exit_error;
      }
      break;
    case outcome::halted:
      line = in_kernel ? "kernel entered, then halted at " + std::string(pc) + " after " + count
                       : "loader halted at " + std::string(pc) + " after " + count;
      status = in_kernel ? exit_kernel : exit_halted;
      break;
    case outcome::budget_spent:
      // One expression builds both wordings. With a budget of 1000 they are "budget spent in the
      // loader: 1000 instructions (pc ...)" and "kernel entered, then the budget of 1000
      // instructions ran out (pc ...)".
      line = (in_kernel ? "kernel entered, then the budget of " : "budget spent in the loader: ") +
             std::to_string(budget) + " instructions" + (in_kernel ? " ran out" : "") + " (pc " + pc + ")";
      status = in_kernel ? exit_kernel : exit_budget;
      break;
    case outcome::returned:
    case outcome::fault:
      line = "board error: " + r.fault;
      status = exit_error;
      break;
  }
  std::fflush(stdout);
  // The console may stop in the middle of a line; the added newline keeps the profile and the
  // closing line from being glued to it.
  if (!r.console.empty() && r.console.back() != '\n' && r.console.back() != '\r') std::fputc('\n', stdout);
  if (r.profile) print_profile(*r.profile);
  std::printf("corvane-board: %s\n", line.c_str());
  return status;
}

// Keeps the slash: "out/image.bin" gives "out/loader-symbols.elf". A path without a slash gives
// the bare name, looked up in the current directory.
std::string symbols_next_to(const std::string& image_path) {
  const size_t slash = image_path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : image_path.substr(0, slash + 1);
  return dir + "loader-symbols.elf";
}

// Parses the whole command line, then loads the files, then boots. Usage errors leave as
// exceptions for main(); file and board errors are reported here and return exit_error.
int run(int argc, char** argv) {
  boot_options options;
  board_config config;
  std::string image_path;
  bool profile = false;
  std::string symbols_path;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    bool has_inline_value = false;
    // Splits "--ram=32" at the first '=', so a value may itself contain one. Arguments without the
    // leading "--", such as an image path, are left whole.
    if (arg.starts_with("--") && arg.find('=') != std::string_view::npos) {
      value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
      has_inline_value = true;
    }
    // Without an inline value this takes the next argument and advances i, so an option must call
    // it just once. The next argument is taken even if it looks like an option: "--ram --flat"
    // fails in number_option.
    auto need_value = [&]() -> std::string_view {
      if (has_inline_value) return value;
      if (i + 1 >= argc) throw usage_error{std::string(arg) + " needs a value"};
      return argv[++i];
    };
    auto no_value = [&] {
      if (has_inline_value) throw usage_error{std::string(arg) + " takes no value"};
    };
    if (arg == "--help" || arg == "-h") {
      no_value();
      std::fputs(usage_text, stdout);
      return 0;
    } else if (arg == "--flat") {
      no_value();
      options.format = image_format::flat;
    } else if (arg == "--stop-at-kernel") {
      no_value();
      options.stop_at_kernel = true;
    } else if (arg == "--no-coherence") {
      no_value();
      config.check_coherence = false;
    } else if (arg == "--ignore-cache-ops") {
      no_value();
      config.ignore_cache_ops = true;
    } else if (arg == "--profile") {
      no_value();
      profile = true;
    } else if (arg == "--symbols") {
      symbols_path = need_value();
      // An empty path means "not given" in the checks below, so "--symbols=" has to be refused
      // here.
      if (symbols_path.empty()) throw usage_error{"--symbols needs a file name"};
    } else if (arg == "--at") {
      // Checks just that the number fits 32 bits, not its alignment or segment.
      options.place_at = static_cast<uint32_t>(number_option(arg, need_value(), UINT32_MAX));
    } else if (arg == "--args") {
      options.entry.args = parse_args(need_value());
    } else if (arg == "--ram") {
      config.ram_mib = static_cast<uint32_t>(number_option(arg, need_value(), max_ram_mib));
      if (config.ram_mib == 0) throw usage_error{"--ram: at least 1 MiB"};
    } else if (arg == "--budget") {
      options.budget = number_option(arg, need_value(), UINT64_MAX);
    } else if (arg == "--thre-busy") {
      config.uart.busy_loads_after_store = static_cast<uint32_t>(number_option(arg, need_value(), UINT32_MAX));
    } else if (arg.starts_with("-") && arg != "-") {
      // A lone "-" does not come here; it is taken as the IMAGE name.
      throw usage_error{"unknown option " + std::string(arg)};
    } else if (image_path.empty()) {
      image_path = arg;
    } else {
      throw usage_error{"more than one IMAGE"};
    }
  }
  if (image_path.empty()) throw usage_error{"no IMAGE given"};
  // Tested after the loop because the two options may come in either order.
  if (!symbols_path.empty() && !profile) throw usage_error{"--symbols is for --profile"};

  try {
    options.image = corvane::elf32::read_file(image_path);
    if (profile) {
      // The default path is worked out under --profile alone, so a plain boot needs no symbols
      // file.
      if (symbols_path.empty()) symbols_path = symbols_next_to(image_path);
      options.profile = profile_map_from_symbols(corvane::elf32::read_file(symbols_path), symbols_path);
    }
  } catch (const corvane::elf32::error& e) {
    std::fprintf(stderr, "corvane-board: %s\n", e.what());
    return exit_error;
  } catch (const board_error& e) {
    std::fprintf(stderr, "corvane-board: %s\n", e.what());
    return exit_error;
  }
  options.image_name = image_path;
  // Has to be in config before the board is constructed from it. Flushing after each byte shows
  // the console while the boot is still running.
  config.console_sink = [](uint8_t byte) {
    std::fputc(byte, stdout);
    std::fflush(stdout);
  };
  try {
    board b(config);
    return report(b.boot(options), options.budget);
  } catch (const board_error& e) {
    // Pushes pending console text out before the message, which goes to the separate stderr
    // stream.
    std::fflush(stdout);
    std::fprintf(stderr, "corvane-board: %s\n", e.what());
    return exit_error;
  }
}

}  // namespace

// Turns exceptions that leave run() into an exit status; one that escaped main() would end the
// process through std::terminate.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const usage_error& e) {
    std::fprintf(stderr, "corvane-board: %s\n%s", e.what.c_str(), "Try 'corvane-board --help'.\n");
    return exit_usage;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvane-board: %s\n", e.what());
    return exit_error;
  }
}
