// Fixed addresses, sizes and masks of the board and of the loader's layout.
// Everything that the loader's code holds as a constant, other than the layout
// symbols that the image link fixes, is named here once.
#pragma once

#include <cstdint>

namespace corvane {

// Where the loader runs: startup moves the image here before anything else runs.
constexpr uint32_t link_address = 0x81800000u;
// Where the first stage places the ELF wrapper's segment, and where the kernel is
// decompressed to and entered.
constexpr uint32_t kernel_load_address_value = 0x80060000u;
// Bytes from the load address up to the link address: the most a kernel may take.
constexpr uint32_t kernel_room = link_address - kernel_load_address_value;  // 0x017A0000

// Segments of the MIPS32 address space.
constexpr uint32_t kseg0_base = 0x80000000u;  // cached, unmapped
constexpr uint32_t kseg1_base = 0xA0000000u;  // uncached, unmapped
constexpr uint32_t kseg_size = 0x20000000u;   // each segment maps physical 0..512 MiB

// The system-on-chip's 16550-compatible UART, reached uncached through kseg1.
constexpr uint32_t uart_base = 0xB8020000u;
constexpr uint32_t uart_thr = uart_base + 0x00u;  // transmit holding register (store)
constexpr uint32_t uart_lsr = uart_base + 0x14u;  // line status register (load)
constexpr uint32_t uart_lsr_thre = 0x20u;         // LSR bit: THR can take a character

// Cache geometry: a build constant, never read from the processor.
constexpr uint32_t cache_line_size = 32u;
constexpr uint32_t cache_line_mask = ~(cache_line_size - 1u);

// The loader's stack: 8 KiB directly above the BSS, entered 16 bytes below its top
// (the o32 argument save area of boot_main's callees' caller).
constexpr uint32_t stack_size = 0x2000u;
constexpr uint32_t stack_entry_offset = 16u;

}  // namespace corvane

namespace corvane {

// The emulated board's power-off register (not present on real boards): a 32-bit
// store here stops the emulated board, the stored word being the exit code. Only
// kernels made for the emulated board (the demo kernel, test kernels) use it; the
// loader never touches it.
constexpr uint32_t board_poweroff_register = 0xBF000000u;  // physical 0x1F000000

}  // namespace corvane
