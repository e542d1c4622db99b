# Sends the bytes of `text` through the UART as the loader does (wait for THRE,
# store the word to THR, wait for THRE again), then halts.
        .set noreorder
        .section .text.start, "ax"
        .globl start
start:
        lui     $s0, 0xb802            # UART base, kseg1
        la      $s1, text
        la      $s2, text_end
1:      lb      $t0, 0($s1)
2:      lw      $t1, 0x14($s0)         # LSR
        andi    $t1, $t1, 0x20
        beqz    $t1, 2b
        nop
        sw      $t0, 0($s0)            # THR
3:      lw      $t1, 0x14($s0)
        andi    $t1, $t1, 0x20
        beqz    $t1, 3b
        nop
        addiu   $s1, $s1, 1
        bne     $s1, $s2, 1b
        nop
4:      b       4b
        nop
text:   .ascii  "hi\n\351"
text_end:
