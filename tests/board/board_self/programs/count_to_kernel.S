# Runs 1 + 3 * a0 + 3 instructions (a0 >= 1), then jumps to 0x80060000.
        .set noreorder
        .section .text.start, "ax"
        .globl start
start:
        move    $t0, $a0
1:      addiu   $t0, $t0, -1
        bnez    $t0, 1b
        nop
        lui     $t9, 0x8006
        jr      $t9
        nop
