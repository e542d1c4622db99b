/*
 * Turns the bytes of a 32-bit big-endian ELF file into a file object holding its segments,
 * sections and symbols, and throws elf32::error at the first check that fails. parse tests the
 * identification bytes, then reads the program headers, the section headers and the symbols in
 * that order, the symbols last because they are found through the section list. Segments and
 * sections keep offsets into the input rather than contents, so a caller such as place_elf still
 * needs the original bytes to copy from.
 */
#include "board/elf32.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace corvane::elf32 {
namespace {

// The reader's view of the file: every read is checked against its size, so a
// malformed file ends in an error and never in a read outside the buffer.
class reader {
 public:
  explicit reader(std::span<const uint8_t> b) : bytes_(b) {}

  // Subtracting after the first test cannot wrap, where adding offset and size in 32 bits could:
  // 0xFFFFFFF0 + 0x20 would come out as 0x10 and pass.
  bool holds(uint64_t offset, uint64_t size) const {
    return offset <= bytes_.size() && size <= bytes_.size() - offset;
  }
  // The fixed-width getters index without a check of their own: the caller must first have proved
  // the range with holds or, for the ELF header, with the size test in parse.
  uint8_t u8(uint32_t at) const { return bytes_[at]; }
  uint16_t u16(uint32_t at) const {
    return static_cast<uint16_t>((bytes_[at] << 8) | bytes_[at + 1]);
  }
  // The top byte is widened to uint32_t before the shift, since as a promoted int a value of 0x80
  // or more would be shifted into the sign bit.
  uint32_t u32(uint32_t at) const {
    return (uint32_t{bytes_[at]} << 24) | (uint32_t{bytes_[at + 1]} << 16) |
           (uint32_t{bytes_[at + 2]} << 8) | bytes_[at + 3];
  }
  // A NUL-terminated name at `offset` inside the string table [base, base + size).
  // The table itself may be a section of no file contents (SHT_NOBITS), whose offset
  // and size nothing else has checked.
  std::string name(uint32_t base, uint32_t size, uint32_t offset, const char* table) const {
    if (!holds(base, size)) throw error(std::string(table) + " lies outside the file");
    if (offset >= size) throw error(std::string("name offset outside ") + table);
    const auto* start = bytes_.data() + base + offset;
    const auto* end = static_cast<const uint8_t*>(std::memchr(start, 0, size - offset));
    if (end == nullptr) throw error(std::string("unterminated name in ") + table);
    return std::string(reinterpret_cast<const char*>(start), static_cast<size_t>(end - start));
  }

