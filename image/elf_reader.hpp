// A reader of the linked loader (an ELF32 big-endian executable from the cross
// linker): its sections and symbols, and the flat image cut from its allocated
// sections. It checks every offset it follows against the file's size.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::image {

struct elf_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct elf_section {
  std::string name;
  uint32_t type;
  uint32_t flags;
  uint32_t addr;
  uint32_t offset;
  uint32_t size;
};

struct elf_symbol {
  std::string name;
  uint32_t value;
  uint8_t info;
  uint16_t shndx;
};

struct elf_file {
  uint32_t entry;
  std::vector<elf_section> sections;
  std::vector<elf_symbol> symbols;

  std::optional<uint32_t> symbol_value(const std::string& name) const;
};

// Throws elf_error on anything but a well-formed ELF32 big-endian file.
elf_file read_elf(std::span<const uint8_t> bytes);

// The bytes from base up to end, filled from the allocated sections with file
// contents. Throws elf_error if they do not cover the range exactly and without
// gaps, or if any of them is writable: the flat image holds no initialised data.
std::vector<uint8_t> cut_flat_image(const elf_file& elf, std::span<const uint8_t> bytes,
                                    uint32_t base, uint32_t end);

}  // namespace corvane::image
