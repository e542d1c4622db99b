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
#pragma once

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

// State after a packet, from the state before it.
CORVANE_RC_INLINE uint32_t state_after_literal(uint32_t state) {
  return state < 4u ? 0u : (state < 10u ? state - 3u : state - 6u);
}
CORVANE_RC_INLINE uint32_t state_after_match(uint32_t state) {
  return state < literal_states ? 7u : 10u;
}
CORVANE_RC_INLINE uint32_t state_after_long_rep(uint32_t state) {
  return state < literal_states ? 8u : 11u;
}
CORVANE_RC_INLINE uint32_t state_after_short_rep(uint32_t state) {
  return state < literal_states ? 9u : 11u;
}

// The length value L (0..271) through a length coder; the copy length is L + 2.
[[nodiscard]] CORVANE_RC_INLINE bool decode_length(range_decoder& rc, uint32_t* coder,
                                                   uint32_t pos_state, uint32_t& length) {
  uint32_t bit;
  if (!rc_decode_bit(rc, coder[len_choice], bit)) {
    return false;
  }
  if (bit == 0) {
    return rc_decode_tree(rc, coder + len_low + (pos_state << len_low_bits), len_low_bits,
                          length);
  }
  if (!rc_decode_bit(rc, coder[len_choice2], bit)) {
    return false;
  }
  uint32_t value;
  if (bit == 0) {
    if (!rc_decode_tree(rc, coder + len_mid + (pos_state << len_mid_bits), len_mid_bits,
                        value)) {
      return false;
    }
    length = len_low_symbols + value;
    return true;
  }
  if (!rc_decode_tree(rc, coder + len_high, len_high_bits, value)) {
    return false;
  }
  length = len_low_symbols + len_mid_symbols + value;
  return true;
}

// The distance of a match, 0-based (rep0 - 1); 0xFFFFFFFF is the end marker.
[[nodiscard]] CORVANE_RC_INLINE bool decode_distance(range_decoder& rc, uint32_t* probs,
                                                     uint32_t length, uint32_t& distance) {
  const uint32_t tree = length < len_to_pos_states - 1u ? length : len_to_pos_states - 1u;
  uint32_t slot;
  if (!rc_decode_tree(rc, probs + pos_slot_coder + (tree << pos_slot_bits), pos_slot_bits,
                      slot)) {
    return false;
  }
  if (slot < start_pos_model_index) {
    distance = slot;
    return true;
  }
  const uint32_t n = (slot >> 1) - 1u;
  const uint32_t base = (2u | (slot & 1u)) << n;
  uint32_t low;
  if (slot < end_pos_model_index) {
    if (!rc_decode_reverse_tree(rc, probs + special_pos_coder + base - slot - 1u, n, low)) {
      return false;
    }
    distance = base + low;
    return true;
  }
  uint32_t middle;
  if (!rc_decode_direct_bits(rc, n - align_bits, middle) ||
      !rc_decode_reverse_tree(rc, probs + align_coder, align_bits, low)) {
    return false;
  }
  distance = base + (middle << align_bits) + low;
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
  const uint32_t words = probability_word_count(lc, properties.lp);
  for (uint32_t i = 0; i < words; ++i) {
    probs[i] = probability_init;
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

  while (output_count < kernel_size) {
    const uint32_t pos_state = output_count & pos_mask;
    uint32_t bit;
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
      if (state >= literal_states) {
        // After a match or rep: follow the byte at rep0 until a bit differs from it,
        // then finish in the plain tree from the node reached.
        uint32_t match_byte = output[output_count - rep0];
        do {
          const uint32_t match_bit = (match_byte >> 7) & 1u;
          match_byte <<= 1;
          if (!rc_decode_tree_bit(rc, coder[literal_matched + (match_bit << 8) + m], bit)) {
            return data_error;
          }
          m = (m << 1) + bit;
          if (bit != match_bit) {
            break;
          }
        } while (m < 0x100u);
      }
      while (m < 0x100u) {
        if (!rc_decode_tree_bit(rc, coder[m], bit)) {
          return data_error;
        }
        m = (m << 1) + bit;
      }
      previous_byte = m & 0xFFu;
      output[output_count++] = static_cast<uint8_t>(previous_byte);
      state = state_after_literal(state);
      continue;
    }

    uint32_t length;
    if (!rc_decode_bit(rc, probs[is_rep + state], bit)) {
      return data_error;
    }
    if (bit == 0) {
      // Match: a new distance, the older three move down.
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      uint32_t distance;
      if (!decode_length(rc, probs + len_coder, pos_state, length) ||
          !decode_distance(rc, probs, length, distance)) {
        return data_error;
      }
      rep0 = distance + 1u;
      if (rep0 == 0) {
        break;  // end marker
      }
      state = state_after_match(state);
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
          state = state_after_short_rep(state);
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
      state = state_after_long_rep(state);
      if (!decode_length(rc, probs + rep_len_coder, pos_state, length)) {
        return data_error;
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
    uint8_t* to = output + output_count;
    const uint8_t* from = to - rep0;
    output_count += count;
    do {
      *to++ = *from++;
    } while (--count != 0);
    previous_byte = to[-1];
  }

  return rc_end_test(rc) ? decode_result::success : data_error;
}

}  // namespace corvane
