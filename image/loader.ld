/*
 * Layout of the loader image, linked to run at 0x81800000.
 *
 * The image is code, then the read-only data (the message strings), then the LZMA
 * stream, with nothing between them and nothing after the stream. Above the image
 * lie the BSS (the seven loader globals), an 8 KiB stack and, from stack_top
 * upward, the decoder's probability array; none of these is part of the image.
 *
 * The image tool links this script with the loader archive and the stream as a
 * binary input named "stream.lzma":
 *
 *   ld -T loader.ld --gc-sections libcorvane_loader.a -b binary stream.lzma
 *
 * Every address the routines hold as a constant is fixed here: stream_start,
 * image_end, bss_start, bss_end and stack_top. Whatever the linker would otherwise
 * add to the image (ABI records, notes, initialised data, orphan sections) is
 * discarded or refused; --orphan-handling=error turns any section not named here
 * into a link error instead of a stray byte in the flat image.
 */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(startup)
EXTERN(startup)
/* The globals are part of every image, whether or not a routine refers to each. */
EXTERN(stream_remaining stream_cursor lzma_lc lzma_lp lzma_pb kernel_size kernel_load_address)

/* Link address: startup's move puts the image here. Kept in step with
 * corvane::link_address (platform/addresses.hpp). */
LOADER_LINK_ADDRESS = 0x81800000;
/* The seven 32-bit loader globals. */
LOADER_GLOBALS_BYTES = 28;
/* The stack directly above the BSS: corvane::stack_size. */
LOADER_STACK_BYTES = 0x2000;
/*
 * bss_start is image_end rounded up to 8. The globals need 4; 8 is the least that
 * also keeps bss_end and stack_top on the 8-byte boundary that the o32 stack pointer
 * needs without a second, different rounding. A larger rounding buys nothing (the
 * BSS clear and the cache maintenance work by word and by line whatever it is) and
 * costs: startup's move reads bss_start - 0x81800000 bytes from the placed image,
 * so every byte of rounding is a byte read past the placed image's end.
 */
LOADER_BSS_ALIGN = 8;

/* The image, read-only and executable; the BSS apart from it, writable and with no
 * bytes in the file. These are the linked file's segments only: the flat image and
 * the ELF wrapper are cut from it by the image tool. */
PHDRS
{
  image PT_LOAD FLAGS(5);
  bss PT_LOAD FLAGS(6);
}

SECTIONS
{
  . = LOADER_LINK_ADDRESS;

  /* Code: startup at the image's first byte, the other routines in any order. */
  .text : {
    KEEP(*(.text.startup))
    *(.text .text.*)
  } :image

  /* Read-only data. GCC word-aligns every string constant on this target and emits
   * it into a mergeable .rodata.*.str1.4 section; collected into one output section,
   * the linker keeps each text once, each on a 4-byte boundary with zero fill. */
  .rodata : {
    *(.rodata .rodata.*)
  }

  /* The LZMA stream, right after the read-only data, up to the image's end. The
   * file is matched by a pattern: a plain file name here would make the linker
   * load the file a second time, as an object. */
  .lzma_stream (READONLY) : {
    stream_start = .;
    KEEP(stream.lzm[a](.data))
    image_end = .;
  }

  /* Initialised writable data has no place in the image: every variable lives in
   * the BSS, on the stack or in the probability array. */
  .data : {
    *(.data .data.* .sdata .sdata.* .lit4 .lit8 .got)
  }

  bss_start = ALIGN(image_end, LOADER_BSS_ALIGN);
  .bss bss_start (NOLOAD) : {
    *(.bss .bss.* .sbss .sbss.* COMMON .scommon)
  } :bss
  bss_end = ALIGN(bss_start + LOADER_GLOBALS_BYTES, 8);
  stack_top = bss_end + LOADER_STACK_BYTES;

  .symtab 0 : { *(.symtab) }
  .strtab 0 : { *(.strtab) }
  .shstrtab 0 : { *(.shstrtab) }

  /DISCARD/ : {
    *(.reginfo) *(.MIPS.abiflags) *(.MIPS.options) *(.gnu.attributes)
    *(.pdr) *(.mdebug.*) *(.comment) *(.note .note.*)
    *(.eh_frame .eh_frame_hdr) *(.rel.* .rela.*)
  }
}

ASSERT(startup == LOADER_LINK_ADDRESS, "startup must be the image's first byte")
ASSERT(stream_start == ADDR(.rodata) + SIZEOF(.rodata), "the stream must follow the read-only data")
ASSERT(SIZEOF(.data) == 0, "the loader has initialised writable data; it belongs in the BSS")
ASSERT(SIZEOF(.bss) == LOADER_GLOBALS_BYTES, "the BSS must hold exactly the seven loader globals")
ASSERT(stream_remaining == bss_start + 0, "stream_remaining must be the first global")
ASSERT(stream_cursor == bss_start + 4, "stream_cursor must be the second global")
ASSERT(lzma_lc == bss_start + 8, "lzma_lc must be the third global")
ASSERT(lzma_lp == bss_start + 12, "lzma_lp must be the fourth global")
ASSERT(lzma_pb == bss_start + 16, "lzma_pb must be the fifth global")
ASSERT(kernel_size == bss_start + 20, "kernel_size must be the sixth global")
ASSERT(kernel_load_address == bss_start + 24, "kernel_load_address must be the seventh global")
