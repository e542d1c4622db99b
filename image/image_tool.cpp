// corvane-image: builds a loader image around a kernel.
//
//   pack   compress the raw kernel into one .lzma stream (or take a ready stream)
//   link   the loader archive with loader.ld and the stream, by the cross linker
//   cut    the flat image from the linked file, and the ELF wrapper around it
//   report the layout, printed and written to layout.txt
//
// Every output is written into a staging directory in OUTDIR and moved into place
// only when all are complete: a refusal leaves nothing behind.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/elf_reader.hpp"
#include "image/elf_wrapper.hpp"
#include "image/layout.hpp"
#include "image/link_step.hpp"
#include "image/lzma_pack.hpp"
#include "image/output_dir.hpp"
#include "image/stream_header.hpp"
#include "platform/addresses.hpp"

namespace {

using namespace corvane;
using namespace corvane::image;

constexpr const char* tool = "corvane-image";
constexpr int exit_refused = 1;
constexpr int exit_usage = 2;

// The defaults and limits quoted here are plain text, so a change to the packing defaults or the
// kernel room has to be repeated by hand. CORVANE_DEFAULT_LD must be a string literal, since it is
// joined to its neighbours at compile time.
constexpr const char* usage_text =
    "Usage: corvane-image [options] KERNEL -o OUTDIR\n"
    "\n"
    "Builds a loader image around KERNEL, a raw kernel that runs at 0x80060000 and is\n"
    "entered at its first byte. Writes, in OUTDIR (created if missing):\n"
    "  loader.bin          the flat image: byte i belongs at 0x81800000 + i\n"
    "  loader.elf          the ELF wrapper: one segment that places the image at 0x80060000\n"
    "  loader-symbols.elf  the linked loader with its symbols (objdump, gdb, the board)\n"
    "  layout.txt          the layout report, also printed\n"
    "\n"
    "Options:\n"
    "  -o, --output OUTDIR   where the image goes (required)\n"
    "      --lc N            literal context bits, 0..4 (default 1)\n"
    "      --lp N            literal position bits, 0..4, lc + lp <= 4 (default 2)\n"
    "      --pb N            position bits, 0..4 (default 2)\n"
    "      --dict SIZE       dictionary size in bytes, or with a KiB or MiB suffix,\n"
    "                        4KiB..1536MiB (default 8MiB)\n"
    "      --search          pack with several lc/lp/pb settings and keep the smallest\n"
    "                        stream (ties: the smaller probability array); prints each\n"
    "                        setting's stream size and probability array RAM need.\n"
    "                        Takes --dict, not --lc/--lp/--pb\n"
    "      --stream          KERNEL is a ready .lzma stream, used as it is\n"
    "      --unchecked-stream\n"
    "                        with --stream: build the image even when the loader would\n"
    "                        refuse the stream's header (a properties byte of 225 or more,\n"
    "                        a missing, empty or oversize declared size, fewer than 13\n"
    "                        bytes), with a warning. For tests of the loader's own checks:\n"
    "                        such an image does not boot a kernel.\n"
    "  -q, --quiet           do not print the layout report\n"
    "  -h, --help            this text\n"
    "\n"
    "Refused (exit 1, no output left behind): a missing or unreadable KERNEL, an empty\n"
    "kernel, a kernel larger than the 24772608 (0x017A0000) bytes of room below the\n"
    "loader, a stream whose header the loader would refuse, an image too large to be\n"
    "placed at 0x80060000, a failed link.\n"
    "\n"
    "Environment:\n"
    "  CORVANE_LD            the MIPS cross linker to use instead of the one found when\n"
    "                        the tool was built (" CORVANE_DEFAULT_LD ")\n"
    "\n"
    "Exit status: 0 image written, 1 input refused or build failed, 2 usage error.\n";

// packing_set is raised by --lc, --lp, --pb and --dict, lclppb_set by the first three alone. The
// two are separate because --stream excludes all four, while --search still accepts --dict.
struct options {
  std::string kernel;
  std::string outdir;
  bool stream = false;
  bool unchecked = false;
  bool quiet = false;
  bool packing_set = false;
  bool lclppb_set = false;
  bool search = false;
  pack_settings packing;
};

// A refusal of the input or a failure of the build: exit 1.
struct refusal {
  // Printed by main after the tool's name, so it should name the file or symbol concerned. The
  // type does not derive from std::exception: a refusal thrown inside build's try blocks passes
  // the handlers for link_error and elf_error unchanged.
  std::string message;
};

// std::exit does not unwind the stack, so this is for option parsing, before a staging directory
// exists.
[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", tool, message.c_str(), tool);
  std::exit(exit_usage);
}

// strtoul accepts leading blanks and signs, hence the test that the first character is a digit;
// that test refuses empty text too. Overflow shows in errno alone, which is why it is cleared
// first. Values from 5 to 8 pass here and are left to pack_settings_problem at the end of
// parse_options.
uint32_t parse_small(const char* option, const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (*text < '0' || *text > '9' || *end != '\0' || errno != 0 || v > 8) {
    usage_error(std::string(option) + " takes a number from 0 to 4, not '" + text + "'");
  }
  return static_cast<uint32_t>(v);
}

// Base 0 lets the number be decimal, hexadecimal with 0x or octal with a leading 0, so 010 means
// 8. What follows the digits is the suffix: 8MiB gives 8 * 1048576 = 8388608.
uint32_t parse_size(const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 0);
  unsigned long long scale = 1;
  const std::string suffix = end;
  if (suffix == "KiB" || suffix == "K") {
    scale = 1ull << 10;
  } else if (suffix == "MiB" || suffix == "M") {
    scale = 1ull << 20;
  } else if (!suffix.empty()) {
    // Zero marks an unknown suffix. The condition below tests it before dividing by scale.
    scale = 0;
  }
  // Comparing with the quotient avoids overflow in the product: with MiB the quotient is 4095, so
  // 4095MiB passes and 4096MiB is refused.
  if (*text < '0' || *text > '9' || errno != 0 || scale == 0 || v > UINT32_MAX / scale) {
    usage_error(std::string("--dict takes a size such as 8MiB, 65536 or 64KiB, not '") + text +
                "'");
  }
  return static_cast<uint32_t>(v * scale);
}

