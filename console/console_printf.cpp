// console_printf on the board: the o32 convention already lays the argument words out
// as one run. The callee spills a1..a3 into the 16-byte save area that its caller
// reserved right below the words passed on the stack, and on o32 a va_list is a plain
// pointer into that run, so its start is handed to lp_Print as the argument list.
#include <type_traits>

#include "console/console.hpp"

static_assert(std::is_pointer_v<__builtin_va_list>,
              "console_printf relies on the o32 va_list: a pointer into the argument words");

extern "C" void console_printf(const char* format, ...) {
  __builtin_va_list args;
  __builtin_va_start(args, format);
  lp_Print(format, static_cast<const corvane::arg_word*>(args));
  __builtin_va_end(args);
}
