/*
 * Turns the bytes of a linked 32-bit big-endian ELF file into sections and symbols, and joins its
 * loadable contents into one flat image. read_elf copies names and header fields but not section
 * contents, so cut_flat_image must be given the same bytes that were parsed. Tables and contents
 * are located through slice, names through string_at, and a failed check in either throws
 * elf_error with the reason.
 */
#include "image/elf_reader.hpp"

#include <algorithm>

#include "image/byte_order.hpp"

namespace corvane::image {

namespace {

constexpr uint32_t sht_symtab = 2;
constexpr uint32_t sht_nobits = 8;
constexpr uint32_t shf_write = 1;
constexpr uint32_t shf_alloc = 2;
constexpr size_t ehdr_size = 52;
constexpr size_t shdr_size = 40;
constexpr size_t sym_size = 16;

void require(bool ok, const char* what) {
  if (!ok) throw elf_error(what);
}

std::span<const uint8_t> slice(std::span<const uint8_t> bytes, uint64_t offset, uint64_t size,
                               const char* what) {
  // The offset is tested first, so the subtraction cannot wrap. With 100 bytes, offset 90 and size
  // 20 the test is 20 <= 10, which fails; adding offset and size is avoided altogether.
  require(offset <= bytes.size() && size <= bytes.size() - offset, what);
  return bytes.subspan(offset, size);
}

std::string string_at(std::span<const uint8_t> table, uint32_t offset) {
  // An offset equal to the table size passes here but finds no NUL, so the check below refuses it.
  require(offset <= table.size(), "string offset outside its table");
  auto begin = table.begin() + offset;
  auto nul = std::find(begin, table.end(), uint8_t{0});
  require(nul != table.end(), "unterminated string in a string table");
  return std::string(begin, nul);
}

}  // namespace

std::optional<uint32_t> elf_file::symbol_value(const std::string& name) const {
  // With duplicate names the first in table order wins.
  for (const elf_symbol& s : symbols) {
    if (s.name == name) return s.value;
  }
  return std::nullopt;
}

elf_file read_elf(std::span<const uint8_t> bytes) {
  // The size test comes first and short-circuits, which makes the fixed header offsets read below
  // (the last ends at byte 51) valid.
  require(bytes.size() >= ehdr_size && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' &&
              bytes[3] == 'F',
          "not an ELF file");
  require(bytes[4] == 1 && bytes[5] == 2, "not a 32-bit big-endian ELF file");

  elf_file elf{};
  elf.entry = get_be32(bytes, 24);
  const uint32_t shoff = get_be32(bytes, 32);
  const uint32_t shentsize = get_be16(bytes, 46);
  const uint32_t shnum = get_be16(bytes, 48);
  const uint32_t shstrndx = get_be16(bytes, 50);
  // shstrndx < shnum also refuses a file with no section headers, so raws[shstrndx] below exists.
  require(shentsize == shdr_size && shstrndx < shnum, "malformed section header table");
  const auto headers = slice(bytes, shoff, uint64_t{shnum} * shdr_size, "section headers");

  struct raw {
    uint32_t name, type, flags, addr, offset, size, link;
  };
  // Headers are collected before any name is resolved, because the section name table may stand
  // anywhere among them.
  std::vector<raw> raws;
  for (uint32_t i = 0; i < shnum; ++i) {
    const size_t h = i * shdr_size;
    raws.push_back({get_be32(headers, h), get_be32(headers, h + 4), get_be32(headers, h + 8),
                    get_be32(headers, h + 12), get_be32(headers, h + 16),
                    get_be32(headers, h + 20), get_be32(headers, h + 24)});
  }
  const raw& names = raws[shstrndx];
  const auto shstrtab = slice(bytes, names.offset, names.size, "section name table");
  for (const raw& r : raws) {
    elf.sections.push_back(
        {string_at(shstrtab, r.name), r.type, r.flags, r.addr, r.offset, r.size});
  }

  for (const raw& r : raws) {
    if (r.type != sht_symtab) continue;
    require(r.link < shnum, "symbol table without a string table");
    const auto table = slice(bytes, r.offset, r.size, "symbol table");
    const auto strings = slice(bytes, raws[r.link].offset, raws[r.link].size, "string table");
    // A trailing piece shorter than an entry is ignored: 40 bytes give two symbols.
    for (size_t at = 0; at + sym_size <= table.size(); at += sym_size) {
      elf.symbols.push_back({string_at(strings, get_be32(table, at)), get_be32(table, at + 4),
                             table[at + 12], static_cast<uint16_t>(get_be16(table, at + 14))});
    }
  }
  return elf;
}

std::vector<uint8_t> cut_flat_image(const elf_file& elf, std::span<const uint8_t> bytes,
                                    uint32_t base, uint32_t end) {
  // Keeps end - base from wrapping in the reserve below.
  require(base <= end, "the image ends before it begins");
  std::vector<const elf_section*> placed;
  for (const elf_section& s : elf.sections) {
    // NOBITS sections have no bytes in the file, and an empty section could break the address
    // chain without adding anything.
    if ((s.flags & shf_alloc) == 0 || s.type == sht_nobits || s.size == 0) continue;
    if (s.flags & shf_write) {
      throw elf_error("section " + s.name + " is writable initialised data");
    }
    placed.push_back(&s);
  }
  std::sort(placed.begin(), placed.end(),
            [](const elf_section* a, const elf_section* b) { return a->addr < b->addr; });

  std::vector<uint8_t> image;
  image.reserve(end - base);
  // Each section must start where the last one ended: after 0x200 bytes at 0x1000 the next must be
  // at 0x1200, so gaps and overlaps both fail. The sum is 64-bit so that a section reaching the
  // top of the address space does not wrap to a low address.
  uint64_t next = base;
  for (const elf_section* s : placed) {
    if (s->addr != next) {
      throw elf_error("section " + s->name + " does not follow the one before it");
    }
    const auto contents = slice(bytes, s->offset, s->size, "section contents");
    image.insert(image.end(), contents.begin(), contents.end());
    next += s->size;
  }
  if (next != end) throw elf_error("the allocated sections do not end at image_end");
  return image;
}

}  // namespace corvane::image
