// boot_main: the register discipline around the boot sequence, and the jump into the
// kernel. Nothing else in the loader knows it.
//
// startup jumps here (no return address) with the boot arguments in a0..a3 and
// sp = stack_top - 16. boot_main keeps a0..a3, s0..s7, fp and ra in its own frame,
// calls boot_sequence (C++), which returns only when the kernel is in place and its
// caches are coherent, then puts every kept register back, returns sp to its entry
// value and jumps to the kernel with its entry address in t9. A C++ function could
// not promise this: nothing obliges the compiler to keep callee-saved registers
// intact in a function that never returns.
//
// Registers written: sp (frame, then back to its entry value), ra (by the call, then
// restored), t9 (the entry); a0..a3, s0..s7 and fp are reloaded with the values they
// had at entry. gp, k0 and k1 are never touched.
#include "boot/asm_constants.h"

// Frame: the o32 argument save area of the callee, then the kept registers.
#define FRAME_A0   16
#define FRAME_A1   20
#define FRAME_A2   24
#define FRAME_A3   28
#define FRAME_S0   32
#define FRAME_S1   36
#define FRAME_S2   40
#define FRAME_S3   44
#define FRAME_S4   48
#define FRAME_S5   52
#define FRAME_S6   56
#define FRAME_S7   60
#define FRAME_FP   64
#define FRAME_RA   68
#define FRAME_SIZE 72			// a multiple of 8, as o32 requires

	.set	noreorder
	.set	noat

	.section .text.boot_main, "ax", @progbits
	.globl	boot_main
	.type	boot_main, @function
	.ent	boot_main
boot_main:
	addiu	$sp, $sp, -FRAME_SIZE
	sw	$a0, FRAME_A0($sp)
	sw	$a1, FRAME_A1($sp)
	sw	$a2, FRAME_A2($sp)
	sw	$a3, FRAME_A3($sp)
	sw	$s0, FRAME_S0($sp)
	sw	$s1, FRAME_S1($sp)
	sw	$s2, FRAME_S2($sp)
	sw	$s3, FRAME_S3($sp)
	sw	$s4, FRAME_S4($sp)
	sw	$s5, FRAME_S5($sp)
	sw	$s6, FRAME_S6($sp)
	sw	$s7, FRAME_S7($sp)
	sw	$ra, FRAME_RA($sp)	// before the jal: its link is seen by its delay slot
	jal	boot_sequence		// returns only on success
	 sw	$fp, FRAME_FP($sp)

	lw	$a0, FRAME_A0($sp)	// a0..a3: the boot arguments, bit for bit
	lw	$a1, FRAME_A1($sp)
	lw	$a2, FRAME_A2($sp)
	lw	$a3, FRAME_A3($sp)
	lw	$s0, FRAME_S0($sp)	// s0..s7, fp: as the first stage left them
	lw	$s1, FRAME_S1($sp)
	lw	$s2, FRAME_S2($sp)
	lw	$s3, FRAME_S3($sp)
	lw	$s4, FRAME_S4($sp)
	lw	$s5, FRAME_S5($sp)
	lw	$s6, FRAME_S6($sp)
	lw	$s7, FRAME_S7($sp)
	lw	$fp, FRAME_FP($sp)
	lw	$ra, FRAME_RA($sp)	// ra: as at boot_main's entry
	addiu	$sp, $sp, FRAME_SIZE	// sp: stack_top - 16 again
	lui	$t9, %hi(kernel_load_address)
	lw	$t9, %lo(kernel_load_address)($t9)	// t9: the kernel's entry
	jr	$t9			// a jump, not a call: the kernel gets no return address
	 nop
	.end	boot_main
	.size	boot_main, . - boot_main