options parse_options(int argc, char** argv) {
  // Long-only options start at 256 so that they cannot collide with the character codes of the
  // short ones.
  enum { opt_lc = 256, opt_lp, opt_pb, opt_dict, opt_stream, opt_unchecked, opt_search };
  static const struct option longopts[] = {
      {"output", required_argument, nullptr, 'o'},
      {"lc", required_argument, nullptr, opt_lc},
      {"lp", required_argument, nullptr, opt_lp},
      {"pb", required_argument, nullptr, opt_pb},
      {"dict", required_argument, nullptr, opt_dict},
      {"stream", no_argument, nullptr, opt_stream},
      {"search", no_argument, nullptr, opt_search},
      {"unchecked-stream", no_argument, nullptr, opt_unchecked},
      {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0}};
  options o;
  // Silences getopt's own messages. The leading ':' in the option string makes a missing value
  // come back as ':' and not '?', so the two errors get different texts.
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":o:qh", longopts, nullptr)) != -1) {
    switch (c) {
      case 'o': o.outdir = optarg; break;
      case 'q': o.quiet = true; break;
      // Help ends the run as soon as it is met, so later arguments are not looked at.
      case 'h': std::fputs(usage_text, stdout); std::exit(0);
      case opt_lc: o.packing.lc = parse_small("--lc", optarg); o.packing_set = o.lclppb_set = true; break;
      case opt_lp: o.packing.lp = parse_small("--lp", optarg); o.packing_set = o.lclppb_set = true; break;
      case opt_pb: o.packing.pb = parse_small("--pb", optarg); o.packing_set = o.lclppb_set = true; break;
      case opt_search: o.search = true; break;
      case opt_dict: o.packing.dictionary_size = parse_size(optarg); o.packing_set = true; break;
      case opt_stream: o.stream = true; break;
      case opt_unchecked: o.unchecked = true; break;
      // A value can be missing only at the end of the command line, so the argument before optind
      // is the option itself.
      case ':': usage_error(std::string("option '") + argv[optind - 1] + "' needs a value");
      default: usage_error(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  // GNU getopt_long moves operands behind the options, so KERNEL may stand before -o and is still
  // at optind here.
  if (optind == argc) usage_error("no KERNEL given");
  if (argc - optind > 1) usage_error(std::string("more than one KERNEL given ('") +
                                     argv[optind + 1] + "')");
  o.kernel = argv[optind];
  if (o.outdir.empty()) usage_error("no output directory given (-o OUTDIR)");
  // Conflicts are judged after the loop, which makes the result independent of the order in which
  // options were given.
  if (o.unchecked && !o.stream) usage_error("--unchecked-stream needs --stream");
  if (o.stream && o.packing_set) {
    usage_error("--lc, --lp, --pb and --dict set the packing; a --stream is used as it is");
  }
  if (o.search && o.stream) usage_error("--search packs the kernel; a --stream is used as it is");
  if (o.search && o.lclppb_set) usage_error("--search chooses lc, lp and pb itself; give only --dict");
  // Called once all options are read, because a limit such as that on lc + lp spans two of them.
  // It sees the defaults for whatever was not given.
  if (auto problem = pack_settings_problem(o.packing)) usage_error(*problem);
  return o;
}

std::vector<uint8_t> read_file(const std::string& path, uint64_t limit) {
  // O_NONBLOCK: opening a FIFO would wait for a writer for ever; this way it is
  // refused below, as not a regular file. Reads of a regular file never block.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw refusal{path + ": cannot open: " + std::strerror(errno)};
  struct stat st{};
  // fstat works on the open descriptor, so the type and size checked belong to the very file that
  // is read, even if the path is replaced meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    throw refusal{path + (S_ISDIR(st.st_mode) ? ": is a directory" : ": not a regular file")};
  }
  // Refused before the buffer is allocated, so an oversize file costs no memory.
  if (static_cast<uint64_t>(st.st_size) > limit) {
    close(fd);
    throw refusal{path + ": " + std::to_string(st.st_size) + " bytes, more than the " +
                  std::to_string(kernel_room) + " bytes of kernel room below the loader"};
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t done = 0;
  // read may return fewer bytes than asked for, so it is repeated until the size from fstat is
  // reached. Bytes appended to the file in the meantime are not read.
  while (done < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno before the message is made.
      const int saved = errno;
      close(fd);
      throw refusal{path + ": cannot read: " + std::strerror(saved)};
    }
    // The file has shrunk since fstat; the resize below drops the part that was never filled.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  bytes.resize(done);
  return bytes;
}

// The carriage return rewrites the same terminal line, and the newline comes once consumed reaches
// total. A total of zero counts as 100 %; 3 of 8 bytes shows as 37 %.
void show_progress(const std::string& kernel, uint64_t consumed, uint64_t total) {
  const unsigned percent = total ? static_cast<unsigned>(consumed * 100 / total) : 100;
  std::fprintf(stderr, "\r%s: packing %s: %3u%%", tool, kernel.c_str(), percent);
  if (consumed == total) std::fputc('\n', stderr);
  std::fflush(stderr);
}

// Packs with every candidate setting and prints one line each; the chosen is marked.
std::vector<uint8_t> search_packing(const options& o, std::span<const uint8_t> kernel) {
  std::vector<search_entry> entries;
  size_t chosen = 0;
  // pack_kernel_search reports through its last two arguments: entries gets the settings tried,
  // chosen the index of the kept one, which marks its row in the table below.
  std::vector<uint8_t> stream =
      pack_kernel_search(kernel, search_candidates(o.packing.dictionary_size), entries, chosen);
  // Quiet drops the table; the search and the stream returned are the same.
  if (!o.quiet) {
    std::printf("packing search (%zu settings, dictionary %u bytes)\n", entries.size(),
                o.packing.dictionary_size);
    std::printf("  lc lp pb  stream bytes  probability array bytes\n");
    for (size_t i = 0; i < entries.size(); ++i) {
      const search_entry& e = entries[i];
      std::printf("  %2u %2u %2u  %12llu  %23llu%s\n", e.settings.lc, e.settings.lp,
                  e.settings.pb, static_cast<unsigned long long>(e.stream_size),
                  static_cast<unsigned long long>(e.probability_bytes),
                  i == chosen ? "  chosen" : "");
    }
  }
  return stream;
}

// Returns the stream to be linked and describes it through header and header_valid. A raw kernel
// is packed here; with --stream the input bytes are returned unchanged, and header_valid is false
// when their header has a problem that --unchecked-stream let through.
std::vector<uint8_t> make_stream(const options& o, stream_header& header, bool& header_valid) {
  // Anything larger than the room cannot become an image; do not read gigabytes to
  // say so.
  std::vector<uint8_t> input = read_file(o.kernel, uint64_t{kernel_room} + lzma_header_size);
  if (!o.stream) {
    if (input.empty()) throw refusal{o.kernel + ": empty; an empty kernel boots nothing"};
    // The read limit above leaves room for a stream header on top of the kernel room, so a raw
    // kernel slightly over the room gets through it and is refused here.
    if (input.size() > kernel_room) {
      throw refusal{o.kernel + ": " + std::to_string(input.size()) +
                    " bytes, more than the " + std::to_string(kernel_room) +
                    " bytes of kernel room below the loader"};
    }
    pack_progress progress;
    // The progress callback is set only when stderr is a terminal, so redirected output gets no
    // carriage returns. A search does not use it.
    if (isatty(STDERR_FILENO)) {
      progress = [&](uint64_t consumed, uint64_t total) { show_progress(o.kernel, consumed, total); };
    }
    std::vector<uint8_t> stream;
    try {
      if (o.search) {
        stream = search_packing(o, input);
      } else {
        stream = pack_kernel(input, o.packing, progress);
      }
    } catch (const pack_error& e) {
      // Gives the packer's reason the kernel's path and makes it an ordinary refusal.
      throw refusal{o.kernel + ": packing failed: " + e.what()};
    }
    // Read back from the packed bytes and not taken from the options, so the report shows what the
    // stream really declares. After a search, the options do not hold the chosen lc, lp and pb.
    header = decode_stream_header(std::span(stream).first<lzma_header_size>());
    header_valid = true;
    return stream;
  }

  header_valid = true;
  if (auto problem = stream_header_problem(input)) {
    if (!o.unchecked) {
      throw refusal{o.kernel + ": " + *problem + " (see --unchecked-stream)"};
    }
    // Goes to stderr even with --quiet, which concerns the report on stdout.
    std::fprintf(stderr, "%s: warning: %s: %s; built unchecked, this image will not boot a kernel\n",
                 tool, o.kernel.c_str(), problem->c_str());
    header_valid = false;
  }
  // An unchecked stream may be shorter than a header, and first on too short a span is undefined.
  // The header then keeps the zeros that build gave it.
  if (input.size() >= lzma_header_size) {
    header = decode_stream_header(std::span(input).first<lzma_header_size>());
  }
  return input;
}

// Absence is told apart from a symbol whose value is 0, because symbol_value returns an optional.
uint32_t required_symbol(const elf_file& elf, const char* name) {
  const auto value = elf.symbol_value(name);
  if (!value) throw refusal{std::string("the linked loader has no symbol ") + name};
  return *value;
}

// Returns 0 or throws; main turns what is thrown into exit status 1. The order matters: nothing is
// staged until the stream is known to fit, and commit comes after the last check and the last
// write.
int build(const options& o) {
  // Fail on a missing loader before a long compression, not after it.
  loader_files files;
  try {
    files = find_loader_files();
  } catch (const link_error& e) {
    throw refusal{e.what()};
  }

  stream_header header{};
  bool header_valid = false;
  const std::vector<uint8_t> stream = make_stream(o, header, header_valid);

  // The image holds at least the stream: a stream that alone cannot be placed is
  // refused before the link.
  if (auto problem = placement_problem(compute_layout(link_address, stream.size()))) {
    throw refusal{o.kernel + ": " + *problem};
  }

  output_dir out(o.outdir);
  // Staged as input for the link. It is not in the list given to commit, so it is not one of the
  // results.
  out.write("stream.lzma", stream);
  // The linker creates this file, not out.write, so its name is announced before the link runs.
  out.expect("loader-symbols.elf");
  try {
    link_loader(files, out.staging(), "loader-symbols.elf");
  } catch (const link_error& e) {
    throw refusal{o.kernel + ": " + e.what()};
  }

  // The linked file also carries symbols and headers, so its size is not held to the kernel room.
  const std::vector<uint8_t> linked = read_file(out.staged("loader-symbols.elf"), UINT32_MAX);
  elf_file elf;
  std::vector<uint8_t> flat;
  image_layout layout{};
  try {
    elf = read_elf(linked);
    const uint32_t stream_start = required_symbol(elf, "stream_start");
    // The earlier check placed the stream at link_address, a lower bound. Now its real start,
    // behind the loader's code, is known from the link, and the other addresses are computed from
    // it.
    layout = compute_layout(stream_start, stream.size());
    const image_layout linked_layout{required_symbol(elf, "stream_start"),
                                     required_symbol(elf, "image_end"),
                                     required_symbol(elf, "bss_start"),
                                     required_symbol(elf, "bss_end"),
                                     required_symbol(elf, "stack_top")};
    // The report and the placement check use the computed layout, so they would describe a
    // different image if loader.ld had placed anything elsewhere.
    if (linked_layout != layout) {
      throw refusal{"loader.ld and the image tool disagree on the layout: " + files.script};
    }
    // The flat image has no header to hold an entry point, and the ELF wrapper always enters at
    // the image's first byte, so startup has to be exactly there.
    if (elf.entry != link_address || required_symbol(elf, "startup") != link_address) {
      throw refusal{"startup is not the linked loader's first byte: " + files.script};
    }
    // Repeated with the full layout: a stream that fitted alone may not fit together with the
    // loader's code.
    if (auto problem = placement_problem(layout)) throw refusal{o.kernel + ": " + *problem};
    // Also verifies that the linked sections fill the range from link_address to image_end without
    // a gap, which the symbols alone do not prove.
    flat = cut_flat_image(elf, linked, link_address, static_cast<uint32_t>(layout.image_end));
  } catch (const elf_error& e) {
    throw refusal{out.staged("loader-symbols.elf") + ": " + e.what()};
  }

  // Built before anything is committed but printed last, so a report on stdout means that the
  // image is in place.
  const std::string report = layout_report({layout, header, header_valid});
  out.write("loader.bin", flat);
  // Wraps the same bytes that went into loader.bin, so the two outputs cannot differ in content.
  out.write("loader.elf", write_elf_wrapper(flat));
  out.write("layout.txt", std::span(reinterpret_cast<const uint8_t*>(report.data()), report.size()));
  out.commit({"loader.bin", "loader.elf", "loader-symbols.elf", "layout.txt"});
  if (!o.quiet) std::fputs(report.c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Stays outside the try block: usage errors exit with status 2 on their own, and the second
  // handler needs o for the kernel's path.
  const options o = parse_options(argc, argv);
  try {
    return build(o);
  } catch (const refusal& r) {
    // A refusal already names what it is about. Other exceptions, such as a failed allocation or
    // the length_error of write_elf_wrapper, do not, so the handler below adds the kernel's path.
    std::fprintf(stderr, "%s: %s\n", tool, r.message.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s: %s\n", tool, o.kernel.c_str(), e.what());
  }
  // Reached from both handlers, since a successful build has already returned.
  return exit_refused;
}
