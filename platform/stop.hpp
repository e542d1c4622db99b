// The loader's final stop: nothing more happens, for ever.
//
// On the board this is a branch to itself with interrupts off. On the host the twin
// throws corvane::host::stopped_forever instead, so that a test can observe the stop
// without hanging; the target code path is the same call.
#pragma once

namespace corvane {

#if defined(CORVANE_TARGET)

[[noreturn]] inline void stop_forever() {
  for (;;) {
    asm volatile("");  // a side-effect-free loop in place, kept by the compiler
  }
}

#else

[[noreturn]] void stop_forever();

#endif

}  // namespace corvane
