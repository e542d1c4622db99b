// The LZMA decoding loop: one literal, match or rep per iteration, written straight
// into the output, which is its own dictionary.
//
// One core for both builds: the target's lzma_decode() calls it with the load
// address, the stream in the image and the array at stack_top; host tests and
// benchmarks call it with buffers. It is forced inline into its one caller so that
// the range decoder, the distances and the output position live in registers.
//
// For any input whatever, it writes only output[0 .. kernel_size), only the
// probability array's first probability_word_count(lc, lp) words, and reads input
// only below input_end. The distances keep this invariant: each of rep0..rep3 is
// either 1 or a value that passed the copy check (rep0 <= output_count), and
// output_count only grows; so once a byte is written every distance lies within the
// output, and a matched literal or a short rep needs no check of its own.
//
// Shape, for size and speed alike: every kind of decision has one copy of the bit
// decoder in the code. The three length trees (low, middle, high) are one loop over a
// run chosen by the two choice bits; the reverse trees of slots 4..13 and the align
// tree are one loop; matches and long reps share the length decoding and the copy.
// The plain literal has its own tight loop, and the matched literal is one loop that
// goes on as a plain one after the first differing bit (the offset trick below), so
// the hot packets never leave straight-line code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lzma/lzma.hpp"
#include "lzma/probability_model.hpp"
#include "lzma/range_decoder.hpp"

