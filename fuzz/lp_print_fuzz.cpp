// lp_Print on fuzzed formats and argument words, through console_write and
// uart_putc to the host twin's UART model.
//
// Input: byte 0 says how many LSR loads the UART answers busy (bits 0-1) and which of
// the first six argument words are strings (bits 2-7); bytes 1 to 32 are eight
// argument values; the rest is cut at its NUL bytes into the format and the strings,
// each copied into a heap block of exactly its length plus the NUL.
//
// Any argument word may meet any conversion, so every word must be usable as a
// number and as a string address. Numbers are placed in a read-only zero mapping of
// 4 GiB whose base has its low 32 bits clear: the word base + value gives the number
// conversions (which read 32 bits) the value, and %s an empty string. String words
// point at their copy.
//
// Checked: nothing outside field_buffer, the format, the strings or the argument list
// is touched (AddressSanitizer); every call returns or takes the fatal stop, which
// sends "fatal error in lp_Print!" last; the wire carries at most what the format can
// ask for: each literal character once, with a CR after an LF, and each conversion
// at most one field of field_limit characters, CRs included.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "console/console.hpp"
#include "fuzz/fuzz_check.hpp"
#include "platform/host/host_platform.hpp"

namespace {

using corvane::arg_word;
using corvane::field_limit;

constexpr size_t value_words = 8;
constexpr size_t settings_bytes = 1 + 4 * value_words;
constexpr std::string_view fatal_message = "fatal error in lp_Print!";

// Base of the zero mapping: a multiple of 2^32 with 2^32 + one page readable above.
uintptr_t number_base() {
  static const uintptr_t base = [] {
    constexpr size_t span = size_t{1} << 32;
    constexpr size_t page = 4096;  // %s reads up to field_limit + 1 bytes past its start
    void* map = mmap(nullptr, 2 * span + page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                     -1, 0);
    FUZZ_CHECK(map != MAP_FAILED);
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(map) + span - 1) & ~(span - 1);
    FUZZ_CHECK(mprotect(reinterpret_cast<void*>(aligned), span + page, PROT_READ) == 0);
    return aligned;
  }();
  return base;
}

struct text {
  std::unique_ptr<char[]> bytes;
  size_t length;
};

text copy_text(const uint8_t* from, size_t length) {
  text t{std::make_unique<char[]>(length + 1), length};
  std::memcpy(t.bytes.get(), from, length);
  t.bytes[length] = '\0';
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < settings_bytes) return 0;
  const unsigned busy_loads = data[0] & 3u;
  const unsigned string_mask = data[0] >> 2;

  // The format and the strings: the rest of the input, cut at each NUL.
  std::vector<text> pieces;
  const uint8_t* p = data + settings_bytes;
  const uint8_t* const end = data + size;
  for (;;) {
    const auto* nul = static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
    const uint8_t* const piece_end = nul != nullptr ? nul : end;
    pieces.push_back(copy_text(p, static_cast<size_t>(piece_end - p)));
    if (nul == nullptr) break;
    p = nul + 1;
  }
  const text& format = pieces[0];

  arg_word values[value_words];
  size_t next_string = 1;
  for (size_t i = 0; i < value_words; ++i) {
    uint32_t v;
    std::memcpy(&v, data + 1 + 4 * i, sizeof v);
    if ((string_mask >> i & 1u) != 0 && next_string < pieces.size()) {
      values[i] = reinterpret_cast<arg_word>(pieces[next_string++].bytes.get());
    } else {
      values[i] = number_base() + v;
    }
  }

  // Every conversion that takes a word spends at least two format characters, so
  // the list is one word longer than the format can use; ASan catches a read past.
  size_t percents = 0;
  for (size_t i = 0; i < format.length; ++i) percents += format.bytes[i] == '%';
  const size_t arg_count = format.length / 2 + 1;
  const auto args = std::make_unique<arg_word[]>(arg_count);
  for (size_t i = 0; i < arg_count; ++i) args[i] = values[i % value_words];

  corvane::host::uart_model uart(busy_loads);
  bool stopped = false;
  {
    corvane::host::scoped_device attached(uart);
    try {
      lp_Print(format.bytes.get(), args.get());
    } catch (const corvane::host::stopped_forever&) {
      stopped = true;
    }
  }

  const std::vector<uint8_t>& wire = uart.wire();
  const size_t bound = 2 * (format.length - percents) +
                       2 * static_cast<size_t>(field_limit) * percents + fatal_message.size();
  FUZZ_CHECK(wire.size() <= bound);
  if (stopped) {
    FUZZ_CHECK(wire.size() >= fatal_message.size());
    FUZZ_CHECK(std::memcmp(wire.data() + wire.size() - fatal_message.size(), fatal_message.data(),
                           fatal_message.size()) == 0);
  }
  return 0;
}
