// The demo kernel's record of the processor state at its first instruction: one
// 32-bit word per register, at these byte offsets. Shared by the entry (assembly),
// which fills it, and the report (C++), which prints it.
#pragma once

#define STATE_PC       0
#define STATE_A0       4
#define STATE_A1       8
#define STATE_A2      12
#define STATE_A3      16
#define STATE_T9      20
#define STATE_SP      24
#define STATE_RA      28
#define STATE_S0      32
#define STATE_S1      36
#define STATE_S2      40
#define STATE_S3      44
#define STATE_S4      48
#define STATE_S5      52
#define STATE_S6      56
#define STATE_S7      60
#define STATE_GP      64
#define STATE_FP      68
#define STATE_K0      72
#define STATE_K1      76
#define STATE_STATUS  80
#define STATE_CONFIG  84
#define STATE_WATCHLO 88
#define STATE_WATCHHI 92
#define STATE_CAUSE   96
#define STATE_COUNT  100
#define STATE_COMPARE 104
#define STATE_SIZE   108
// The entry's frame: the record, then the o32 argument save area of the report.
#define STATE_FRAME  128