 private:
  std::span<const uint8_t> bytes_;
};

void read_program_headers(const reader& r, uint32_t phoff, uint16_t phnum, uint16_t phentsize,
                          file& f) {
  if (phnum == 0) return;
  if (phentsize != phdr_size) throw error("program header size is not 32");
  if (!r.holds(phoff, uint64_t{phnum} * phdr_size)) throw error("program headers outside the file");
  for (uint32_t i = 0; i < phnum; ++i) {
    const uint32_t p = phoff + i * phdr_size;
    segment s{r.u32(p), r.u32(p + 4), r.u32(p + 8), r.u32(p + 12),
              r.u32(p + 16), r.u32(p + 20), r.u32(p + 24), r.u32(p + 28)};
    // Only PT_LOAD segments are range-checked; the others are kept as read, so their offsets and
    // sizes need a check before use.
    if (s.type == pt_load) {
      if (!r.holds(s.offset, s.filesz)) throw error("segment " + std::to_string(i) + " lies outside the file");
      // place_elf zeroes memsz - filesz bytes after the copied ones; without this test the
      // unsigned difference could wrap to nearly 4 GiB.
      if (s.memsz < s.filesz) throw error("segment " + std::to_string(i) + " has a memory size below its file size");
    }
    f.segments.push_back(s);
  }
}

void read_section_headers(const reader& r, uint32_t shoff, uint16_t shnum, uint16_t shentsize,
                          uint16_t shstrndx, file& f) {
  if (shnum == 0) return;
  if (shentsize != shdr_size) throw error("section header size is not 40");
  if (!r.holds(shoff, uint64_t{shnum} * shdr_size)) throw error("section headers outside the file");
  if (shstrndx >= shnum) throw error("section name table index out of range");
  for (uint32_t i = 0; i < shnum; ++i) {
    const uint32_t p = shoff + i * shdr_size;
    section s{{}, r.u32(p + 4), r.u32(p + 8), r.u32(p + 12), r.u32(p + 16), r.u32(p + 20),
              r.u32(p + 24), r.u32(p + 28), r.u32(p + 32), r.u32(p + 36)};
    // A SHT_NOBITS section takes up memory but no file bytes, so its offset and size may validly
    // point past the end of the file.
    if (s.type != sht_nobits && !r.holds(s.offset, s.size))
      throw error("section " + std::to_string(i) + " lies outside the file");
    f.sections.push_back(s);
  }
  // Names need a second pass because the name table can come after the sections that it names. The
  // reference stays valid as nothing is added to f.sections from here on.
  const section& names = f.sections[shstrndx];
  for (uint32_t i = 0; i < shnum; ++i) {
    const uint32_t name_offset = r.u32(shoff + i * shdr_size);
    // The null section at index 0 normally has no name; skipping it avoids a lookup in a table
    // that may be empty.
    if (i == 0 && name_offset == 0) continue;
    f.sections[i].name = r.name(names.offset, names.size, name_offset, "the section name table");
  }
}

void read_symbols(const reader& r, file& f) {
  const section* symtab = nullptr;
  for (const auto& s : f.sections) {
    if (s.type == sht_symtab) { symtab = &s; break; }
  }
  if (symtab == nullptr) return;
  // The loop below steps by whole entries, so a partial one at the end must be refused: with a
  // size of 40, the third entry would start at 32 and run 8 bytes past the section.
  if (symtab->entsize != sym_size || symtab->size % sym_size != 0)
    throw error("symbol table entries are not 16 bytes");
  if (symtab->link >= f.sections.size()) throw error("symbol table names no string table");
  const section& strtab = f.sections[symtab->link];
  for (uint32_t p = symtab->offset; p < symtab->offset + symtab->size; p += sym_size) {
    symbol s{{}, r.u32(p + 4), r.u32(p + 8), r.u8(p + 12), r.u8(p + 13), r.u16(p + 14)};
    const uint32_t name_offset = r.u32(p);
    if (name_offset != 0) s.name = r.name(strtab.offset, strtab.size, name_offset, "the symbol name table");
    f.symbols.push_back(std::move(s));
  }
}

}  // namespace

// Returns the first match in table order, or null. Unnamed symbols are passed over, so an empty
// name finds nothing. The pointer refers into symbols and lasts only as long as that vector is
// unchanged.
const symbol* file::find_symbol(std::string_view name) const {
  for (const auto& s : symbols) {
    if (!s.name.empty() && s.name == name) return &s;
  }
  return nullptr;
}

// The pointers refer into segments, in header order, so the file object must outlive them.
std::vector<const segment*> file::loads() const {
  std::vector<const segment*> out;
  for (const auto& s : segments) {
    if (s.type == pt_load) out.push_back(&s);
  }
  return out;
}

file parse(std::span<const uint8_t> bytes) {
  const reader r(bytes);
  if (bytes.size() < 4 || bytes[0] != 0x7F || bytes[1] != 'E' || bytes[2] != 'L' || bytes[3] != 'F')
    throw error("not an ELF file");
  // Everything below reads the header at fixed offsets, so the whole header must be present first;
  // the last field read, at 50, ends at byte 52.
  if (bytes.size() < ehdr_size) throw error("ELF header cut short");
  if (bytes[4] != 1) throw error("not a 32-bit ELF file (class " + std::to_string(bytes[4]) + ")");
  if (bytes[5] != 2) throw error("not a big-endian ELF file (data " + std::to_string(bytes[5]) + ")");
  if (bytes[6] != 1) throw error("unknown ELF version " + std::to_string(bytes[6]));

  file f;
  f.type = r.u16(16);
  f.machine = r.u16(18);
  f.entry = r.u32(24);
  f.flags = r.u32(36);
  read_program_headers(r, r.u32(28), r.u16(44), r.u16(42), f);
  read_section_headers(r, r.u32(32), r.u16(48), r.u16(46), r.u16(50), f);
  read_symbols(r, f);
  return f;
}

// Stream buffer iterators copy the bytes unformatted, so whitespace is kept. An empty file gives
// an empty vector, which parse then rejects as not ELF.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw error(path + ": cannot open: " + std::strerror(errno));
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw error(path + ": cannot read");
  return bytes;
}

}  // namespace corvane::elf32
