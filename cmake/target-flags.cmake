# Flags shared by every object that runs on the board.
#
# -mno-abicalls -fno-pic -G0: absolute addressing only, no GOT, no small-data section;
#   every routine after startup reaches code, strings and globals at link-time addresses.
# -ffreestanding -fno-builtin: no hosted library is assumed; only header-only parts
#   of the C++ library (<cstdint>, <type_traits>) are used.
# -mno-check-zero-division: no trap after divu; every divisor is a constant base.
# -fno-tree-loop-distribute-patterns: keeps GCC from turning the loader's own loops
#   into memset/memcpy calls. Nothing provides them, so a call that slips in anyway
#   fails the link instead of running someone else's code.
# No exceptions, RTTI, unwind tables, thread-safe statics or global constructors.
set(CORVANE_TARGET_COMMON_FLAGS
  -march=24kc -EB -mabi=32 -mno-abicalls -fno-pic -G0 -mno-shared -mno-check-zero-division
  -ffreestanding -fno-builtin -fno-tree-loop-distribute-patterns
  -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables
  -ffunction-sections -fdata-sections
  -Wall -Wextra)
set(CORVANE_TARGET_CXX_FLAGS
  -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit
)

string(JOIN " " _common ${CORVANE_TARGET_COMMON_FLAGS})
string(JOIN " " _cxx ${CORVANE_TARGET_CXX_FLAGS})
set(CMAKE_C_FLAGS_INIT "${_common}")
set(CMAKE_CXX_FLAGS_INIT "${_common} ${_cxx}")
set(CMAKE_ASM_FLAGS_INIT "${_common}")
# Set as cache entries: CMake appends its own "-O3 -DNDEBUG" to the _INIT values.
# Files that measure faster at another level (the decoder) say so themselves.
set(CMAKE_C_FLAGS_RELEASE "-Os -DNDEBUG" CACHE STRING "Release flags of the loader")
set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG" CACHE STRING "Release flags of the loader")
set(CMAKE_ASM_FLAGS_RELEASE "" CACHE STRING "Release flags of the loader")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib -nostartfiles -static")
add_compile_definitions(CORVANE_TARGET=1)
