// The ELF wrapper byte for byte: the reference image size, sizes with every
// remainder mod 4, and the ELF32 reader and the cut of the flat image run over it.
#include "image/elf_wrapper.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/byte_order.hpp"
#include "image/elf32.hpp"

namespace corvane::image {
namespace {

// A flat image whose bytes are all non-zero, so that any padding shows.
std::vector<uint8_t> synthetic_image(uint32_t size) {
  std::vector<uint8_t> image(size);
  // Values run from 1 to 251 and then start again, so the cast never drops bits and zero never
  // occurs. The period of 251 shares no factor with 4 or 0x1000, so image data shifted by an
  // alignment step would not compare equal.
  for (uint32_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i % 251 + 1);
  return image;
}

// Counts zero bytes in the half-open range [from, to). The range is all padding only when the
// count equals to - from, which is how the callers use it. Indexing is unchecked, so the callers
// assert the file size first.
size_t zeros_between(const std::vector<uint8_t>& f, size_t from, size_t to) {
  size_t n = 0;
  for (size_t i = from; i < to; ++i) n += f[i] == 0;
  return n;
}

// 0x5F165A is 6231642, which leaves remainder 2 mod 4, so this size also exercises the padding
// after .text.
constexpr uint32_t reference_size = 0x5F165A;

TEST(ElfWrapper, ReferenceImageHeadersAndOffsets) {
  const std::vector<uint8_t> image = synthetic_image(reference_size);
  const std::vector<uint8_t> f = write_elf_wrapper(image);
  // The section headers start at 0x5F2730 (6235952), and five of 40 bytes each add 200, giving
  // 6236152. The assertion is fatal because the fixed offsets below index the file directly.
  ASSERT_EQ(f.size(), 6236152u);

  // After the magic come 1 for 32-bit, 2 for big-endian and 1 for the ELF version; the rest of the
  // 16 bytes is zero.
  const std::vector<uint8_t> ident = {0x7F, 'E', 'L', 'F', 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 16), ident);
  // e_type, e_machine, e_version, e_entry, e_phoff, e_shoff, e_flags
  EXPECT_EQ(get_be16(f, 16), 2u);
  EXPECT_EQ(get_be16(f, 18), 8u);
  EXPECT_EQ(get_be32(f, 20), 1u);
  EXPECT_EQ(get_be32(f, 24), 0x80060000u);
  EXPECT_EQ(get_be32(f, 28), 52u);
  // The offset is a running sum: 0x1000 + 0x5F165A = 0x5F265A, plus 2 of padding, 96 of symbols,
  // 81 and 33 of strings, and 2 more of padding.
  EXPECT_EQ(get_be32(f, 32), 0x5F2730u);
  EXPECT_EQ(get_be32(f, 36), 0u);
  // e_ehsize, e_phentsize, e_phnum, e_shentsize, e_shnum, e_shstrndx
  const uint32_t sizes[] = {52, 32, 1, 40, 5, 4};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(get_be16(f, 40 + 2 * i), sizes[i]) << "field " << i;

  // In order: type (PT_LOAD), file offset, virtual and physical address, file and memory size,
  // flags and alignment. Flags 5 mean read and execute. Equal file and memory sizes mean that no
  // zero-filled tail is added when the segment is loaded.
  const uint32_t phdr[] = {1, 0x1000, 0x80060000, 0x80060000, reference_size, reference_size,
                           5, 0x1000};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(get_be32(f, 52 + 4 * i), phdr[i]) << "p field " << i;

  // The 52-byte ELF header and one 32-byte program header end at 84; from there to 0x1000 all must
  // be zero.
  EXPECT_EQ(zeros_between(f, 84, 0x1000), 0x1000u - 84);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), f.begin() + 0x1000));
  // Two zero bytes between .text and .symtab (0x5F265A, 0x5F265B).
  EXPECT_EQ(zeros_between(f, 0x5F265A, 0x5F265C), 2u);

  struct symbol {
    uint32_t name, value;
    uint8_t info;
    uint32_t shndx;
  };
  // Info 0x03 is a local section symbol and 0x10 an untyped global. Section index 0xFFF1 is
  // SHN_ABS: that symbol's value is the image size itself, not an address. The last value is one
  // past the image, 0x80060000 + 0x5F165A.
  const symbol symbols[] = {{0, 0, 0x00, 0},
                            {0, 0x80060000, 0x03, 1},
                            {1, 0x80060000, 0x10, 1},
                            {9, reference_size, 0x10, 0xFFF1},
                            {33, 0x80060000, 0x10, 1},
                            {58, 0x8065165A, 0x10, 1}};
  for (size_t i = 0; i < 6; ++i) {
    const size_t at = 0x5F265C + 16 * i;
    SCOPED_TRACE("symbol " + std::to_string(i));
    EXPECT_EQ(get_be32(f, at), symbols[i].name);
    EXPECT_EQ(get_be32(f, at + 4), symbols[i].value);
    EXPECT_EQ(get_be32(f, at + 8), 0u);
    EXPECT_EQ(f[at + 12], symbols[i].info);
    EXPECT_EQ(f[at + 13], 0u);
    EXPECT_EQ(get_be16(f, at + 14), symbols[i].shndx);
  }

  // The explicit length matters, since the string would otherwise end at its leading NUL. The
  // names begin at 1, 9, 33 and 58, the name offsets expected in the symbols above.
  const std::string strtab(
      "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end\0",
      81);
  EXPECT_EQ(std::string(f.begin() + 0x5F26BC, f.begin() + 0x5F26BC + 81), strtab);
  const std::string shstrtab("\0.symtab\0.strtab\0.shstrtab\0.text\0", 33);
  EXPECT_EQ(std::string(f.begin() + 0x5F270D, f.begin() + 0x5F270D + 33), shstrtab);
  EXPECT_EQ(zeros_between(f, 0x5F272E, 0x5F2730), 2u);

  // Fields follow the ELF32 section header: name, type, flags, address, offset, size, link, info,
  // alignment, entry size. For .symtab, link 3 is the index of .strtab and info 2 is the first
  // global symbol, after the null and section symbols.
  const uint32_t sections[5][10] = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {27, 1, 6, 0x80060000, 0x1000, reference_size, 0, 0, 1, 0},
      {1, 2, 0, 0, 0x5F265C, 96, 3, 2, 4, 16},
      {9, 3, 0, 0, 0x5F26BC, 81, 0, 0, 1, 0},
      {17, 3, 0, 0, 0x5F270D, 33, 0, 0, 1, 0}};
  for (size_t s = 0; s < 5; ++s) {
    for (size_t i = 0; i < 10; ++i) {
      EXPECT_EQ(get_be32(f, 0x5F2730 + 40 * s + 4 * i), sections[s][i])
          << "section " << s << " field " << i;
    }
  }
}

