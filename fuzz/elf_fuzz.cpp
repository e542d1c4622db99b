// The ELF32 reader and the cut of the flat image on fuzzed files. parse() and
// cut_flat_image() end in a result or in elf32::error, never in a read outside the
// file (AddressSanitizer) or another exception.
//
// What parse() returns must hold what it promises: every loadable segment and every
// section with contents lies inside the file, and every named symbol is found.
//
// The cut is asked for the range that the image tool asks for: from startup (here
// the entry) up to image_end when the file has that symbol, else up to the end of
// its highest allocated section. The range is not bounded: the cut must refuse a
// range its sections do not fill before it allocates anything for it (libFuzzer's
// malloc limit reports an allocation of the range). A cut that succeeds must be
// exactly the range, and every allocated section with contents must appear in it
// byte for byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "fuzz/fuzz_check.hpp"
#include "image/elf32.hpp"

namespace {

using namespace corvane::elf32;

bool inside(uint64_t offset, uint64_t size, size_t file_size) {
  return offset <= file_size && size <= file_size - offset;
}

bool has_contents(const section& s) {
  return (s.flags & shf_alloc) != 0 && s.type != sht_nobits && s.size != 0;
}

void check_parsed(const file& f, size_t size) {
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
}

void check_cut(const file& f, std::span<const uint8_t> bytes) {
  const uint32_t base = f.entry;
  uint64_t end = base;
  if (const symbol* image_end = f.find_symbol("image_end")) {
    end = image_end->value;
  } else {
    for (const section& s : f.sections) {
      if ((s.flags & shf_alloc) != 0) end = std::max(end, uint64_t{s.addr} + s.size);
    }
  }
  if (end < base || end > UINT32_MAX) return;

  std::vector<uint8_t> flat;
  try {
    flat = cut_flat_image(f, bytes, base, static_cast<uint32_t>(end));
  } catch (const error&) {
    return;
  }
  FUZZ_CHECK(flat.size() == end - base);
  for (const section& s : f.sections) {
    if (!has_contents(s)) continue;
    FUZZ_CHECK((s.flags & shf_write) == 0);
    FUZZ_CHECK(s.addr >= base && uint64_t{s.addr} + s.size <= end);
    FUZZ_CHECK(std::memcmp(flat.data() + (s.addr - base), bytes.data() + s.offset, s.size) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto copy = std::make_unique<uint8_t[]>(size);  // exact size, unlike libFuzzer's
  std::copy(data, data + size, copy.get());
  const std::span<const uint8_t> bytes(copy.get(), size);

  file f;
  try {
    f = parse(bytes);
  } catch (const error&) {
    return 0;
  }
  check_parsed(f, size);
  check_cut(f, bytes);
  return 0;
}
