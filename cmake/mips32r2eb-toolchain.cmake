# Cross toolchain for the loader: MIPS32 release 2, big-endian, bare metal.
# Debian's g++-mips-linux-gnu and binutils-mips-linux-gnu provide the tools; nothing
# of the Linux target's C library or run-time is linked.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(CORVANE_CROSS_PREFIX mips-linux-gnu- CACHE STRING "Prefix of the cross tools")
set(CMAKE_C_COMPILER   ${CORVANE_CROSS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${CORVANE_CROSS_PREFIX}g++)
set(CMAKE_ASM_COMPILER ${CORVANE_CROSS_PREFIX}gcc)
set(CMAKE_AR           ${CORVANE_CROSS_PREFIX}ar)
set(CMAKE_RANLIB       ${CORVANE_CROSS_PREFIX}ranlib)
set(CMAKE_OBJCOPY      ${CORVANE_CROSS_PREFIX}objcopy)
set(CMAKE_LINKER       ${CORVANE_CROSS_PREFIX}ld)

# Compiler checks link nothing: there is no run-time to link against.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CORVANE_TARGET_BUILD ON)
include(${CMAKE_CURRENT_LIST_DIR}/target-flags.cmake)
