// MIPS32 instruction fields the board decodes and the few instructions it encodes.
//
// The board looks at instructions for three reasons only: to find CACHE and SYNC
// instructions worth a trace hook, to recognise a branch to itself (the halt), and
// to write its own first-stage stub. Nothing here is a general decoder.
#pragma once

#include <cstdint>

namespace corvane::board::mips {

constexpr uint32_t opcode(uint32_t w) { return w >> 26; }
constexpr uint32_t rs(uint32_t w) { return (w >> 21) & 31u; }
constexpr uint32_t rt(uint32_t w) { return (w >> 16) & 31u; }
constexpr uint32_t funct(uint32_t w) { return w & 63u; }
constexpr int32_t simm16(uint32_t w) { return static_cast<int16_t>(w & 0xFFFFu); }

constexpr uint32_t op_special = 0x00u;
constexpr uint32_t op_regimm = 0x01u;
constexpr uint32_t op_j = 0x02u;
constexpr uint32_t op_beq = 0x04u;
constexpr uint32_t op_cache = 0x2Fu;
constexpr uint32_t funct_sync = 0x0Fu;
constexpr uint32_t regimm_bgez = 0x01u;

// CACHE op, base(offset): the op sits in the rt field.
constexpr bool is_cache(uint32_t w) { return opcode(w) == op_cache; }
// SYNC stype: SPECIAL with rs = rt = rd = 0 and the stype in the sa field.
constexpr bool is_sync(uint32_t w) { return (w & 0xFFFFF83Fu) == funct_sync; }

// nop, ssnop and ehb: the shifts of $zero by 0, 1 and 3 into $zero.
constexpr bool is_nop(uint32_t w) { return w == 0x00000000u || w == 0x00000040u || w == 0x000000C0u; }

// An unconditional branch or jump at `pc` whose target is `pc` itself:
// beq r, r, . (b . among them), bgez $zero, . and j . (same 256 MiB region).
constexpr bool is_branch_to_self(uint32_t w, uint32_t pc) {
  if (opcode(w) == op_beq && rs(w) == rt(w) && simm16(w) == -1) return true;
  if (opcode(w) == op_regimm && rs(w) == 0 && rt(w) == regimm_bgez && simm16(w) == -1) return true;
  if (opcode(w) == op_j) return (((pc + 4u) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2)) == pc;
  return false;
}

// General registers by number (o32 names).
enum reg : uint32_t {
  zero = 0, at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7,
  t0 = 8, t7 = 15, s0 = 16, s7 = 23, t8 = 24, t9 = 25, k0 = 26, k1 = 27,
  gp = 28, sp = 29, fp = 30, ra = 31,
};

// CP0 register numbers (all at select 0).
enum cp0 : uint32_t {
  cp0_count = 9, cp0_compare = 11, cp0_status = 12, cp0_cause = 13,
  cp0_config = 16, cp0_watchlo = 18, cp0_watchhi = 19,
};

constexpr uint32_t lui(uint32_t r, uint32_t imm) { return 0x3C000000u | (r << 16) | (imm & 0xFFFFu); }
constexpr uint32_t ori(uint32_t r, uint32_t s, uint32_t imm) {
  return 0x34000000u | (s << 21) | (r << 16) | (imm & 0xFFFFu);
}
constexpr uint32_t mtc0(uint32_t r, uint32_t cp0reg) { return 0x40800000u | (r << 16) | (cp0reg << 11); }
constexpr uint32_t ehb() { return 0x000000C0u; }
constexpr uint32_t nop() { return 0x00000000u; }
// j target: only the low 28 bits of the target are encoded; the caller keeps the
// jump inside the 256 MiB region of its delay slot.
constexpr uint32_t j(uint32_t target) { return (op_j << 26) | ((target >> 2) & 0x03FFFFFFu); }

}  // namespace corvane::board::mips
