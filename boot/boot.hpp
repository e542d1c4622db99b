// The boot sequence and the routines around it, as the rest of the loader and the
// board's call facility see them.
#pragma once

#include <cstdint>

extern "C" {
// The loader's entry, the image's first byte (startup.S). Never returns.
[[noreturn]] void startup();

// Entered by startup's jump with the boot arguments in a0..a3; ends in the kernel or
// in halt_system (boot_main.S). Never returns.
[[noreturn]] void boot_main(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);

// The boot sequence from the banner to the start line (boot_sequence.cpp). Returns
// only when the kernel is decompressed and its caches are coherent; every failure
// ends in halt_system. Called by boot_main alone, which then enters the kernel.
void boot_sequence();

// The stop after a stream error: "\nSystem halted!\n", then nothing, for ever.
[[noreturn]] void halt_system();

// For every 32-byte line that holds a byte of [start, end): write back and
// invalidate the D-line, then invalidate the I-line, ascending. An empty range
// touches no line. No barrier: a caller that needs one issues its own.
void flush_cache_range(uint32_t start, uint32_t end);
}
