// startup: the loader's entry, the image's first byte.
//
// The first stage jumps here, from wherever it placed the image, with the boot
// arguments in a0..a3. startup sets up CP0, moves the image to its link address
// unless it already runs there, makes the caches coherent over the moved bytes,
// clears the BSS, sets the stack pointer and jumps to boot_main.
//
// Until its last jump this code may run away from its link address, so it reaches
// its own instructions only through PC-relative branches; every absolute address it
// forms belongs to the moved image or lies beyond it. It calls nothing and has no
// stack until its last steps.
//
// Registers written: t0..t3 and at (scratch), ra (by the bal of the position test)
// and sp. a0..a3, s0..s7, gp, fp, k0 and k1 pass through to boot_main untouched.
#include "boot/asm_constants.h"

// CP0 registers, all at select 0.
#define CP0_COUNT    $9
#define CP0_COMPARE  $11
#define CP0_STATUS   $12
#define CP0_CAUSE    $13
#define CP0_CONFIG   $16
#define CP0_WATCHLO  $18
#define CP0_WATCHHI  $19

// Status: CU0 set and bits 4..0 (KSU, ERL, EXL, IE) cleared by (Status | set) ^ low.
#define STATUS_CU0_HI     0x1000        // CU0 (bit 28) in the upper half
#define STATUS_LOW_BITS   0x1f          // KSU, ERL, EXL, IE
// Config: K0 (bits 2..0) becomes 3, kseg0 cacheable, non-coherent, write-back.
#define CONFIG_K0_CLEAR   (-8)          // 0xFFFFFFF8 as a sign-extended immediate
#define CONFIG_K0_CACHEABLE 3

	.set	noreorder		// every delay slot below is filled by hand
	.set	noat			// at is written only where named

	.section .text.startup, "ax", @progbits
	.globl	startup
	.type	startup, @function
	.ent	startup
startup:
	// Processor state. Touches t0, t1.
	mtc0	$zero, CP0_WATCHLO
	mtc0	$zero, CP0_WATCHHI
	mtc0	$zero, CP0_CAUSE
	mfc0	$t0, CP0_STATUS
	lui	$t1, STATUS_CU0_HI
	ori	$t1, $t1, STATUS_LOW_BITS
	or	$t0, $t0, $t1
	xori	$t0, $t0, STATUS_LOW_BITS
	mtc0	$t0, CP0_STATUS
	ehb
	mfc0	$t0, CP0_CONFIG
	addiu	$t1, $zero, CONFIG_K0_CLEAR
	and	$t0, $t0, $t1
	ori	$t0, $t0, CONFIG_K0_CACHEABLE
	mtc0	$t0, CP0_CONFIG
	nop
	mtc0	$zero, CP0_COUNT
	mtc0	$zero, CP0_COMPARE
	ehb

	// Position test. Touches ra, t0, t1; leaves the displacement (run-time minus
	// link-time address, modulo 2^32) in t0.
	bal	.Lhere
	 nop
.Lhere:
	lui	$t1, %hi(.Lhere)
	addiu	$t1, $t1, %lo(.Lhere)
	beq	$ra, $t1, .Lclear_bss	// already at the link address: no move, no cache work
	 subu	$t0, $ra, $t1

	// Move the image word by word to the link address, up to bss_start; the test
	// follows each store. Touches t1 (destination), t2 (bss_start), t3 (word loaded
	// from destination + displacement), at.
	lui	$t1, %hi(LINK_ADDRESS)
	addiu	$t1, $t1, %lo(LINK_ADDRESS)
	lui	$t2, %hi(bss_start)
	addiu	$t2, $t2, %lo(bss_start)
.Lmove:
	addu	$t3, $t1, $t0
	lw	$t3, 0($t3)
	addiu	$t1, $t1, 4
	sltu	$at, $t1, $t2
	bne	$at, $zero, .Lmove
	 sw	$t3, -4($t1)

	// Caches over the moved bytes: for every line from the link address through the
	// line of bss_start - 1, write back and invalidate the D-line, then invalidate
	// the I-line, ascending; then one sync. Touches t1 (line), t2 (last line).
	lui	$t1, %hi(LINK_ADDRESS)
	addiu	$t1, $t1, %lo(LINK_ADDRESS)
	addiu	$t2, $t2, -1
	ins	$t2, $zero, 0, 5		// clear the offset within a 32-byte line
.Lflush:
	cache	CACHE_OP_HIT_WRITEBACK_INVALIDATE_D, 0($t1)
	cache	CACHE_OP_HIT_INVALIDATE_I, 0($t1)
	bne	$t1, $t2, .Lflush
	 addiu	$t1, $t1, CACHE_LINE_SIZE
	sync

	// Clear the BSS from bss_start up to bss_end; the test precedes each store.
	// Touches t1 (word address), t2 (bss_end), at.
.Lclear_bss:
	lui	$t1, %hi(bss_start)
	addiu	$t1, $t1, %lo(bss_start)
	lui	$t2, %hi(bss_end)
	addiu	$t2, $t2, %lo(bss_end)
.Lclear:
	sltu	$at, $t1, $t2
	beq	$at, $zero, .Lcleared
	 addiu	$t1, $t1, 4
	b	.Lclear
	 sw	$zero, -4($t1)
.Lcleared:

	// Stack, then boot_main at its link-time address. A register jump rather than
	// j: j keeps the top four bits of the current PC, which from an image placed in
	// kseg1 would land on boot_main's uncached alias. Touches sp, t0.
	lui	$sp, %hi(stack_top - STACK_ENTRY_OFFSET)
	addiu	$sp, $sp, %lo(stack_top - STACK_ENTRY_OFFSET)
	lui	$t0, %hi(boot_main)
	addiu	$t0, $t0, %lo(boot_main)
	jr	$t0
	 nop
	.end	startup
	.size	startup, . - startup
