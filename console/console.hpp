// The serial console: every message of the loader travels
// console_printf -> lp_Print -> console_write -> uart_putc.
#pragma once

#include <cstdint>

namespace corvane {
// One argument word of console_printf. On the board it is the 32-bit word the o32
// convention passes; on the host it is wide enough to carry a pointer for %s, and
// every numeric conversion reads only its low 32 bits.
#if defined(CORVANE_TARGET)
using arg_word = uint32_t;
#else
using arg_word = uintptr_t;
#endif
}  // namespace corvane

extern "C" {
void uart_putc(uint32_t character);
void console_write(const char* text, int32_t length);
int32_t format_number(char* buffer, uint32_t value, uint32_t base, uint32_t negative,
                      int32_t width, uint32_t left_justify, char pad_char, uint32_t upper_case);
void lp_Print(const char* format, const corvane::arg_word* args);
}
