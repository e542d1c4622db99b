// The five layout symbols that the image link fixes from the size of the loader's
// code and strings and the length of the LZMA stream. Target code only: their
// addresses are link-time constants, loaded with lui/addiu, never looked up.
#pragma once

#include <cstdint>

extern "C" {
extern const uint8_t stream_start[];  // first byte of the LZMA stream
extern const uint8_t image_end[];     // one past the image's last byte
extern uint8_t bss_start[];           // image_end rounded up; the first global
extern uint8_t bss_end[];             // end of the BSS
extern uint8_t stack_top[];           // bss_end + 8 KiB; base of the probability array
}
