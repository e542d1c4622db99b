/* Test programs for the board: one loadable section, linked where -Ttext says. */
OUTPUT_ARCH(mips)
SECTIONS
{
  .text : { *(.text.start) *(.text*) *(.rodata*) *(.data*) *(.sdata*) *(.sbss*) *(.bss*) *(COMMON) }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.gnu.attributes) *(.pdr) *(.comment) *(.note*) *(.mdebug*) }
}
