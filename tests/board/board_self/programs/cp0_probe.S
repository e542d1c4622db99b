# Stores what the first stage left in CP0 and in HI/LO at 0x80200000, then halts:
# WatchLo, WatchHi, Cause, Status, Config, HI, LO, in that order.
        .set noreorder
        .section .text.start, "ax"
        .globl start
start:
        mfhi    $t8
        mflo    $t9
        lui     $t0, 0x8020
        mfc0    $t1, $18
        sw      $t1, 0($t0)
        mfc0    $t1, $19
        sw      $t1, 4($t0)
        mfc0    $t1, $13
        sw      $t1, 8($t0)
        mfc0    $t1, $12
        sw      $t1, 12($t0)
        mfc0    $t1, $16
        sw      $t1, 16($t0)
        sw      $t8, 20($t0)
        sw      $t9, 24($t0)
1:      b       1b
        nop
