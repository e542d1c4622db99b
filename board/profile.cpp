// The boot profile's public half: the phases' names, the sums, and the map of the
// loader's functions read from its symbols. The counting itself is in machine.cpp,
// in the block hook.
#include <numeric>

#include "board/board.hpp"
#include "board/elf32.hpp"

namespace corvane::board {

// The names are at most 8 characters long and fit the 9-column field of print_profile. "?" answers
// a value that is none of the enumerators.
const char* to_string(boot_phase p) {
  switch (p) {
    case boot_phase::startup: return "startup";
    case boot_phase::sequence: return "sequence";
    case boot_phase::header: return "header";
    case boot_phase::fill: return "fill";
    case boot_phase::decode: return "decode";
    case boot_phase::flush: return "flush";
    case boot_phase::console: return "console";
    case boot_phase::kernel: return "kernel";
  }
  return "?";
}

uint64_t boot_profile::total() const {
  // The type of the initial value is the type of the sum: a plain 0 would add up in int and cut
  // off large counts.
  return std::accumulate(instructions.begin(), instructions.end(), uint64_t{0});
}

// Returns 0.0 when no kernel byte was stored, which avoids a division by zero. 3000000 decode
// instructions for 100000 bytes give 30.0.
double boot_profile::decode_per_byte() const {
  if (output_bytes == 0) return 0.0;
  return static_cast<double>((*this)[boot_phase::decode]) / output_bytes;
}

// Parse errors, missing symbols and a reversed range all leave as board_error, with name at the
// front of the message; name has no other use here.
profile_map profile_map_from_symbols(std::span<const uint8_t> elf_bytes, std::string_view name) {
  elf32::file f;
  try {
    f = elf32::parse(elf_bytes);
  } catch (const elf32::error& e) {
    throw board_error(std::string(name) + ": " + e.what());
  }
  // Throws at the first symbol not found, so a returned map has all its addresses filled in.
  auto value = [&](const char* symbol) {
    const elf32::symbol* s = f.find_symbol(symbol);
    if (s == nullptr)
      throw board_error(std::string(name) + ": no symbol " + symbol + ": not the symbols of a linked loader");
    return s->value;
  };
  profile_map map;
  map.boot_main = value("boot_main");
  map.read_stream_header = value("read_stream_header");
  map.lzma_decode = value("lzma_decode");
  map.flush_cache_range = value("flush_cache_range");
  map.console_printf = value("console_printf");
  map.stream_start = value("stream_start");
  map.image_end = value("image_end");
  // Equal addresses pass, as an empty stream.
  if (map.image_end < map.stream_start)
    throw board_error(std::string(name) + ": image_end lies below stream_start");
  return map;
}

}  // namespace corvane::board
