# One access to the UART that the loader must never make, chosen by a0:
#   0: byte store to THR   1: word load of RBR (offset 0)   2: word store to LCR
#   3: halfword load of LSR  4: word store to LSR
        .set noreorder
        .section .text.start, "ax"
        .globl start
start:
        lui     $s0, 0xb802
        li      $t0, 0x41
        sll     $t1, $a0, 3            # eight bytes a case
        la      $t2, cases
        addu    $t2, $t2, $t1
        jr      $t2
        nop
cases:
        b       done
        sb      $t0, 0($s0)
        b       done
        lw      $t1, 0($s0)
        b       done
        sw      $t0, 0x0c($s0)
        b       done
        lh      $t1, 0x16($s0)
        b       done
        sw      $t0, 0x14($s0)
done:   b       done
        nop