namespace corvane {

// The split properties byte: lc 0..8, lp 0..4, pb 0..4, as read_stream_header lets
// them through. The core relies on these bounds; the probability array must hold
// lzma::probability_word_count(lc, lp) words.
struct lzma_properties {
  uint32_t lc;
  uint32_t lp;
  uint32_t pb;
};

namespace lzma {

// State after a literal, from the state before it: 0..3 -> 0, 4..9 -> state - 3,
// 10..11 -> state - 6. One load from a table of 12 bytes instead of two compares:
// on the board 41.55 -> 41.16 instructions per output byte and 12 bytes less code;
// on the host within the noise (+0..2%).
CORVANE_RC_INLINE uint32_t state_after_literal(uint32_t state) {
  static constexpr uint8_t next[12] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};
  return next[state];
}

// Matches copy in chunks of this many bytes when the distance is at least as long:
// every byte of a chunk then lies behind the write position and was written before
// the chunk is read, so the result is that of a copy byte by byte. One machine word.
constexpr uint32_t copy_chunk = sizeof(uintptr_t);

// A machine word at any address (lwl/lwr and swl/swr on MIPS32), that may alias the
// output's bytes. Not memcpy: the loader has none, and GCC calls it at -Os.
struct [[gnu::packed, gnu::may_alias]] unaligned_word {
  uintptr_t value;
};

// Copies count >= 1 bytes forward from distance bytes behind to, each byte read
// after the bytes before it were written, so a distance below count repeats what the
// copy has just written. Writes exactly [to, to + count).
CORVANE_RC_INLINE void copy_match(uint8_t* to, const uint32_t distance, const uint32_t count) {
  const uint8_t* from = to - distance;
  uint8_t* const end = to + count;
#if defined(CORVANE_TARGET)
  if (distance >= copy_chunk) {
    while (static_cast<size_t>(end - to) >= copy_chunk) {
      reinterpret_cast<unaligned_word*>(to)->value =
          reinterpret_cast<const unaligned_word*>(from)->value;
      to += copy_chunk;
      from += copy_chunk;
    }
  }
#else
  // With distance >= 8 no chunk reads a byte the same chunk writes. Short copies of 2
  // to 8 bytes (most of them, on machine code) are four 2-byte words at 0, a, b and
  // count - 2, all loaded before any is stored, with no gap between them (a and b
  // split count - 2 in thirds, rounded so that every step is at most 2) and no branch
  // on the count. Longer ones are 8-byte chunks and a last chunk that ends at end,
  // writing again a few bytes of the one before with their own values. No byte past
  // end is written. Measured on the bench kernel against chunks with a byte loop for
  // the rest: 1.31x -> 1.39x liblzma; the four words against a 4- or 2-byte head and
  // tail, by replaying the bench kernel's 1,283,171 copies alone: 13.6 -> 11.7 ms;
  // in the whole decoder +1..4%.
  constexpr uint32_t host_chunk = 8u;
  if (distance >= host_chunk) {
    const uint32_t last = count - 2u;  // wraps round for a count of 1
    if (last <= host_chunk - 2u) {
      constexpr uint32_t third_multiplier = 11u;  // (x * 11) >> 5 == x / 3 for x <= 8
      constexpr uint32_t third_shift = 5u;
      const uint32_t a = ((last + 2u) * third_multiplier) >> third_shift;
      const uint32_t b = last - a;
      uint16_t w0;
      uint16_t w1;
      uint16_t w2;
      uint16_t w3;
      __builtin_memcpy(&w0, from, 2);
      __builtin_memcpy(&w1, from + a, 2);
      __builtin_memcpy(&w2, from + b, 2);
      __builtin_memcpy(&w3, from + last, 2);
      __builtin_memcpy(to, &w0, 2);
      __builtin_memcpy(to + a, &w1, 2);
      __builtin_memcpy(to + b, &w2, 2);
      __builtin_memcpy(to + last, &w3, 2);
      return;
    }
    if (count > host_chunk) {
      uint64_t chunk;
      while (end - to > static_cast<ptrdiff_t>(host_chunk)) {
        __builtin_memcpy(&chunk, from, host_chunk);
        __builtin_memcpy(to, &chunk, host_chunk);
        to += host_chunk;
        from += host_chunk;
      }
      __builtin_memcpy(&chunk, end - host_chunk - distance, host_chunk);
      __builtin_memcpy(end - host_chunk, &chunk, host_chunk);
      return;
    }
  }
#endif
  while (to != end) {
    *to++ = *from++;
  }
}

// The match bit in the matched literal's offset: bit 8, the bit that puts the word
// into the matched half of the coder.
constexpr uint32_t literal_match_shift = 8u;
static_assert(literal_matched == 1u << literal_match_shift);

// A literal after a match or rep, against match_byte, the byte at rep0; m is 1 and
// becomes 0x100 + the byte. offset is 0x100 while every bit so far agreed with the
// match byte, 0 from the first that differed: the word is then coder[m], the plain
// tree, and offset stays 0.
//
// On the host the words for both values of the bit are loaded before the bit is
// known, as in rc_walk_tree; the last bit has no next word to load, so it is decoded
// after the loop and no word past the coder is read. Measured on the bench kernel,
// where most literals are matched: 1.24x -> 1.31x liblzma. The agreement and the
// word index are picked by the bit as well (rc_select_bit3), so the next loads wait
// one step after the bit, not four: +1..3% more.
[[nodiscard]] CORVANE_RC_INLINE bool rc_walk_matched_literal(range_decoder& rc,
                                                             uint32_t* const coder,
                                                             uint32_t match_byte, uint32_t& m) {
#if defined(CORVANE_TARGET)
  uint32_t offset = literal_matched;
  uint32_t bit;
  do {
    match_byte <<= 1;
    const uint32_t match_bit = match_byte & offset;
    if (!rc_decode_bit(rc, coder[offset + match_bit + m], bit)) {
      return false;
    }
    m = (m << 1) + bit;
    // Agreement keeps offset (a 0 bit against a 0 match bit, a 1 against a 1); the
    // first difference clears it for the rest of the byte.
    offset &= ~((bit << literal_match_shift) ^ match_bit);
  } while (m < 0x100u);
#else
  // matched is all ones while every bit so far equals the match byte's. The word of
  // a bit is coder[m] once they differ, and before that coder[half + m], with half
  // 0x100 or 0x200 for the match byte's bit at the same place.
  constexpr uint32_t half = literal_matched;
  uint32_t matched = ~0u;
  uint32_t index = half + ((match_byte >> 7) & 1u) * half + m;
  uint32_t p = coder[index];
  for (uint32_t next_bit = 7; next_bit-- > 0;) {
    if (!rc_normalize(rc)) {
      return false;
    }
    const uint32_t match_bit = (match_byte >> (next_bit + 1u)) & 1u;
    const uint32_t next_half = half + ((match_byte >> next_bit) & 1u) * half;
    // A 1 bit keeps the agreement only against a 1 match bit, a 0 only against a 0.
    const uint32_t matched_one = matched & (0u - match_bit);
    uint32_t matched_zero = matched & (match_bit - 1u);
    uint32_t index_zero = 2 * m + (next_half & matched_zero);
    const uint32_t index_one = 2 * m + 1u + (next_half & matched_one);
    uint32_t next = coder[index_zero];
    uint32_t w = p;
    const uint32_t one = rc_select_bit3(rc, w, next, coder[index_one], matched_zero,
                                        matched_one, index_zero, index_one);
    coder[index] = w;
    p = next;
    matched = matched_zero;
    index = index_zero;
    m = 2 * m + one;
  }
  if (!rc_normalize(rc)) {
    return false;
  }
  uint32_t unused = 0;
  const uint32_t one = rc_select_bit(rc, p, unused, 0);
  coder[index] = p;
  m = 2 * m + one;
#endif
  return true;
}

}  // namespace lzma

