// The test programs built next to this test, and small helpers to boot them.
#pragma once

#include <string>
#include <vector>

#include "board/board.hpp"
#include "image/elf32.hpp"

namespace corvane::test {

inline std::vector<uint8_t> program_bytes(const std::string& name) {
  return elf32::read_file(std::string(BOARD_PROGRAMS_DIR) + "/" + name);
}

// The value of a symbol of NAME.elf.
inline uint32_t program_symbol(const std::string& name, const std::string& symbol) {
  const auto bytes = program_bytes(name + ".elf");
  const auto f = elf32::parse(bytes);
  const auto* s = f.find_symbol(symbol);
  if (s == nullptr) throw std::runtime_error(name + ".elf has no symbol " + symbol);
  return s->value;
}

inline board::boot_options flat_boot(const std::string& name, uint32_t at = kernel_load_address_value) {
  board::boot_options o;
  o.image = program_bytes(name + ".bin");
  o.image_name = name + ".bin";
  o.format = board::image_format::flat;
  o.place_at = at;
  o.budget = 10'000'000;
  return o;
}

}  // namespace corvane::test
