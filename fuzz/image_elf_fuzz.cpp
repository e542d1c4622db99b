// The image tool's reader of the linked loader, and the cut of the flat image, on
// fuzzed files. read_elf and cut_flat_image end in a result or in elf_error, never in
// a read outside the file (AddressSanitizer) or another exception.
//
// The cut is asked for the range that the tool asks for: from startup (here the
// entry) up to image_end when the file has that symbol, else up to the end of its
// highest allocated section. The tool's range never exceeds the kernel room, so a
// range beyond it is not asked for. A cut that succeeds must be exactly the range, and
// every allocated section with contents must appear in it byte for byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "fuzz/fuzz_check.hpp"
#include "image/elf_reader.hpp"
#include "platform/addresses.hpp"

namespace {

constexpr uint32_t shf_write = 1;
constexpr uint32_t shf_alloc = 2;
constexpr uint32_t sht_nobits = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane::image;
  const auto copy = std::make_unique<uint8_t[]>(size);  // exact size, unlike libFuzzer's
  std::copy(data, data + size, copy.get());
  const std::span<const uint8_t> bytes(copy.get(), size);

  elf_file elf;
  try {
    elf = read_elf(bytes);
  } catch (const elf_error&) {
    return 0;
  }

  const uint32_t base = elf.entry;
  uint64_t end = base;
  if (const auto image_end = elf.symbol_value("image_end")) {
    end = *image_end;
  } else {
    for (const elf_section& s : elf.sections) {
      if ((s.flags & shf_alloc) != 0) end = std::max(end, uint64_t{s.addr} + s.size);
    }
  }
  if (end < base || end - base > corvane::kernel_room) return 0;

  std::vector<uint8_t> flat;
  try {
    flat = cut_flat_image(elf, bytes, base, static_cast<uint32_t>(end));
  } catch (const elf_error&) {
    return 0;
  }
  FUZZ_CHECK(flat.size() == end - base);
  for (const elf_section& s : elf.sections) {
    if ((s.flags & shf_alloc) == 0 || s.type == sht_nobits || s.size == 0) continue;
    FUZZ_CHECK((s.flags & shf_write) == 0);
    FUZZ_CHECK(s.addr >= base && uint64_t{s.addr} + s.size <= end);
    FUZZ_CHECK(std::memcmp(flat.data() + (s.addr - base), bytes.data() + s.offset, s.size) == 0);
  }
  return 0;
}
