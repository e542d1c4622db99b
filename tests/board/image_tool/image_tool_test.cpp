// The image tool run for real on the staged loader: what it writes (checked with the
// cross binutils and byte by byte), the layout rules over several streams, and every
// refusal, which must leave nothing behind.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "image/elf32.hpp"
#include "image/stream_header.hpp"

// Runs the image tool as a child process on generated kernels and streams, then checks its exit
// status, its printed text and the files it leaves. Each test works in a temporary directory of
// its own: helpers write an input there, start the tool and read the results back. The symbols in
// loader-symbols.elf give link addresses, and subtracting link_base turns one into an offset in
// loader.bin, which is how most layout checks tie the two files together. Ready-made streams stand
// in for packed kernels wherever a test needs an exact length or an odd header.
extern char** environ;

namespace corvane::image {
namespace {

constexpr uint32_t link_base = 0x81800000;
// The distance from the load address 0x80060000 up to link_base: 0x80060000 + 0x017A0000 =
// 0x81800000. In decimal it is 24772608, the figure the report prints as the kernel room.
constexpr uint32_t room = 0x017A0000;

struct run_result {
  // The exit status, or -1 when the child did not exit normally, so a crash cannot pass for a
  // refusal (1) or a usage error (2).
  int status;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as an empty string, with no failure recorded here; callers
// notice through the contents they expect.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  const std::string s = read_text(path);
  return {s.begin(), s.end()};
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// tool is started on it. An empty vector still creates the file, which the empty-kernel case uses.
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A directory that cannot be opened gives an empty list, the same as an empty one, so tests that
// must tell the two apart use access() instead. Hidden files are listed too, so a leftover
// temporary would show.
std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  // readdir promises no order, and the callers compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

class ImageTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
    // XXXXXX in place.
    char pattern[] = "/tmp/corvane-image-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Runs a program with its output captured; extra_env entries are NAME=VALUE.
  run_result run(const std::vector<std::string>& args,
                 const std::vector<std::string>& extra_env = {}) {
    // Output goes to files and not pipes, so the child can never block on a full pipe while
    // waitpid below waits for it. Each run truncates the same two files, which is why their
    // contents are copied into the result. They lie beside the test's inputs, outside any OUTDIR,
    // and so stay out of its listings.
    const std::string out = path(".stdout"), err = path(".stderr");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The spawn call wants pointers to mutable char, so the strings are copied. Both copies must
    // stay unchanged from here until the spawn, since argv and envp point into their buffers.
    std::vector<std::string> args_copy = args, env_copy = extra_env;
    std::vector<char*> argv, envp;
    for (auto& a : args_copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_EQ(posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0) << args[0];
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(out), read_text(err)};
  }

  run_result tool(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), IMAGE_TOOL);
    return run(args, env);
  }

  // A stream with a sound header for a small kernel and `length` bytes in all: the
  // tool takes it as it is, which gives any stream length we like.
  std::string stream_file(const std::string& name, size_t length, uint8_t properties = 0x6D,
                          uint64_t declared = 16) {
    // The defaults describe a header the tool accepts: a valid properties byte, an 8 MiB
    // dictionary and a declared kernel of 16 bytes. Tests spoil one field at a time, so a refusal
    // can only be about that field.
    const auto h = encode_stream_header(
        {.properties = properties, .dictionary_size = 1u << 23, .uncompressed_size = declared});
    std::vector<uint8_t> s(h.begin(), h.end());
    // Growing to at least the header size and cutting back afterwards lets one path serve short
    // files as well. With length 12 the vector stays at 13 bytes, the fill loop does nothing, and
    // the final resize cuts off the last header byte.
    s.resize(std::max(length, s.size()));
    for (size_t i = lzma_header_size; i < s.size(); ++i) s[i] = static_cast<uint8_t>(i * 7 + 1);
    s.resize(length);
    write_bytes(path(name), s);
    return path(name);
  }