// Every remainder of S mod 4, and sizes around the page-sized header area.
TEST(ElfWrapper, OffsetsFollowTheImageSize) {
  struct row {
    uint32_t size;
    uint32_t pad_after_text;
  };
  // The padding is (4 - size % 4) % 4, because .text starts at the aligned offset 0x1000. Size 1
  // ends at 0x1001 and needs 3 bytes to reach 0x1004.
  const row rows[] = {{1, 3}, {2, 2}, {3, 1}, {4, 0}, {0x1000, 0}, {0x5F1658, 0}, {0x5F165A, 2},
                      {0x5F165B, 1}};
  for (const row& r : rows) {
    SCOPED_TRACE("S = " + std::to_string(r.size));
    const std::vector<uint8_t> image = synthetic_image(r.size);
    const std::vector<uint8_t> f = write_elf_wrapper(image);
    const wrapper_offsets o = wrapper_layout(r.size);
    EXPECT_EQ(o.symtab, 0x1000 + r.size + r.pad_after_text);
    EXPECT_EQ(o.strtab, o.symtab + 96);
    EXPECT_EQ(o.shstrtab, o.strtab + 81);
    // This padding does not depend on the image size: .symtab is aligned and 96 + 81 + 33 = 210 is
    // 2 short of a multiple of 4.
    EXPECT_EQ(o.section_headers, o.shstrtab + 33 + 2);
    ASSERT_EQ(f.size(), o.section_headers + 200u);
    EXPECT_EQ(get_be32(f, 32), o.section_headers);

    EXPECT_EQ(zeros_between(f, 84, 0x1000), 0x1000u - 84);
    EXPECT_EQ(f[0x1000], image[0]);
    EXPECT_EQ(zeros_between(f, 0x1000 + r.size, o.symtab), r.pad_after_text);
    EXPECT_EQ(zeros_between(f, o.shstrtab + 33, o.section_headers), 2u);

    // Each symbol takes 16 bytes with its value at offset 4; entries 3, 4 and 5 hold the size,
    // start and end.
    const uint32_t size_value = get_be32(f, o.symtab + 3 * 16 + 4);
    const uint32_t start_value = get_be32(f, o.symtab + 4 * 16 + 4);
    const uint32_t end_value = get_be32(f, o.symtab + 5 * 16 + 4);
    EXPECT_EQ(size_value, r.size);
    EXPECT_EQ(end_value - start_value, size_value);
    EXPECT_EQ(get_be32(f, 52 + 16), r.size);  // p_filesz
    EXPECT_EQ(get_be32(f, 52 + 20), r.size);  // p_memsz
    EXPECT_EQ(get_be32(f, o.section_headers + 40 + 20), r.size);  // .text sh_size
  }
}

TEST(ElfReader, ReadsTheWrapperBackAndCutsTheImage) {
  const std::vector<uint8_t> image = synthetic_image(0x123);
  const std::vector<uint8_t> f = write_elf_wrapper(image);
  const elf32::file elf = elf32::parse(f);
  EXPECT_EQ(elf.entry, 0x80060000u);
  ASSERT_EQ(elf.sections.size(), 5u);
  EXPECT_EQ(elf.sections[1].name, ".text");
  ASSERT_NE(elf.find_symbol("_binary_loader_bin_end"), nullptr);
  EXPECT_EQ(elf.find_symbol("_binary_loader_bin_end")->value, 0x80060123u);
  EXPECT_EQ(elf.find_symbol("no_such_symbol"), nullptr);
  EXPECT_EQ(elf32::cut_flat_image(elf, f, 0x80060000, 0x80060123), image);
  // The sections do not reach a later end, nor start at another base.
  EXPECT_THROW(elf32::cut_flat_image(elf, f, 0x80060000, 0x80060124), elf32::error);
  EXPECT_THROW(elf32::cut_flat_image(elf, f, 0x8005FFFF, 0x80060123), elf32::error);
}

// Damaged files are the reader's own table (elf32_test.cpp); the cut refuses what
// the reader accepts but the flat image cannot hold.
TEST(ElfReader, CutRefusesAWritableSection) {
  std::vector<uint8_t> writable = write_elf_wrapper(synthetic_image(16));
  const wrapper_offsets o = wrapper_layout(16);
  // Section header 1 begins 40 bytes into the table and its flags at offset 8. The field is
  // big-endian, so its lowest byte is at 11, and the flags go from 6 to 7.
  writable[o.section_headers + 40 + 11] |= 1;  // .text sh_flags |= SHF_WRITE
  EXPECT_THROW(elf32::cut_flat_image(elf32::parse(writable), writable, 0x80060000, 0x80060010),
               elf32::error);
}

}  // namespace
}  // namespace corvane::image
