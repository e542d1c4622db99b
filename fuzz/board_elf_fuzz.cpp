// The board's ELF32 reader on fuzzed files: it ends in a parsed file or in
// elf32::error, never in a read outside the file (AddressSanitizer) or another
// exception. What it returns must hold what parse() promises: every loadable
// segment and every section with contents lies inside the file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "board/elf32.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

bool inside(uint64_t offset, uint64_t size, size_t file_size) {
  return offset <= file_size && size <= file_size - offset;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane::elf32;
  const auto bytes = std::make_unique<uint8_t[]>(size);  // exact size, unlike libFuzzer's
  std::copy(data, data + size, bytes.get());
  file f;
  try {
    f = parse(std::span<const uint8_t>(bytes.get(), size));
  } catch (const error&) {
    return 0;
  }
  for (const segment* s : f.loads()) {
    FUZZ_CHECK(s->type == pt_load);
    FUZZ_CHECK(inside(s->offset, s->filesz, size));
    FUZZ_CHECK(s->memsz >= s->filesz);
  }
  for (const section& s : f.sections) {
    FUZZ_CHECK(s.type == sht_nobits || inside(s.offset, s.size, size));
  }
  for (const symbol& s : f.symbols) {
    if (!s.name.empty()) FUZZ_CHECK(f.find_symbol(s.name) != nullptr);
  }
  return 0;
}
