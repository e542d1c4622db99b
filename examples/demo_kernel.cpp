// The demo kernel: what a kernel sees when the loader hands over. It prints a
// greeting and the registers recorded at its first instruction on the loader's UART
// (the same discipline: wait for THRE, write, wait again; LF goes out as LF CR), then
// powers the emulated board off. Lines read "name=xxxxxxxx" in hexadecimal, so that
// people and tests read them alike.
#include "examples/demo_kernel_state.h"

#include "platform/addresses.hpp"
#include "platform/mmio.hpp"

#include <cstddef>
#include <cstdint>

namespace {

struct entry_state {
  uint32_t pc, a0, a1, a2, a3, t9, sp, ra;
  uint32_t s[8];
  uint32_t gp, fp, k0, k1;
  uint32_t status, config, watchlo, watchhi, cause, count, compare;
};
static_assert(sizeof(entry_state) == STATE_SIZE);
static_assert(offsetof(entry_state, a0) == STATE_A0);
static_assert(offsetof(entry_state, ra) == STATE_RA);
static_assert(offsetof(entry_state, s) == STATE_S0);
static_assert(offsetof(entry_state, gp) == STATE_GP);
static_assert(offsetof(entry_state, k1) == STATE_K1);
static_assert(offsetof(entry_state, status) == STATE_STATUS);
static_assert(offsetof(entry_state, compare) == STATE_COMPARE);

void wait_for_thre() {
  while ((corvane::mmio_read32(corvane::uart_lsr) & corvane::uart_lsr_thre) == 0) {
  }
}

void put_raw(char c) {
  wait_for_thre();
  corvane::mmio_write32(corvane::uart_thr, static_cast<uint8_t>(c));
  wait_for_thre();
}

void put_char(char c) {
  put_raw(c);
  if (c == '\n') {
    put_raw('\r');
  }
}

void put_text(const char* text) {
  while (*text != '\0') {
    put_char(*text++);
  }
}

void put_hex(uint32_t value) {
  static constexpr char digits[] = "0123456789abcdef";
  for (int shift = 28; shift >= 0; shift -= 4) {
    put_char(digits[(value >> shift) & 0xFu]);
  }
}

struct named_word {
  const char* name;
  uint32_t value;
};

// One line of "name=value" fields separated by blanks.
template <size_t N>
void put_line(const named_word (&fields)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (i != 0) {
      put_char(' ');
    }
    put_text(fields[i].name);
    put_char('=');
    put_hex(fields[i].value);
  }
  put_char('\n');
}

}  // namespace

extern "C" [[noreturn]] void demo_kernel_report(const entry_state* state) {
  const entry_state& r = *state;
  put_text("Hello from the Corvane demo kernel, entered at ");
  put_hex(r.pc);
  put_text(".\n");
  put_line({{"a0", r.a0}, {"a1", r.a1}, {"a2", r.a2}, {"a3", r.a3}});
  put_line({{"t9", r.t9}, {"sp", r.sp}, {"ra", r.ra}, {"gp", r.gp}});
  put_line({{"s0", r.s[0]}, {"s1", r.s[1]}, {"s2", r.s[2]}, {"s3", r.s[3]}});
  put_line({{"s4", r.s[4]}, {"s5", r.s[5]}, {"s6", r.s[6]}, {"s7", r.s[7]}});
  put_line({{"fp", r.fp}, {"k0", r.k0}, {"k1", r.k1}});
  put_line({{"status", r.status}, {"config", r.config}, {"cause", r.cause}});
  put_line({{"watchlo", r.watchlo}, {"watchhi", r.watchhi}, {"count", r.count},
            {"compare", r.compare}});
  put_text("Demo kernel done: powering off.\n");
  corvane::mmio_write32(corvane::board_poweroff_register, 0);
  for (;;) {
    asm volatile("");
  }
}
