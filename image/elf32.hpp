// A reader of big-endian ELF32 files: the loader's ELF wrapper, the linked loader
// with its symbol table, and test programs; and the cut of the flat image from the
// linked loader.
//
// parse() checks the structure that it reads (header, program headers, section
// headers, the symbol table and its string tables) against the file's size and
// throws elf32::error with the reason; it does not judge what the file is for (type,
// machine, number of segments): the users decide that. The image tool and the board
// both read with it; it needs nothing but the standard library.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::elf32 {

struct error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

constexpr uint16_t et_exec = 2;
constexpr uint16_t em_mips = 8;
constexpr uint32_t pt_load = 1;
constexpr uint32_t sht_symtab = 2;
constexpr uint32_t sht_nobits = 8;
constexpr uint32_t shf_write = 1;
constexpr uint32_t shf_alloc = 2;
constexpr uint32_t ehdr_size = 52;
constexpr uint32_t phdr_size = 32;
constexpr uint32_t shdr_size = 40;
constexpr uint32_t sym_size = 16;

struct segment {
  uint32_t type, offset, vaddr, paddr, filesz, memsz, flags, align;
};

struct section {
  std::string name;
  uint32_t type, flags, addr, offset, size, link, info, addralign, entsize;
};

struct symbol {
  std::string name;
  uint32_t value, size;
  uint8_t info, other;
  uint16_t shndx;
};

struct file {
  uint16_t type = 0;
  uint16_t machine = 0;
  uint32_t entry = 0;
  uint32_t flags = 0;
  std::vector<segment> segments;
  std::vector<section> sections;  // empty when the file has no section headers
  std::vector<symbol> symbols;    // from .symtab, if there is one; index 0 included

  // The first symbol of that name, or nullptr.
  const symbol* find_symbol(std::string_view name) const;
  std::vector<const segment*> loads() const;
};

// Throws elf32::error naming what is wrong (not ELF, not ELF32 big-endian, a table
// outside the file, a name outside its string table, ...).
file parse(std::span<const uint8_t> bytes);

// Reads a whole file; throws elf32::error("PATH: reason") when it cannot.
std::vector<uint8_t> read_file(const std::string& path);

// The bytes from base up to end, filled from the allocated sections with file
// contents of `f`, parsed from `bytes`. Throws elf32::error if they do not cover the
// range exactly and without gaps, or if any of them is writable: the flat image holds
// no initialised data.
std::vector<uint8_t> cut_flat_image(const file& f, std::span<const uint8_t> bytes,
                                    uint32_t base, uint32_t end);

}  // namespace corvane::elf32
