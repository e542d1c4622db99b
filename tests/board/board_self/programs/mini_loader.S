# A loader in miniature, linked at 0x81800000: from wherever it was placed it moves
# itself to its link address (cache maintenance over the moved lines, then sync),
# copies a four-instruction kernel to 0x80060000, maintains that line and jumps there
# through t9. The kernel stores a0 to the power-off register.
# Touches at, t0..t3, ra and t9 only.
        .set noreorder
        .set noat
        .section .text.start, "ax"
        .globl start, measured, flush_line, moved, kernel_flush, kernel_start, kernel_end, image_end
start:
        bal     measured
        nop
measured:
        la      $t0, measured
        subu    $t1, $ra, $t0          # displacement from the link address
        beqz    $t1, moved
        nop
        la      $t2, start
        addu    $t3, $t2, $t1          # the placed copy
        la      $t0, image_end
1:      lw      $at, 0($t3)
        sw      $at, 0($t2)
        addiu   $t3, $t3, 4
        addiu   $t2, $t2, 4
        bne     $t2, $t0, 1b
        nop
        la      $t2, start
flush_line:
        cache   0x15, 0($t2)
        cache   0x10, 0($t2)
        addiu   $t2, $t2, 32
        sltu    $at, $t2, $t0
        bnez    $at, flush_line
        nop
        sync
moved:
        la      $t0, main
        jr      $t0
        nop
main:
        la      $t0, kernel_start
        la      $t1, kernel_end
        li      $t2, 0x80060000
2:      lw      $at, 0($t0)
        sw      $at, 0($t2)
        addiu   $t0, $t0, 4
        bne     $t0, $t1, 2b
        addiu   $t2, $t2, 4
        li      $t2, 0x80060000
kernel_flush:
        cache   0x15, 4($t2)
        cache   0x10, 4($t2)
        li      $t9, 0x80060000
        jr      $t9
        nop
kernel_start:
        lui     $t0, 0xbf00
        sw      $a0, 0($t0)
3:      b       3b
        nop
kernel_end:
image_end:
