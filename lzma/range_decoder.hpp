// The adaptive binary range decoder of the LZMA format.
//
// One instance lives in lzma_decode_core's frame for the one run; every operation is
// forced inline so that its four fields stay in registers for the whole decoding and
// a byte read costs one address comparison and one load.
//
// Where this decoder differs from the usual one, on purpose:
//  - the first of the five start bytes is shifted out unchecked, and code is not
//    compared with range after the start;
//  - normalisation comes before each bit, not after it, so no byte is read that the
//    stream's last bit does not need; rc_end_test stands in for the final one;
//  - a byte needed when none is left is a data error at that very operation, before
//    any probability word is touched;
//  - direct bits do not check code against range, and at the end code need not be 0
//    and trailing input is allowed;
//  - probability words are 32 bits wide.
//
// Every operation returns false on a data error; the results are [[nodiscard]] so
// that no caller can go on decoding after one.
#pragma once

#include <cstdint>

// The x86-64 host forms of normalisation and of the bit helpers (inline assembly:
// compares and conditional moves). The board has its own branching forms, and every
// other host the portable ones; the sanitize build (CORVANE_PORTABLE_BITS) takes the
// portable forms on x86-64 too, so that the host tests run both.
#if defined(__x86_64__) && !defined(CORVANE_TARGET) && !defined(CORVANE_PORTABLE_BITS)
#define CORVANE_RC_X86_64 1
#else
#define CORVANE_RC_X86_64 0
#endif

namespace corvane::lzma {

constexpr uint32_t rc_top_value = 1u << 24;  // normalise below this range
constexpr uint32_t rc_shift_bits = 8u;       // one input byte per normalisation
constexpr uint32_t rc_bit_model_total_bits = 11u;
constexpr uint32_t rc_bit_model_total = 1u << rc_bit_model_total_bits;  // 0x800
constexpr uint32_t rc_move_bits = 5u;        // adaptation shift
constexpr uint32_t rc_init_bytes = 5u;
constexpr uint32_t rc_init_range = 0xFFFFFFFFu;

}  // namespace corvane::lzma

#define CORVANE_RC_INLINE [[gnu::always_inline]] inline

extern "C" {

// These are always true while decoding runs: input_cursor only moves forward, one
// byte at a time and only after finding input_cursor < input_end; range >= 2^24
// whenever a bit is decoded.
struct range_decoder {
  uint32_t range;              // width of the current interval
  uint32_t code;               // the stream's value inside it, from its low end
  const uint8_t* input_cursor; // next compressed byte
  const uint8_t* input_end;    // one past the last compressed byte
};

// Starts the decoder on [input_cursor, input_end): five bytes into code.
[[nodiscard]] CORVANE_RC_INLINE bool rc_init(range_decoder& rc, const uint8_t* input_cursor,
                                             const uint8_t* input_end) {
  uint32_t code = 0;
  for (uint32_t i = 0; i < corvane::lzma::rc_init_bytes; ++i) {
    if (input_cursor >= input_end) {
      return false;
    }
    code = (code << corvane::lzma::rc_shift_bits) | *input_cursor++;
  }
  rc.range = corvane::lzma::rc_init_range;
  rc.code = code;
  rc.input_cursor = input_cursor;
  rc.input_end = input_end;
  return true;
}

// Shifts one byte in when range has fallen below 2^24. One is always enough: a bit
// leaves at least 31/2048 of a range of 2^24 or more.
//
// On the host the step is taken about once in eight bits with no pattern to predict,
// so it has no branch: the byte at input_cursor is loaded whether needed or not (only
// while one is left), and one compare picks the shifted range and code and moves the
// cursor by its carry. The one branch left is on the input's end, taken once a run;
// there a needed byte is the data error, as before, with nothing changed. Measured in
// one process against the branch, alternating with liblzma: 1.38..1.42x -> 1.47..1.55x
// liblzma (+4..9%).
[[nodiscard]] CORVANE_RC_INLINE bool rc_normalize(range_decoder& rc) {
  using namespace corvane::lzma;
#if CORVANE_RC_X86_64
  if (rc.input_cursor >= rc.input_end) [[unlikely]] {
    return rc.range >= rc_top_value;
  }
  const uint32_t byte = *rc.input_cursor;
  const uint32_t shifted_code = (rc.code << rc_shift_bits) | byte;
  const uint32_t shifted_range = rc.range << rc_shift_bits;
  asm("cmpl %[top], %k[range]\n\t"
      "cmovbl %k[shifted_range], %k[range]\n\t"
      "cmovbl %k[shifted_code], %k[code]\n\t"
      "adcq $0, %q[cursor]"
      : [range] "+r"(rc.range), [code] "+r"(rc.code), [cursor] "+r"(rc.input_cursor)
      : [top] "i"(rc_top_value), [shifted_range] "r"(shifted_range),
        [shifted_code] "r"(shifted_code)
      : "cc");
#else
  if (rc.range < rc_top_value) {
    if (rc.input_cursor >= rc.input_end) [[unlikely]] {
      return false;
    }
    rc.range <<= rc_shift_bits;
    rc.code = (rc.code << rc_shift_bits) | *rc.input_cursor++;
  }
#endif
  return true;
}

// One bit through one probability word, which adapts by 1/32 of its distance to the
// decoded side. The product cannot overflow: range >> 11 < 2^21, p < 2^11.
[[nodiscard]] CORVANE_RC_INLINE bool rc_decode_bit(range_decoder& rc, uint32_t& word,
                                                   uint32_t& bit) {
  using namespace corvane::lzma;
  if (!rc_normalize(rc)) {
    return false;
  }
  const uint32_t p = word;
  const uint32_t bound = (rc.range >> rc_bit_model_total_bits) * p;
  if (rc.code < bound) {
    rc.range = bound;
    word = p + ((rc_bit_model_total - p) >> rc_move_bits);
    bit = 0;
  } else {
    rc.range -= bound;
    rc.code -= bound;
    word = p - (p >> rc_move_bits);
    bit = 1;
  }
  return true;
}

// The arithmetic of one probability bit without a branch, for the host's tree bits
// (their values are data and mispredict about half the time). range, code and p
// become their values after the bit, pick becomes if_one when the bit is 1 and keeps
// its value otherwise, and the bit is returned. Normalisation is the caller's.
//
// On x86-64 it is one compare and four conditional moves: GCC turns the portable
// selects back into branches, and the mask form below costs three more steps on the
// range's dependency chain. Measured on the bench kernel against the mask form:
// 1.17x -> 1.25x liblzma (medians of alternating runs, one core).
CORVANE_RC_INLINE uint32_t rc_select_bit(range_decoder& rc, uint32_t& p, uint32_t& pick,
                                         uint32_t if_one) {
  using namespace corvane::lzma;
  const uint32_t bound = (rc.range >> rc_bit_model_total_bits) * p;
  const uint32_t p_one = p - (p >> rc_move_bits);
  const uint32_t p_zero = p + ((rc_bit_model_total - p) >> rc_move_bits);
#if CORVANE_RC_X86_64
  uint32_t one;
  uint32_t range = bound;
  uint32_t p_new = p_zero;
  asm("xorl %k[one], %k[one]\n\t"
      "cmpl %k[bound], %k[code]\n\t"
      "setae %b[one]\n\t"
      "cmovael %k[range_one], %k[range]\n\t"
      "cmovael %k[code_one], %k[code]\n\t"
      "cmovael %k[p_one], %k[p_new]\n\t"
      "cmovael %k[if_one], %k[pick]"
      : [one] "=&r"(one), [range] "+r"(range), [code] "+r"(rc.code), [p_new] "+r"(p_new),
        [pick] "+r"(pick)
      : [bound] "r"(bound), [range_one] "r"(rc.range - bound),
        [code_one] "r"(rc.code - bound), [p_one] "r"(p_one), [if_one] "r"(if_one)
      : "cc");
  rc.range = range;
  p = p_new;
#else
  const uint32_t one = rc.code >= bound ? 1u : 0u;
  const uint32_t mask = 0u - one;
  rc.range = bound + ((rc.range - bound - bound) & mask);
  rc.code -= bound & mask;
  p = p_zero + ((p_one - p_zero) & mask);
  pick += (if_one - pick) & mask;
#endif
  return one;
}

// rc_select_bit with three picks, for the matched literal, whose next word, node and
// agreement with the match byte all follow the bit.
CORVANE_RC_INLINE uint32_t rc_select_bit3(range_decoder& rc, uint32_t& p, uint32_t& pick_a,
                                          uint32_t if_one_a, uint32_t& pick_b,
                                          uint32_t if_one_b, uint32_t& pick_c,
                                          uint32_t if_one_c) {
  using namespace corvane::lzma;
  const uint32_t bound = (rc.range >> rc_bit_model_total_bits) * p;
  const uint32_t p_one = p - (p >> rc_move_bits);
  const uint32_t p_zero = p + ((rc_bit_model_total - p) >> rc_move_bits);
#if CORVANE_RC_X86_64
  uint32_t one;
  uint32_t range = bound;
  uint32_t p_new = p_zero;
  asm("xorl %k[one], %k[one]\n\t"
      "cmpl %k[bound], %k[code]\n\t"
      "setae %b[one]\n\t"
      "cmovael %k[range_one], %k[range]\n\t"
      "cmovael %k[code_one], %k[code]\n\t"
      "cmovael %k[p_one], %k[p_new]\n\t"
      "cmovael %k[if_one_a], %k[pick_a]\n\t"
      "cmovael %k[if_one_b], %k[pick_b]\n\t"
      "cmovael %k[if_one_c], %k[pick_c]"
      : [one] "=&r"(one), [range] "+r"(range), [code] "+r"(rc.code), [p_new] "+r"(p_new),
        [pick_a] "+r"(pick_a), [pick_b] "+r"(pick_b), [pick_c] "+r"(pick_c)
      : [bound] "r"(bound), [range_one] "r"(rc.range - bound),
        [code_one] "r"(rc.code - bound), [p_one] "r"(p_one), [if_one_a] "r"(if_one_a),
        [if_one_b] "r"(if_one_b), [if_one_c] "r"(if_one_c)
      : "cc");
  rc.range = range;
  p = p_new;
#else
  const uint32_t one = rc.code >= bound ? 1u : 0u;
  const uint32_t mask = 0u - one;
  rc.range = bound + ((rc.range - bound - bound) & mask);
  rc.code -= bound & mask;
  p = p_zero + ((p_one - p_zero) & mask);
  pick_a += (if_one_a - pick_a) & mask;
  pick_b += (if_one_b - pick_b) & mask;
  pick_c += (if_one_c - pick_c) & mask;
#endif
  return one;
}

// rc_decode_bit for the bits of a tree, whose values are data: the same result and
// the same word, chosen without a branch on the host.
[[nodiscard]] CORVANE_RC_INLINE bool rc_decode_tree_bit(range_decoder& rc, uint32_t& word,
                                                        uint32_t& bit) {
#if defined(CORVANE_TARGET)
  return rc_decode_bit(rc, word, bit);
#else
  if (!rc_normalize(rc)) {
    return false;
  }
  uint32_t p = word;
  uint32_t unused = 0;
  bit = rc_select_bit(rc, p, unused, 0);
  word = p;
  return true;
#endif
}

// An n-bit value, most significant bit first; node m is words[m] (words[0] unread).
[[nodiscard]] CORVANE_RC_INLINE bool rc_decode_tree(range_decoder& rc, uint32_t* words,
                                                    uint32_t n, uint32_t& value) {
  uint32_t m = 1;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t bit;
    if (!rc_decode_tree_bit(rc, words[m], bit)) {
      return false;
    }
    m = (m << 1) + bit;
  }
  value = m - (1u << n);
  return true;
}

// Walks a tree from node m down until m reaches limit (a power of two): every bit
// through words[m], m becoming 2m + bit. The value is m - limit.
//
// On the host the two children's words are loaded before the bit is known and the
// next word is picked by the bit, so the next multiplication does not wait for a
// load: it reads, never writes, words[limit .. 2 * limit), which the caller must
// own. Measured on the bench kernel: 1.15x liblzma with a load after the bit,
// ~1.3x with both children loaded first. On the board each load is an instruction
// and the in-order core gains nothing from an early one: one load, after the bit.
[[nodiscard]] CORVANE_RC_INLINE bool rc_walk_tree(range_decoder& rc, uint32_t* words,
                                                  uint32_t limit, uint32_t& m) {
  using namespace corvane::lzma;
#if defined(CORVANE_TARGET)
  do {
    uint32_t bit;
    if (!rc_decode_bit(rc, words[m], bit)) {
      return false;
    }
    m = (m << 1) + bit;
  } while (m < limit);
#else
  uint32_t node = m;
  uint32_t p = words[node];
  do {
    if (!rc_normalize(rc)) {
      m = node;
      return false;
    }
    uint32_t next = words[2 * node];
    const uint32_t next_one = words[2 * node + 1];
    uint32_t word = p;
    const uint32_t one = rc_select_bit(rc, word, next, next_one);
    words[node] = word;
    p = next;
    node = 2 * node + one;
  } while (node < limit);
  m = node;
#endif
  return true;
}

