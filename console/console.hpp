// The serial console: every message of the loader travels
// console_printf -> lp_Print -> console_write -> uart_putc.
#pragma once

#include <cstdint>
#if !defined(CORVANE_TARGET)
#include <type_traits>
#endif

namespace corvane {
// One argument word of console_printf. On the board it is the 32-bit word the o32
// convention passes; on the host it is wide enough to carry a pointer for %s, and
// every numeric conversion reads only its low 32 bits.
#if defined(CORVANE_TARGET)
using arg_word = uint32_t;
#else
using arg_word = uintptr_t;
#endif

// The longest literal run or formatted field that lp_Print sends; one byte more and
// it stops the loader. Also the size of the field buffer on lp_Print's stack.
constexpr int32_t field_limit = 256;
}  // namespace corvane

extern "C" {
// Waits for THRE, stores the word to THR unchanged, waits for THRE again.
void uart_putc(uint32_t character);
// Sends the first `length` bytes of `text`, each LF followed by a CR. A length of 0
// or less sends nothing and reads nothing; so does one lone NUL byte.
void console_write(const char* text, int32_t length);
// Writes the field of one number from buffer[0] and returns its length: the larger
// of `width` and the text's length (sign included). Nothing is written past it.
int32_t format_number(char* buffer, uint32_t value, uint32_t base, uint32_t negative,
                      int32_t width, uint32_t left_justify, char pad_char, uint32_t upper_case);
// Interprets `format`, taking one argument word for each conversion that needs one.
// A literal run or a field longer than field_limit stops the loader for good.
void lp_Print(const char* format, const corvane::arg_word* args);

#if defined(CORVANE_TARGET)
// The o32 argument words after the format are one run in memory (a1..a3 spilled to
// the caller's save area, right below the words passed on the stack).
void console_printf(const char* format, ...);
#endif
}

#if !defined(CORVANE_TARGET)
namespace corvane::host_console {

// Host calls pass their arguments by value and get no o32 layout, so they are packed
// into an array here: integers as their 32-bit value, pointers as the pointer.
template <typename T>
constexpr arg_word to_arg_word(T value) {
  static_assert(std::is_integral_v<T> || std::is_enum_v<T> || std::is_pointer_v<T>,
                "a console_printf argument is one word: an integer or a pointer");
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<arg_word>(value);
  } else {
    return static_cast<uint32_t>(value);
  }
}

}  // namespace corvane::host_console

template <typename... Args>
void console_printf(const char* format, Args... args) {
  // One trailing word keeps the array non-empty; a conversion without its argument
  // reads it as 0 instead of whatever lies beyond.
  const corvane::arg_word words[sizeof...(Args) + 1] = {corvane::host_console::to_arg_word(args)...,
                                                        0};
  lp_Print(format, words);
}
#endif