  std::string kernel_file(const std::string& name, size_t length) {
    std::vector<uint8_t> k(length);
    // A multiplicative fill gives varied bytes that are the same in every run: byte 0 is 0, byte 1
    // is (2654435761 >> 13) & 0xFF = 187.
    for (size_t i = 0; i < length; ++i) k[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    write_bytes(path(name), k);
    return path(name);
  }

  // Builds an image from a ready stream into OUTDIR `out`; fails the test unless the
  // tool succeeds.
  elf32::file build_stream(const std::string& stream, const std::string& out) {
    // The stream is a full path, as stream_file returns it, while out is a bare name below the
    // test's directory. The quiet flag leaves layout.txt as the only copy of the report.
    const run_result r = tool({"--stream", stream, "-o", path(out), "-q"});
    EXPECT_EQ(r.status, 0) << r.err;
    return elf32::parse(read_bytes(path(out + "/loader-symbols.elf")));
  }

  std::string dir_;
};

// A missing symbol is recorded as a failure and then counts as 0, so the calling test runs on and
// its later address checks may fail as a consequence.
uint32_t symbol(const elf32::file& elf, const char* name) {
  const elf32::symbol* s = elf.find_symbol(name);
  EXPECT_NE(s, nullptr) << name;
  return s != nullptr ? s->value : 0;
}

TEST_F(ImageTool, WritesTheFourFilesAndTheReport) {
  const std::string kernel = kernel_file("kernel.bin", 200000);
  const run_result r = tool({kernel, "-o", path("out")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(list_dir(path("out")),
            (std::vector<std::string>{"layout.txt", "loader-symbols.elf", "loader.bin", "loader.elf"}));
  // Without -q the report is printed as well as saved, and the two must match byte for byte.
  EXPECT_EQ(read_text(path("out/layout.txt")), r.out);
  EXPECT_NE(r.out.find("kernel room: 200000 of 24772608 bytes used, 24572608 left"),
            std::string::npos)
      << r.out;

  const std::vector<uint8_t> bin = read_bytes(path("out/loader.bin"));
  const std::vector<uint8_t> elf_bytes = read_bytes(path("out/loader.elf"));
  const elf32::file linked = elf32::parse(read_bytes(path("out/loader-symbols.elf")));
  const uint32_t stream_start = symbol(linked, "stream_start");
  // The flat file stops at image_end: the zeroed data and the stack above it take no bytes in it.
  ASSERT_EQ(bin.size(), symbol(linked, "image_end") - link_base);

  // The wrapper carries the flat image at 0x1000, byte for byte.
  ASSERT_GE(elf_bytes.size(), 0x1000 + bin.size());
  EXPECT_TRUE(std::equal(bin.begin(), bin.end(), elf_bytes.begin() + 0x1000));

  // The image ends with the stream: its header declares the kernel, and the
  // report's map says where.
  const size_t at = stream_start - link_base;
  ASSERT_GT(bin.size(), at + lzma_header_size);
  const stream_header h = decode_stream_header(std::span(bin).subspan(at).first<13>());
  // In the LZMA properties byte, (pb * 5 + lp) * 9 + lc, 0x6D is 109 = (2 * 5 + 2) * 9 + 1: lc 1,
  // lp 2, pb 2. No packing option was given, so this pins the tool's defaults.
  EXPECT_EQ(h.properties, 0x6D);
  EXPECT_EQ(h.uncompressed_size, 200000u);
}

TEST_F(ImageTool, ReadyStreamIsPlacedAsItIs) {
  const std::string stream = stream_file("s.lzma", 4321);
  const elf32::file linked = build_stream(stream, "out");
  const std::vector<uint8_t> bin = read_bytes(path("out/loader.bin"));
  const std::vector<uint8_t> s = read_bytes(stream);
  const size_t at = symbol(linked, "stream_start") - link_base;
  // Equality and not a lower bound: no padding may follow the stream.
  ASSERT_EQ(bin.size(), at + s.size());
  EXPECT_TRUE(std::equal(s.begin(), s.end(), bin.begin() + at));
}

TEST_F(ImageTool, BinutilsReadTheWrapper) {
  const std::string stream = stream_file("s.lzma", 1001);
  build_stream(stream, "out");
  const uint32_t size = static_cast<uint32_t>(read_bytes(path("out/loader.bin")).size());
  char size_hex[16], end_hex[16];
  // Eight digits are printed so that the expected lines can drop leading zeros to suit readelf's
  // columns. For a size of 0x1a2c the text is 00001a2c; + 3 leaves 01a2c for the segment line and
  // + 2 leaves 001a2c for the section line. This needs an image below 0x100000 bytes, or + 3 would
  // drop a digit that counts.
  std::snprintf(size_hex, sizeof size_hex, "%08x", size);
  std::snprintf(end_hex, sizeof end_hex, "%08x", 0x80060000u + size);

  const run_result re = run({MIPS_READELF, "-a", "-W", path("out/loader.elf")});
  EXPECT_EQ(re.status, 0);
  EXPECT_EQ(re.err, "");
  EXPECT_EQ(re.out.find("Warning"), std::string::npos) << re.out;
  for (const std::string& want : {
           std::string("Entry point address:               0x80060000"),
           std::string("Flags:                             0x0"),
           "LOAD           0x001000 0x80060000 0x80060000 0x" + std::string(size_hex + 3) +
               " 0x" + std::string(size_hex + 3) + " R E 0x1000",
           "[ 1] .text             PROGBITS        80060000 001000 " + std::string(size_hex + 2) +
               " 00  AX  0   0  1",
           std::string("80060000     0 NOTYPE  GLOBAL DEFAULT    1 startup"),
           std::string("80060000     0 NOTYPE  GLOBAL DEFAULT    1 _binary_loader_bin_start"),
           std::string(end_hex) + "     0 NOTYPE  GLOBAL DEFAULT    1 _binary_loader_bin_end",
           std::string(size_hex) + "     0 NOTYPE  GLOBAL DEFAULT  ABS _binary_loader_bin_size",
           std::string("There are no relocations in this file."),
       }) {
    EXPECT_NE(re.out.find(want), std::string::npos) << want << "\nin\n" << re.out;
  }

  const run_result nm = run({MIPS_NM, path("out/loader.elf")});
  EXPECT_EQ(nm.status, 0) << nm.err;
  std::map<std::string, uint32_t> globals;
  std::istringstream lines(nm.out);
  // Reading by threes relies on each line having a value. nm prints none for an undefined symbol,
  // so the wrapper must not have one.
  for (std::string value, type, name; lines >> value >> type >> name;) {
    globals[name] = static_cast<uint32_t>(std::stoull(value, nullptr, 16));
  }
  // Comparing the whole map also fails on a symbol too many, which searching for the four names
  // would miss.
  EXPECT_EQ(globals, (std::map<std::string, uint32_t>{{"_binary_loader_bin_end", 0x80060000u + size},
                                                      {"_binary_loader_bin_size", size},
                                                      {"_binary_loader_bin_start", 0x80060000u},
                                                      {"startup", 0x80060000u}}));

  // The first instruction at the load address is startup's, as linked.
  const run_result wrapped = run({MIPS_OBJDUMP, "-d", path("out/loader.elf")});
  // The same code is disassembled at two addresses, 0x80060000 in the wrapper and 0x81800000 in
  // the linked loader, so only the instruction word captured by each pattern can be compared.
  const run_result linked = run({MIPS_OBJDUMP, "-d", path("out/loader-symbols.elf")});
  std::smatch m1, m2;
  const std::regex first_wrapped("\n80060000:\t([0-9a-f]{8}) \t");
  const std::regex first_linked("<startup>:\n81800000:\t([0-9a-f]{8}) \t");
  // Fatal, since the groups read below exist only after a match. The match objects hold iterators
  // into the two outputs, so those strings must outlive them.
  ASSERT_TRUE(std::regex_search(wrapped.out, m1, first_wrapped)) << wrapped.out.substr(0, 400);
  ASSERT_TRUE(std::regex_search(linked.out, m2, first_linked)) << linked.out.substr(0, 400);
  EXPECT_EQ(m1[1], m2[1]);
}

TEST_F(ImageTool, LinkedLoaderHoldsOnlyCodeStringsAndStream) {
  build_stream(stream_file("s.lzma", 999), "out");
  const std::vector<uint8_t> bytes = read_bytes(path("out/loader-symbols.elf"));
  const elf32::file elf = elf32::parse(bytes);
  constexpr uint32_t shf_write = 1, shf_alloc = 2, sht_nobits = 8, sht_rel = 9, sht_rela = 4;
  const uint32_t image_end = symbol(elf, "image_end");
  for (const elf32::section& s : elf.sections) {
    SCOPED_TRACE(s.name);
    EXPECT_NE(s.type, sht_rel);
    EXPECT_NE(s.type, sht_rela);
    for (const char* banned : {".data", ".sdata", ".MIPS.abiflags", ".reginfo", ".note", ".comment",
                               ".pdr", ".rel", ".got"}) {
      // rfind with position 0 tests for a prefix only: .rel also bans .rela.text, while .rodata is
      // not caught by .data.
      EXPECT_NE(s.name.rfind(banned, 0), 0u) << "section " << s.name;
    }
    // Picks the sections that put bytes into the image. The zeroed data is writable by nature but
    // occupies no file space, so the no-bits type exempts it.
    if ((s.flags & shf_alloc) && s.type != sht_nobits && s.size) {
      EXPECT_EQ(s.flags & shf_write, 0u) << "writable initialised section";
      EXPECT_GE(s.addr, link_base);
      EXPECT_LE(s.addr + s.size, image_end);
    }
  }
  for (const elf32::symbol& s : elf.symbols) {
    // The first entry of an ELF symbol table is nameless and undefined by definition, so nameless
    // entries are passed over.
    if (!s.name.empty()) {
      EXPECT_NE(s.shndx, 0u) << "undefined symbol " << s.name;
    }
  }
  EXPECT_EQ(symbol(elf, "startup"), link_base);
  EXPECT_EQ(elf.entry, link_base);

  const uint32_t bss = symbol(elf, "bss_start");
  const char* globals[] = {"stream_remaining", "stream_cursor", "lzma_lc",           "lzma_lp",
                           "lzma_pb",          "kernel_size",   "kernel_load_address"};
  // Pins order as well as presence: the seven words follow each other from bss_start, the last at
  // + 24 and ending at + 28. bss_end at + 32 is the next multiple of 8, and the stack takes the
  // 0x2000 bytes above it.
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(symbol(elf, globals[i]), bss + 4 * i) << globals[i];
  EXPECT_EQ(symbol(elf, "bss_end"), bss + 32);
  EXPECT_EQ(symbol(elf, "stack_top"), bss + 32 + 0x2000);
}

// The loader's messages in the read-only data: each text once, each beginning on a
// word boundary, the bytes after its NUL up to the next boundary zero.
TEST_F(ImageTool, MessagesStoredOnceOnWordBoundaries) {
  build_stream(stream_file("s.lzma", 100), "out");
  const elf32::file elf = elf32::parse(read_bytes(path("out/loader-symbols.elf")));
  const std::vector<uint8_t> bin = read_bytes(path("out/loader.bin"));
  const elf32::section* rodata = nullptr;
  for (const elf32::section& s : elf.sections) {
    if (s.name == ".rodata") rodata = &s;
  }
  ASSERT_NE(rodata, nullptr);
  const size_t begin = rodata->addr - link_base, end = begin + rodata->size;
  // The strings must end exactly where the stream begins, so any fill after the last message
  // counts as part of this section.
  ASSERT_EQ(end, symbol(elf, "stream_start") - link_base) << "the stream follows the strings";
  const std::string data(bin.begin() + begin, bin.begin() + end);

  for (const char* message :
       {"fatal error in lp_Print!", "\n\nCorvane kernel loader for AR7XXX/AR9XXX\n",
        "Incorrect LZMA stream properties!\n", "\nSystem halted!\n", "Decompressing kernel... ",
        "done!\n", "failed, ", "data error!\n", "Starting kernel at %08x...\n\n"}) {
    // Searching with the NUL included proves that the stored text ends there and is not merely the
    // start of a longer one.
    const std::string text(message, std::strlen(message) + 1);  // with its NUL
    SCOPED_TRACE(message);
    const size_t at = data.find(text);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(data.find(text, at + 1), std::string::npos) << "stored twice";
    EXPECT_EQ((rodata->addr + at) % 4, 0u);
    // Steps from the byte after the NUL to the next multiple of 4. "done!\n" takes 7 bytes with
    // its NUL and leaves one fill byte; "failed, " takes 9 and leaves three. Offsets in data match
    // addresses here only because the section itself starts on a word boundary.
    for (size_t i = at + text.size(); i % 4 != 0; ++i) EXPECT_EQ(data[i], 0) << "fill at " << i;
  }
}

TEST_F(ImageTool, LayoutFollowsTheStreamLength) {
  const elf32::file first = build_stream(stream_file("a.lzma", 1000), "a");
  const uint32_t stream_start = symbol(first, "stream_start");
  EXPECT_EQ(stream_start % 4, 0u) << "the strings' zero fill ends on a word boundary";

  // Stream lengths that end the image on every remainder mod 8, including none.
  for (uint32_t rem = 0; rem < 8; ++rem) {
    // Picks the length from 2000 to 2007 that puts image_end on the wanted remainder. If
    // stream_start is 4 mod 8 and rem is 1, (1 - 4 - 2000) & 7 is 5, the length is 2005, and 4 +
    // 2005 = 2009 leaves 1. The unsigned subtraction may wrap, which does no harm because 8
    // divides 2^32.
    const uint32_t length = 2000 + ((rem - stream_start - 2000) & 7);
    const std::string name = "s" + std::to_string(rem);
    const elf32::file e = build_stream(stream_file(name + ".lzma", length), name);
    SCOPED_TRACE("length " + std::to_string(length));
    EXPECT_EQ(symbol(e, "stream_start"), stream_start) << "same code, same strings";
    const uint32_t image_end = symbol(e, "image_end");
    ASSERT_EQ(image_end, stream_start + length);
    ASSERT_EQ(image_end % 8, rem);
    const uint32_t bss_start = symbol(e, "bss_start");
    // Rounds up to a multiple of 8: an end already on the boundary adds nothing, a remainder of 3
    // adds 5. The gap belongs to memory only, so the size of loader.bin below does not include it.
    EXPECT_EQ(bss_start, rem == 0 ? image_end : image_end + 8 - rem);
    EXPECT_EQ(symbol(e, "bss_end"), bss_start + 32);
    EXPECT_EQ(symbol(e, "stack_top"), bss_start + 32 + 0x2000);
    EXPECT_EQ(read_bytes(path(name + "/loader.bin")).size(), image_end - link_base);
  }
}

TEST_F(ImageTool, UncheckedStreamIsBuiltWithAWarning) {
  // Three headers that are refused by default: a properties byte one above the largest valid
  // value, (4 * 5 + 4) * 9 + 8 = 224; a declared size one byte over the room; and all ones, the
  // LZMA mark for an unknown size. The explicit integer types give the three tuples one type,
  // which the list needs.
  for (const auto& [name, props, declared] :
       {std::tuple{"props225.lzma", uint8_t{225}, uint64_t{16}},
        std::tuple{"oversize.lzma", uint8_t{0x6D}, uint64_t{room} + 1},
        std::tuple{"unknown.lzma", uint8_t{0x6D}, ~uint64_t{0}}}) {
    const std::string s = stream_file(name, 100, props, declared);
    const std::string out = path(std::string(name) + ".out");
    // The plain run comes first to show that the flag alone makes the difference; the second run
    // then uses the same output path.
    EXPECT_EQ(tool({"--stream", s, "-o", out}).status, 1) << name;
    const run_result r = tool({"--stream", "--unchecked-stream", s, "-o", out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning"), std::string::npos);
    EXPECT_NE(r.err.find(s), std::string::npos);
    EXPECT_EQ(list_dir(out).size(), 4u);
  }
}

TEST_F(ImageTool, KernelOfExactlyTheRoomFits) {
  // Zeros pack to very little, so only the unpacked size is at its limit here and the image itself
  // is nowhere near too large to place.
  write_bytes(path("room.bin"), std::vector<uint8_t>(room, 0));
  const run_result r = tool({path("room.bin"), "-o", path("out"), "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read_text(path("out/layout.txt")).find("kernel room: 24772608 of 24772608 bytes used, 0 left"),
            std::string::npos);
}

TEST_F(ImageTool, ImageTooLargeToPlaceIsRefusedAfterTheLink) {
  const elf32::file first = build_stream(stream_file("a.lzma", 100), "a");
  // The bytes ahead of the stream. They do not depend on its length, so a stream of room - code
  // makes an image of exactly room bytes, which reaches from 0x80060000 to link_base without
  // touching it.
  const uint32_t code = symbol(first, "stream_start") - link_base;
  // Exactly the room with the gap: accepted. One byte more: bss_start moves by 8.
  const std::string fits = stream_file("fits.lzma", room - code);
  const run_result ok = tool({"--stream", fits, "-o", path("fits"), "-q"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  // The header still declares 16 bytes, so it passes the checks made on the header and only the
  // image's placement can be at fault.
  const std::string big = stream_file("big.lzma", room - code + 1);
  const run_result r = tool({"--stream", big, "-o", path("big")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(big), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("overlap"), std::string::npos) << r.err;
  EXPECT_EQ(list_dir(path("big")), std::vector<std::string>{});
}

// Each refusal: exit 1, the file and the reason named, nothing left in OUTDIR (which
// exists beforehand) and no OUTDIR made when it did not exist.
TEST_F(ImageTool, RefusalsLeaveNothingBehind) {
  mkdir(path("kernel-dir").c_str(), 0755);
  write_bytes(path("empty.bin"), {});
  write_bytes(path("over.bin"), std::vector<uint8_t>(room + 1, 0));
  struct row {
    std::vector<std::string> args;
    std::string file;
    std::string reason;
    // Defaulted so that only the row that replaces the linker has to name an environment.
    std::vector<std::string> env = {};
  };
  // The helper calls write their files while the table is being built. Two rows look alike but
  // test different limits: huge.lzma is 64 bytes long and declares a kernel one byte over the
  // room, while place.lzma declares 16 bytes but is itself too long to place.
  const std::vector<row> rows = {
      {{path("missing.bin")}, path("missing.bin"), "No such file"},
      {{path("kernel-dir")}, path("kernel-dir"), "directory"},
      {{path("empty.bin")}, path("empty.bin"), "empty"},
      {{path("over.bin")}, path("over.bin"), "kernel room"},
      {{"--stream", stream_file("short.lzma", 12)}, path("short.lzma"), "13-byte"},
      {{"--stream", stream_file("p225.lzma", 64, 225)}, path("p225.lzma"), "properties byte 225"},
      {{"--stream", stream_file("p255.lzma", 64, 255)}, path("p255.lzma"), "properties byte 255"},
      {{"--stream", stream_file("huge.lzma", 64, 0x6D, room + 1)}, path("huge.lzma"), "kernel room"},
      {{"--stream", stream_file("ones.lzma", 64, 0x6D, ~uint64_t{0})}, path("ones.lzma"), "size"},
      {{"--stream", stream_file("zero.lzma", 64, 0x6D, 0)}, path("zero.lzma"), "empty"},
      {{"--stream", stream_file("place.lzma", room + 1)}, path("place.lzma"), "overlap"},
      {{kernel_file("k.bin", 100)}, path("k.bin"), "cannot run", {"CORVANE_LD=/nonexistent/ld"}},
  };
  for (const row& r : rows) {
    for (const std::string& out : {path("existing"), path("fresh")}) {
      SCOPED_TRACE(r.file + " -> " + out);
      // From the second row on the directory is already there and mkdir simply fails. It is still
      // empty as long as the earlier rows left nothing in it.
      if (out == path("existing")) mkdir(out.c_str(), 0755);
      std::vector<std::string> args = r.args;
      args.insert(args.end(), {"-o", out});
      const run_result res = tool(args, r.env);
      EXPECT_EQ(res.status, 1) << res.err;
      EXPECT_NE(res.err.find(r.file), std::string::npos) << res.err;
      EXPECT_NE(res.err.find(r.reason), std::string::npos) << res.err;
      EXPECT_EQ(res.out, "");
      if (out == path("existing")) {
        EXPECT_EQ(list_dir(out), std::vector<std::string>{});
      } else {
        // access must fail here. list_dir could not show this, as it returns an empty list for a
        // missing directory too.
        EXPECT_NE(access(out.c_str(), F_OK), 0) << "OUTDIR made by a refused build";
      }
    }
  }
}

TEST_F(ImageTool, UsageErrorsAndHelp) {
  const std::string k = kernel_file("k.bin", 64);
  const std::string s = stream_file("s.lzma", 64);
  // Mistakes in the command line itself, told apart from bad input by exit status 2 instead of 1.
  // The numbers sit just outside what is allowed: lc 9 is over 8, pb 5 is over 4, and 4095 is one
  // below a 4 KiB dictionary. lc 3 and lp 2 are each in range but are refused together. The last
  // two rows pair an option with the wrong kind of input: a stream-only flag with a kernel, a
  // packing option with a ready stream.
  const std::vector<std::vector<std::string>> usage = {
      {},
      {k},
      {"-o", path("out")},
      {k, k, "-o", path("out")},
      {"--bogus", k, "-o", path("out")},
      {k, "-o"},
      {"--lc", "9", k, "-o", path("out")},
      {"--lc", "x", k, "-o", path("out")},
      {"--lc", "3", "--lp", "2", k, "-o", path("out")},
      {"--pb", "5", k, "-o", path("out")},
      {"--dict", "4095", k, "-o", path("out")},
      {"--dict", "8GiB", k, "-o", path("out")},
      {"--unchecked-stream", k, "-o", path("out")},
      {"--stream", "--lc", "2", s, "-o", path("out")},
  };
  for (const auto& args : usage) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    const run_result r = tool(args);
    EXPECT_EQ(r.status, 2) << joined << "\n" << r.err;
    EXPECT_NE(r.err.find("--help"), std::string::npos) << joined;
    // The rows share one output path, so a directory made by any of them would fail the rows after
    // it too.
    EXPECT_NE(access(path("out").c_str(), F_OK), 0) << joined;
  }
  const run_result help = tool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: corvane-image [options] KERNEL -o OUTDIR"), std::string::npos);
  EXPECT_NE(help.out.find("CORVANE_LD"), std::string::npos);
  EXPECT_NE(help.out.find("--unchecked-stream"), std::string::npos);
}

TEST_F(ImageTool, PackingOptionsReachTheStream) {
  const std::string k = kernel_file("k.bin", 5000);
  // Each value differs from what the other tests see by default, so an option that was dropped on
  // the way would show in the header.
  const run_result r =
      tool({"--lc", "3", "--lp", "0", "--pb", "0", "--dict", "64KiB", k, "-o", path("out"), "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const elf32::file e = elf32::parse(read_bytes(path("out/loader-symbols.elf")));
  const std::vector<uint8_t> bin = read_bytes(path("out/loader.bin"));
  const stream_header h =
      decode_stream_header(std::span(bin).subspan(symbol(e, "stream_start") - link_base).first<13>());
  // With lp and pb at 0 the properties byte is just lc: (0 * 5 + 0) * 9 + 3 = 3.
  EXPECT_EQ(h.properties, 3);
  EXPECT_EQ(h.dictionary_size, 64u << 10);
  EXPECT_EQ(h.uncompressed_size, 5000u);
}

}  // namespace
}  // namespace corvane::image