// An n-bit value, least significant bit first, through a run of the same shape.
//
// On the host, as in rc_walk_tree, both children of a node are loaded before its bit
// is known, for every bit but the last, whose children lie outside the run. Measured
// on the bench kernel: core 145 -> 155 MiB/s output, 1.33x -> 1.36x liblzma.
[[nodiscard]] CORVANE_RC_INLINE bool rc_decode_reverse_tree(range_decoder& rc,
                                                            uint32_t* words, uint32_t n,
                                                            uint32_t& value) {
  uint32_t m = 1;
  uint32_t result = 0;
#if defined(CORVANE_TARGET)
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t bit;
    if (!rc_decode_bit(rc, words[m], bit)) {
      return false;
    }
    m = (m << 1) + bit;
    result |= bit << i;
  }
#else
  uint32_t p = words[m];
  uint32_t i = 0;
  for (; i + 1 < n; ++i) {
    if (!rc_normalize(rc)) {
      return false;
    }
    uint32_t next = words[2 * m];
    uint32_t w = p;
    const uint32_t bit = rc_select_bit(rc, w, next, words[2 * m + 1]);
    words[m] = w;
    p = next;
    m = (m << 1) + bit;
    result |= bit << i;
  }
  if (!rc_normalize(rc)) {
    return false;
  }
  uint32_t unused = 0;
  const uint32_t bit = rc_select_bit(rc, p, unused, 0);
  words[m] = p;
  result |= bit << i;
#endif
  value = result;
  return true;
}

// n >= 1 bits of probability one half, most significant first.
[[nodiscard]] CORVANE_RC_INLINE bool rc_decode_direct_bits(range_decoder& rc, uint32_t n,
                                                           uint32_t& value) {
  uint32_t result = 0;
  do {
    if (!rc_normalize(rc)) {
      return false;
    }
    rc.range >>= 1;
#if CORVANE_RC_X86_64
    // code's chain is one compare and one conditional move a bit, not five steps:
    // +2% on the bench kernel, measured in one run against the mask form.
    uint32_t bit;
    asm("xorl %k[bit], %k[bit]\n\t"
        "cmpl %k[range], %k[code]\n\t"
        "setae %b[bit]\n\t"
        "cmovael %k[code_one], %k[code]"
        : [bit] "=&r"(bit), [code] "+r"(rc.code)
        : [range] "r"(rc.range), [code_one] "r"(rc.code - rc.range)
        : "cc");
#else
    const uint32_t bit = rc.code >= rc.range ? 1u : 0u;
    rc.code -= rc.range & (0u - bit);
#endif
    result = (result << 1) | bit;
  } while (--n != 0);
  value = result;
  return true;
}

// After the last packet: the byte that a final normalisation would read must be
// there. Reads nothing and changes nothing.
[[nodiscard]] CORVANE_RC_INLINE bool rc_end_test(const range_decoder& rc) {
  return rc.range >= corvane::lzma::rc_top_value || rc.input_cursor < rc.input_end;
}

}  // extern "C"
