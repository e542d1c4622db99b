// The console's bottom: one character at a time to the UART's transmit register.
//
// The port is used as the first stage left it: only LSR loads and THR stores, no
// set-up, no time-out, no barrier (kseg1 keeps the accesses uncached and in order).
#include "console/console.hpp"
#include "platform/addresses.hpp"
#include "platform/mmio.hpp"

namespace {

inline void wait_for_thre() {
  while ((corvane::mmio_read32(corvane::uart_lsr) & corvane::uart_lsr_thre) == 0) {
  }
}

}  // namespace

extern "C" void uart_putc(uint32_t character) {
  wait_for_thre();
  corvane::mmio_write32(corvane::uart_thr, character);
  wait_for_thre();
}

extern "C" void console_write(const char* text, int32_t length) {
  // lp_Print ends every format with its terminating NUL as a run of one; it is dropped.
  if (length == 1 && text[0] == '\0') return;
  for (int32_t i = 0; i < length; ++i) {
    // The byte goes out sign-extended: 0xE9 is stored as the word 0xFFFFFFE9, and the
    // wire carries the low 8 bits, the byte itself.
    const auto byte = static_cast<signed char>(text[i]);
    uart_putc(static_cast<uint32_t>(static_cast<int32_t>(byte)));
    if (byte == '\n') uart_putc('\r');
  }
}
