// The ELF32 reader on well-formed and malformed files: every malformed table ends in
// an error that says what is wrong, never in a read outside the buffer.
#include "board/elf32.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "host/board/tiny_elf.hpp"

namespace {

using corvane::elf32::parse;
using corvane::test::tiny_elf;
using testing::HasSubstr;

// The valid file that the tests here start from. The second segment loads at a virtual address
// different from its physical one, so a reader that mixed the two up would be caught. Changing a
// segment or symbol here shifts the values that the tests below expect.
tiny_elf two_segments_with_symbols() {
  tiny_elf e;
  e.segments.push_back({1, 0x80060000u, 0x80060000u, {1, 2, 3, 4, 5}, 0, 5});
  e.segments.push_back({1, 0x81000000u, 0x01000000u, {9, 9}, 6, 6});
  e.symbols = {{"startup", 0x80060000u}, {"bss_end", 0x81DF1680u}};
  return e;
}

// Overwrites four bytes in place, most significant first: 0x12345678 becomes 12 34 56 78. Nothing
// checks the range, so at + 3 must lie inside the buffer.
void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

TEST(Elf32Reader, ReadsSegmentsAndSymbols) {
  const auto bytes = two_segments_with_symbols().build();
  const auto f = parse(bytes);
  // In the ELF standard, type 2 is an executable and machine 8 is MIPS.
  EXPECT_EQ(f.type, 2);
  EXPECT_EQ(f.machine, 8);
  EXPECT_EQ(f.entry, 0x80060000u);
  ASSERT_EQ(f.loads().size(), 2u);
  const auto& s = *f.loads()[1];
  EXPECT_EQ(s.vaddr, 0x81000000u);
  EXPECT_EQ(s.paddr, 0x01000000u);
  EXPECT_EQ(s.filesz, 2u);
  // Two bytes come from the file and the other six exist only in memory.
  EXPECT_EQ(s.memsz, 8u);
  // Ties the parsed offset to the raw bytes: it must point at the segment's first data byte.
  EXPECT_EQ(bytes[s.offset], 9);
  ASSERT_NE(f.find_symbol("bss_end"), nullptr);
  EXPECT_EQ(f.find_symbol("bss_end")->value, 0x81DF1680u);
  EXPECT_EQ(f.find_symbol("startup")->value, 0x80060000u);
  EXPECT_EQ(f.find_symbol("stack_top"), nullptr);
  EXPECT_EQ(f.find_symbol(""), nullptr);  // symbol 0 has no name and is never found
}

// One way to break the valid file. The damage edits the bytes in place and may also shorten them;
// the reason need only be part of the error's text.
struct malformed {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> damage;
  const char* reason;
};

class Elf32Malformed : public testing::TestWithParam<malformed> {};

// Each case builds its own file, so damage never adds up. Parsing without an error reaches FAIL,
// and an exception of another type is not caught here, so it fails the test too.
TEST_P(Elf32Malformed, IsRefusedWithItsReason) {
  auto bytes = two_segments_with_symbols().build();
  GetParam().damage(bytes);
  try {
    parse(bytes);
    FAIL() << "parsed a file with " << GetParam().name;
  } catch (const corvane::elf32::error& e) {
    EXPECT_THAT(e.what(), HasSubstr(GetParam().reason));
  }
}

// Offsets: e_phoff 28, e_shoff 32, e_phentsize 42, e_phnum 44, e_shentsize 46,
// e_shnum 48, e_shstrndx 50; the first program header at 52 (p_offset +4,
// p_filesz +16, p_memsz +20); section headers are found through e_shoff.
size_t shdr(const std::vector<uint8_t>& f, int index) {
  // The bytes are widened before the shift, because a promoted int could overflow when a high byte
  // moves up by 24.
  const size_t shoff = (size_t{f[32]} << 24) | (size_t{f[33]} << 16) | (size_t{f[34]} << 8) | f[35];
  return shoff + 40 * static_cast<size_t>(index);
}

// Section 1 is the symbol table and section 2 its string table. Within a section header, +4 is the
// type, +16 the offset, +20 the size, +24 the link and +36 the entry size. The wrapping case
// relies on segment 0 holding 5 bytes: 0xFFFFFFFE + 5 is 3 in 32 bits, which would pass a careless
// bounds check.
INSTANTIATE_TEST_SUITE_P(
    Cases, Elf32Malformed,
    testing::Values(
        malformed{"an empty file", [](auto& f) { f.clear(); }, "not an ELF file"},
        malformed{"a wrong magic", [](auto& f) { f[1] = 'X'; }, "not an ELF file"},
        malformed{"a header cut short", [](auto& f) { f.resize(40); }, "ELF header cut short"},
        malformed{"class 64", [](auto& f) { f[4] = 2; }, "not a 32-bit ELF file"},
        malformed{"little-endian data", [](auto& f) { f[5] = 1; }, "not a big-endian ELF file"},
        malformed{"program headers past the end", [](auto& f) { put32(f, 28, static_cast<uint32_t>(f.size()) - 40); },
                  "program headers outside the file"},
        malformed{"a program header size of 56", [](auto& f) { f[42] = 0; f[43] = 56; }, "program header size"},
        malformed{"a segment past the end", [](auto& f) { put32(f, 52 + 16, static_cast<uint32_t>(f.size())); },
                  "segment 0 lies outside the file"},
        malformed{"a segment offset that wraps", [](auto& f) { put32(f, 52 + 4, 0xFFFFFFFEu); },
                  "segment 0 lies outside the file"},
        malformed{"memory size below file size", [](auto& f) { put32(f, 52 + 20, 1); },
                  "memory size below its file size"},
        malformed{"section headers past the end", [](auto& f) { put32(f, 32, static_cast<uint32_t>(f.size()) - 80); },
                  "section headers outside the file"},
        malformed{"a section name table index out of range", [](auto& f) { f[50] = 0; f[51] = 9; },
                  "section name table index"},
        malformed{"a section past the end", [](auto& f) { put32(f, shdr(f, 2) + 20, 0x10000u); },
                  "section 2 lies outside the file"},
        malformed{"a section name outside its table", [](auto& f) { put32(f, shdr(f, 1), 500); },
                  "name offset outside the section name table"},
        malformed{"a name table of no file contents past the end",
                  [](auto& f) {
                    put32(f, shdr(f, 2) + 4, 8);  // SHT_NOBITS: its extent goes unchecked
                    // Without the type change above, this offset would be reported as section 2
                    // lying outside the file, and the name table's own check would not be reached.
                    put32(f, shdr(f, 2) + 16, 0x10000u);
                  },
                  "the symbol name table lies outside the file"},
        malformed{"symbols of 12 bytes", [](auto& f) { put32(f, shdr(f, 1) + 36, 12); },
                  "symbol table entries are not 16 bytes"},
        malformed{"a symbol table linked to no section", [](auto& f) { put32(f, shdr(f, 1) + 24, 7); },
                  "symbol table names no string table"},
        malformed{"an unterminated symbol name",
                  [](auto& f) {
                    const size_t strtab = shdr(f, 2);
                    const size_t offset = (size_t{f[strtab + 16]} << 24) | (size_t{f[strtab + 17]} << 16) |
                                          (size_t{f[strtab + 18]} << 8) | f[strtab + 19];
                    // Reads only the low byte of the big-endian size, which is enough while the
                    // table stays below 256 bytes.
                    const size_t size = f[strtab + 23];
                    f[offset + size - 1] = 'x';  // the last name loses its NUL
                  },
                  "unterminated name in the symbol name table"}),
    [](const testing::TestParamInfo<malformed>& param_info) {
      // GoogleTest accepts only letters, digits and underscores here, so "class 64" becomes
      // "class_64". Names must still differ after the replacement.
      std::string n = param_info.param.name;
      for (char& c : n) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return n;
    });

TEST(Elf32Reader, ReadFileNamesTheFile) {
  try {
    // The directory does not exist, so opening fails before there is anything to parse.
    corvane::elf32::read_file("/nonexistent/loader.elf");
    FAIL();
  } catch (const corvane::elf32::error& e) {
    EXPECT_THAT(e.what(), HasSubstr("/nonexistent/loader.elf: cannot open"));
  }
}

}  // namespace
