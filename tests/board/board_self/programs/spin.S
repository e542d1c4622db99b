# Loops for ever in the way a0 selects:
#   0: b . with a nop in its delay slot (a halt)
#   1: b . with a store in its delay slot (not a halt)
#   2: a loop that counts in t0 (not a halt)
#   3: j . (a halt)
        .set noreorder
        .section .text.start, "ax"
        .globl start, halt_b, halt_j
start:
        li      $t1, 1
        beq     $a0, $t1, store_in_slot
        li      $t1, 2
        beq     $a0, $t1, counting
        li      $t1, 3
        beq     $a0, $t1, halt_j
        nop
halt_b: b       halt_b
        nop
store_in_slot:
        lui     $t2, 0x8020
1:      b       1b
        sw      $t0, 0($t2)
counting:
2:      addiu   $t0, $t0, 1
        b       2b
        nop
halt_j: j       halt_j
        nop