// Decodes [input_cursor, input_end) into kernel_size bytes at output: until
// kernel_size bytes are written or an end marker is decoded, then the end test.
[[nodiscard]] CORVANE_RC_INLINE decode_result lzma_decode_core(
    uint8_t* const output, const uint32_t kernel_size, const uint8_t* const input_cursor,
    const uint8_t* const input_end, uint32_t* const probability_array,
    const lzma_properties properties) {
  using namespace lzma;
  constexpr decode_result data_error = decode_result::data_error;

  const uint32_t pos_mask = (1u << properties.pb) - 1u;
  const uint32_t literal_pos_mask = (1u << properties.lp) - 1u;
  const uint32_t lc = properties.lc;
  const uint32_t literal_shift = 8u - lc;

  uint32_t* const probs = probability_array;
  uint32_t* const probs_end = probs + probability_word_count(lc, properties.lp);
  for (uint32_t* p = probs; p != probs_end; ++p) {
    *p = probability_init;
  }

  range_decoder rc;
  if (!rc_init(rc, input_cursor, input_end)) {
    return data_error;
  }

  uint32_t state = 0;
  uint32_t rep0 = 1;
  uint32_t rep1 = 1;
  uint32_t rep2 = 1;
  uint32_t rep3 = 1;
  uint32_t previous_byte = 0;
  uint32_t output_count = 0;
  uint32_t bit;

  while (output_count < kernel_size) {
    const uint32_t pos_state = output_count & pos_mask;
    if (!rc_decode_bit(rc, probs[is_match + (state << 4) + pos_state], bit)) {
      return data_error;
    }

    if (bit == 0) {
      // Literal, through the coder picked by the low lp bits of the position and the
      // top lc bits of the last byte.
      uint32_t* const coder =
          probs + literal_coder +
          literal_coder_words *
              (((output_count & literal_pos_mask) << lc) + (previous_byte >> literal_shift));
      uint32_t m = 1;
      if (state < literal_states) {
        if (!rc_walk_tree(rc, coder, 0x100u, m)) {
          return data_error;
        }
      } else {
        if (!rc_walk_matched_literal(rc, coder, output[output_count - rep0], m)) {
          return data_error;
        }
      }
      previous_byte = m & 0xFFu;
      output[output_count++] = static_cast<uint8_t>(previous_byte);
      state = state_after_literal(state);
      continue;
    }

    // A match or a long rep: both decode a length and copy.
    const uint32_t after_match = state < literal_states ? 0u : 3u;  // 7/10, 8/11, 9/11
    uint32_t* len_probs;
    bool is_new_match;
    if (!rc_decode_bit(rc, probs[is_rep + state], bit)) {
      return data_error;
    }
    if (bit == 0) {
      // Match: a new distance after the length, the older three move down.
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      state = 7u + after_match;
      len_probs = probs + len_coder;
      is_new_match = true;
    } else {
      if (!rc_decode_bit(rc, probs[is_rep_g0 + state], bit)) {
        return data_error;
      }
      if (bit == 0) {
        if (!rc_decode_bit(rc, probs[is_rep0_long + (state << 4) + pos_state], bit)) {
          return data_error;
        }
        if (bit == 0) {
          // Short rep: one byte from rep0.
          if (output_count == 0) {
            return data_error;
          }
          state = state < literal_states ? 9u : 11u;
          previous_byte = output[output_count - rep0];
          output[output_count++] = static_cast<uint8_t>(previous_byte);
          continue;
        }
      } else {
        uint32_t distance;
        if (!rc_decode_bit(rc, probs[is_rep_g1 + state], bit)) {
          return data_error;
        }
        if (bit == 0) {
          distance = rep1;
        } else {
          if (!rc_decode_bit(rc, probs[is_rep_g2 + state], bit)) {
            return data_error;
          }
          if (bit == 0) {
            distance = rep2;
          } else {
            distance = rep3;
            rep3 = rep2;
          }
          rep2 = rep1;
        }
        rep1 = rep0;
        rep0 = distance;
      }
      state = state < literal_states ? 8u : 11u;
      len_probs = probs + rep_len_coder;
      is_new_match = false;
    }

    // The length value L: choice and choice2 pick the low, middle or high tree, then
    // one tree loop over the run picked, up to its limit.
    uint32_t* tree = len_probs + len_low + (pos_state << len_low_bits);
    uint32_t limit = len_low_symbols;
    uint32_t length = 0;
    if (!rc_decode_bit(rc, len_probs[len_choice], bit)) {
      return data_error;
    }
    if (bit != 0) {
      if (!rc_decode_bit(rc, len_probs[len_choice2], bit)) {
        return data_error;
      }
      length = len_low_symbols;
      tree += len_mid - len_low;
      if (bit != 0) {
        length = len_low_symbols + len_mid_symbols;
        tree = len_probs + len_high;
        limit = 1u << len_high_bits;
      }
    }
    uint32_t m = 1;
    if (!rc_walk_tree(rc, tree, limit, m)) {
      return data_error;
    }
    length += m - limit;

    if (is_new_match) {
      // The distance: a 6-bit slot through the tree for min(L, 3), then for slots
      // 4..13 a reverse tree of (slot >> 1) - 1 bits, for 14..63 direct bits and the
      // four align bits; both end in the one reverse loop.
      const uint32_t slot_tree = length < len_to_pos_states - 1u ? length : len_to_pos_states - 1u;
      tree = probs + pos_slot_coder + (slot_tree << pos_slot_bits);
      m = 1;
      if (!rc_walk_tree(rc, tree, 1u << pos_slot_bits, m)) {
        return data_error;
      }
      const uint32_t slot = m - (1u << pos_slot_bits);
      uint32_t distance = slot;
      if (slot >= start_pos_model_index) {
        uint32_t n = (slot >> 1) - 1u;
        distance = (2u | (slot & 1u)) << n;
        if (slot < end_pos_model_index) {
          tree = probs + special_pos_coder + distance - slot - 1u;
        } else {
          uint32_t middle;
          if (!rc_decode_direct_bits(rc, n - align_bits, middle)) {
            return data_error;
          }
          distance += middle << align_bits;
          tree = probs + align_coder;
          n = align_bits;
        }
        uint32_t low;
        if (!rc_decode_reverse_tree(rc, tree, n, low)) {
          return data_error;
        }
        distance += low;
      }
      rep0 = distance + 1u;
      if (rep0 == 0) {
        break;  // end marker
      }
    }

    // Copy, for matches and long reps: the source must lie inside the output. The
    // copy is cut at kernel_size; with rep0 below the length it repeats what it has
    // just written.
    if (rep0 > output_count) {
      return data_error;
    }
    uint32_t count = length + match_len_min;
    const uint32_t room = kernel_size - output_count;
    if (count > room) {
      count = room;
    }
    uint8_t* const to = output + output_count;
    output_count += count;
    copy_match(to, rep0, count);
    const uint8_t* const end = to + count;
    previous_byte = end[-1];
  }

  return rc_end_test(rc) ? decode_result::success : data_error;
}

}  // namespace corvane
