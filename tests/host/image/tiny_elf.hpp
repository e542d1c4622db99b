// Builds small big-endian ELF32 files for tests: a header, program headers, the
// segments' bytes and, optionally, a symbol table. Fields are public so that a test
// can break exactly one of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::test {

// The defaults describe a loadable, readable and executable segment. The file size comes from
// bytes, and extra_mem is added to it for the memory size, as for a BSS.
struct tiny_segment {
  uint32_t type = 1;  // PT_LOAD
  uint32_t vaddr = 0x80060000u;
  uint32_t paddr = 0x80060000u;
  std::vector<uint8_t> bytes;
  uint32_t extra_mem = 0;  // memsz - filesz
  uint32_t flags = 5;
};

struct tiny_symbol {
  std::string name;
  uint32_t value;
};

// Values go into the file unchecked, which is what lets a test write a bad one. Changing data
// alters only the identification byte: the fields are still written big-endian.
struct tiny_elf {
  uint8_t elf_class = 1;  // ELFCLASS32
  uint8_t data = 2;       // ELFDATA2MSB
  uint16_t type = 2;      // ET_EXEC
  uint16_t machine = 8;   // EM_MIPS
  uint32_t entry = 0x80060000u;
  std::vector<tiny_segment> segments;
  std::vector<tiny_symbol> symbols;  // written as .symtab/.strtab when not empty

  std::vector<uint8_t> build() const {
    // The program headers get their space up front, zeroed, so that the segment bytes can be
    // appended behind them and each header filled in once its offset is known.
    std::vector<uint8_t> f(52 + 32 * segments.size(), 0);
    // Both writers take an index rather than a pointer because f reallocates as it grows. The
    // bytes they write must already exist.
    auto put16 = [&](size_t at, uint32_t v) {
      f[at] = static_cast<uint8_t>(v >> 8);
      f[at + 1] = static_cast<uint8_t>(v);
    };
    auto put32 = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    // Rounds the file size up to a multiple of 4 with zeros: 85 becomes 88, while 84 stays.
    auto align4 = [&] { f.resize((f.size() + 3) & ~size_t{3}, 0); };
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', elf_class, data, 1};
    std::copy(std::begin(ident), std::end(ident), f.begin());
    put16(16, type);
    put16(18, machine);
    put32(20, 1);
    put32(24, entry);
    put32(28, segments.empty() ? 0 : 52);
    put16(40, 52);
    put16(42, 32);
    put16(44, static_cast<uint32_t>(segments.size()));
    put16(46, 40);
    for (size_t i = 0; i < segments.size(); ++i) {
      const auto& s = segments[i];
      const size_t ph = 52 + 32 * i;
      align4();
      // Taken after aligning and before appending, so it is where the bytes really start: 84 for
      // the first of one segment.
      const auto offset = static_cast<uint32_t>(f.size());
      f.insert(f.end(), s.bytes.begin(), s.bytes.end());
      const auto size = static_cast<uint32_t>(s.bytes.size());
      const uint32_t fields[] = {s.type, offset, s.vaddr, s.paddr, size, size + s.extra_mem, s.flags, 4};
      for (int k = 0; k < 8; ++k) put32(ph + 4 * k, fields[k]);
    }
    // Without symbols the file has no section headers, and their offset and count stay zero.
    if (symbols.empty()) return f;

    // .symtab, .strtab, .shstrtab, then four section headers (null, the three tables).
    std::string strtab(1, '\0');
    align4();
    const auto symtab_offset = static_cast<uint32_t>(f.size());
    f.resize(f.size() + 16, 0);  // symbol 0
    for (const auto& s : symbols) {
      const size_t at = f.size();
      f.resize(at + 16, 0);
      // The name offset is the table's length before the name is appended. The first is 1, after
      // the leading NUL; a first name of "ab" puts the second at 4.
      put32(at, static_cast<uint32_t>(strtab.size()));
      put32(at + 4, s.value);
      f[at + 12] = 0x10;  // global
      // 0xFFF1 is SHN_ABS: the value stands by itself and belongs to no section.
      put16(at + 14, 0xFFF1);
      strtab += s.name;
      strtab.push_back('\0');
    }
    const auto symtab_size = static_cast<uint32_t>(f.size()) - symtab_offset;
    const auto strtab_offset = static_cast<uint32_t>(f.size());
    f.insert(f.end(), strtab.begin(), strtab.end());
    const std::string shstrtab("\0.symtab\0.strtab\0.shstrtab\0", 27);
    const auto shstrtab_offset = static_cast<uint32_t>(f.size());
    f.insert(f.end(), shstrtab.begin(), shstrtab.end());
    align4();
    const auto shoff = static_cast<uint32_t>(f.size());
    f.resize(f.size() + 4 * 40, 0);
    auto section = [&](int index, uint32_t name, uint32_t type_, uint32_t offset, uint32_t size,
                       uint32_t link, uint32_t entsize) {
      const size_t sh = shoff + 40 * index;
      // The eighth field is the info, fixed at 1. For .symtab it means that symbols from index 1
      // on are global, which holds because only the null symbol comes before them.
      const uint32_t fields[] = {name, type_, 0, 0, offset, size, link, 1, 1, entsize};
      for (int k = 0; k < 10; ++k) put32(sh + 4 * k, fields[k]);
    };
    // Name offsets 1, 9 and 17 point into shstrtab. Link 2 ties the symbols to .strtab, so the
    // order of these sections matters; header 0 stays zero as the null section.
    section(1, 1, 2, symtab_offset, symtab_size, 2, 16);
    section(2, 9, 3, strtab_offset, static_cast<uint32_t>(strtab.size()), 0, 0);
    section(3, 17, 3, shstrtab_offset, static_cast<uint32_t>(shstrtab.size()), 0, 0);
    // The ELF header is completed last, when the table's offset is known: four sections, with the
    // section names in number 3.
    put32(32, shoff);
    put16(48, 4);
    put16(50, 3);
    return f;
  }
};

}  // namespace corvane::test
