// The demo kernel's first instruction, at its load address. It records every
// register that the loader promises something about, before anything changes one,
// in a frame below the stack pointer it was given, and hands the record to the
// report. Count is read first of the CP0 registers, so it is as close as can be to
// its value at entry.
//
// Registers written: sp (the frame), t0 (scratch), ra (bal, then the call), a0 (the
// record's address for the report).
#include "examples/demo_kernel_state.h"

#define CP0_WATCHLO  $18
#define CP0_WATCHHI  $19
#define CP0_CAUSE    $13
#define CP0_STATUS   $12
#define CP0_CONFIG   $16
#define CP0_COUNT    $9
#define CP0_COMPARE  $11

	.set	noreorder
	.set	noat

	.section .text.entry, "ax", @progbits
	.globl	demo_kernel_entry
	.type	demo_kernel_entry, @function
	.ent	demo_kernel_entry
demo_kernel_entry:
	addiu	$sp, $sp, -(STATE_FRAME)
	sw	$ra, (16 + STATE_RA)($sp)
	sw	$a0, (16 + STATE_A0)($sp)
	sw	$a1, (16 + STATE_A1)($sp)
	sw	$a2, (16 + STATE_A2)($sp)
	sw	$a3, (16 + STATE_A3)($sp)
	sw	$t9, (16 + STATE_T9)($sp)
	sw	$s0, (16 + STATE_S0)($sp)
	sw	$s1, (16 + STATE_S1)($sp)
	sw	$s2, (16 + STATE_S2)($sp)
	sw	$s3, (16 + STATE_S3)($sp)
	sw	$s4, (16 + STATE_S4)($sp)
	sw	$s5, (16 + STATE_S5)($sp)
	sw	$s6, (16 + STATE_S6)($sp)
	sw	$s7, (16 + STATE_S7)($sp)
	sw	$gp, (16 + STATE_GP)($sp)
	sw	$fp, (16 + STATE_FP)($sp)
	sw	$k0, (16 + STATE_K0)($sp)
	sw	$k1, (16 + STATE_K1)($sp)
	mfc0	$t0, CP0_COUNT
	sw	$t0, (16 + STATE_COUNT)($sp)
	mfc0	$t0, CP0_COMPARE
	sw	$t0, (16 + STATE_COMPARE)($sp)
	mfc0	$t0, CP0_STATUS
	sw	$t0, (16 + STATE_STATUS)($sp)
	mfc0	$t0, CP0_CONFIG
	sw	$t0, (16 + STATE_CONFIG)($sp)
	mfc0	$t0, CP0_WATCHLO
	sw	$t0, (16 + STATE_WATCHLO)($sp)
	mfc0	$t0, CP0_WATCHHI
	sw	$t0, (16 + STATE_WATCHHI)($sp)
	mfc0	$t0, CP0_CAUSE
	sw	$t0, (16 + STATE_CAUSE)($sp)
	addiu	$t0, $sp, STATE_FRAME		// sp as the loader left it
	sw	$t0, (16 + STATE_SP)($sp)
	bal	.Lhere				// where this code runs: the entry's own address
	 nop
.Lhere:
	addiu	$t0, $ra, demo_kernel_entry - .Lhere
	sw	$t0, (16 + STATE_PC)($sp)

	jal	demo_kernel_report		// never returns: it powers the board off
	 addiu	$a0, $sp, 16
1:	b	1b
	 nop
	.end	demo_kernel_entry
	.size	demo_kernel_entry, . - demo_kernel_entry
