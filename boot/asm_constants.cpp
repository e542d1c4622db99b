// The constants that the assembly sources of the loader and of the demo kernel hold,
// taken from their one definition in platform/. This file is compiled to assembly
// only (never linked); the build turns each marker line into a #define of
// asm_constants.h, so the .S files and the kernel's linker script cannot drift from
// the C++ side.
#include "platform/addresses.hpp"
#include "platform/cache.hpp"

#include <cstdint>

// "%X" prints the constant in hexadecimal (sign-extended to 64 bits; the generator
// keeps the low 32).
#define ASM_CONSTANT(name, value) \
  asm volatile("\n@@asm_constant " #name " %X0" ::"n"(static_cast<uint32_t>(value)))

void emit_asm_constants() {
  ASM_CONSTANT(LINK_ADDRESS, corvane::link_address);
  ASM_CONSTANT(KERNEL_LOAD_ADDRESS, corvane::kernel_load_address_value);
  ASM_CONSTANT(CACHE_LINE_SIZE, corvane::cache_line_size);
  ASM_CONSTANT(CACHE_OP_HIT_WRITEBACK_INVALIDATE_D, corvane::cache_op_hit_writeback_invalidate_d);
  ASM_CONSTANT(CACHE_OP_HIT_INVALIDATE_I, corvane::cache_op_hit_invalidate_i);
  ASM_CONSTANT(STACK_ENTRY_OFFSET, corvane::stack_entry_offset);
  ASM_CONSTANT(UART_THR, corvane::uart_thr);
  ASM_CONSTANT(UART_LSR, corvane::uart_lsr);
  ASM_CONSTANT(UART_LSR_THRE, corvane::uart_lsr_thre);
  ASM_CONSTANT(BOARD_POWEROFF_REGISTER, corvane::board_poweroff_register);
}
