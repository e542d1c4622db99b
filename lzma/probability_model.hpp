// The decoder's adaptive model: one array of 32-bit probability words, one word for
// every binary decision the decoder can meet in every context it tells apart.
//
// Layout, in words from the array's first word (rows of position states are 16 wide
// whatever pb is; with pb below 4 only the first 2^pb of each row are read):
//
//   is_match           0    12 states x 16 position states
//   is_rep           192    one per state
//   is_rep_g0        204    one per state
//   is_rep_g1        216    one per state
//   is_rep_g2        228    one per state
//   is_rep0_long     240    12 states x 16 position states
//   pos_slot_coder   432    4 trees of 64 (6 bits), by min(length value, 3)
//   special_pos_coder 688   reverse trees for slots 4..13, packed so that each run's
//                           unread node 0 is the last word of the run before it
//   align_coder      802    one reverse tree of 16 (4 bits)
//   len_coder        818    length coder for matches (514 words)
//   rep_len_coder   1332    length coder for long reps (514 words)
//   literal_coder   1846    2^(lc + lp) coders of 768 words
//
// Every word starts at 0x400 (one half) and changes only in rc_decode_bit.
#pragma once

#include <cstdint>

namespace corvane::lzma {

constexpr uint32_t state_count = 12u;
constexpr uint32_t pos_states_max = 16u;  // 1 << pb for the largest pb (4)

// States 0..6 follow a literal, 7..11 a match or rep; the next literal in 7..11 is
// decoded against the byte at distance rep0.
constexpr uint32_t literal_states = 7u;

// Group offsets, in words.
constexpr uint32_t is_match = 0u;
constexpr uint32_t is_rep = is_match + state_count * pos_states_max;  // 192
constexpr uint32_t is_rep_g0 = is_rep + state_count;                  // 204
constexpr uint32_t is_rep_g1 = is_rep_g0 + state_count;               // 216
constexpr uint32_t is_rep_g2 = is_rep_g1 + state_count;               // 228
constexpr uint32_t is_rep0_long = is_rep_g2 + state_count;            // 240

// Distances: a 6-bit position slot, then for slots 4..13 a reverse tree of
// (slot >> 1) - 1 bits, for slots 14..63 direct bits and the 4 align bits.
constexpr uint32_t pos_slot_bits = 6u;
constexpr uint32_t len_to_pos_states = 4u;  // slot trees chosen by min(L, 3)
constexpr uint32_t start_pos_model_index = 4u;
constexpr uint32_t end_pos_model_index = 14u;
constexpr uint32_t full_distances = 1u << (end_pos_model_index >> 1);  // 128
constexpr uint32_t align_bits = 4u;

constexpr uint32_t pos_slot_coder = is_rep0_long + state_count * pos_states_max;  // 432
constexpr uint32_t special_pos_coder =
    pos_slot_coder + (len_to_pos_states << pos_slot_bits);  // 688
constexpr uint32_t align_coder =
    special_pos_coder + full_distances - end_pos_model_index;  // 802

// A length coder: choice, choice2, 16 low trees of 8, 16 middle trees of 8, one high
// tree of 256. The value L runs 0..271 and the copy length is L + 2.
constexpr uint32_t len_choice = 0u;
constexpr uint32_t len_choice2 = 1u;
constexpr uint32_t len_low_bits = 3u;
constexpr uint32_t len_mid_bits = 3u;
constexpr uint32_t len_high_bits = 8u;
constexpr uint32_t len_low = 2u;
constexpr uint32_t len_mid = len_low + (pos_states_max << len_low_bits);  // 130
constexpr uint32_t len_high = len_mid + (pos_states_max << len_mid_bits);  // 258
constexpr uint32_t len_coder_words = len_high + (1u << len_high_bits);   // 514
constexpr uint32_t len_low_symbols = 1u << len_low_bits;                  // 8
constexpr uint32_t len_mid_symbols = 1u << len_mid_bits;                  // 8
constexpr uint32_t match_len_min = 2u;

constexpr uint32_t len_coder = align_coder + (1u << align_bits);  // 818
constexpr uint32_t rep_len_coder = len_coder + len_coder_words;   // 1332
constexpr uint32_t literal_coder = rep_len_coder + len_coder_words;  // 1846

// A literal coder: the plain tree at nodes 1..0xFF, the matched trees at
// 0x100 + node (match bit 0) and 0x200 + node (match bit 1).
constexpr uint32_t literal_coder_words = 0x300u;
constexpr uint32_t literal_matched = 0x100u;

constexpr uint32_t probability_init = 0x400u;

// Words of the array for a stream's lc and lp: 1846 + 768 * 2^(lc + lp).
constexpr uint32_t probability_word_count(uint32_t lc, uint32_t lp) {
  return literal_coder + (literal_coder_words << (lc + lp));
}

static_assert(is_rep == 192u && is_rep_g0 == 204u && is_rep_g1 == 216u &&
              is_rep_g2 == 228u && is_rep0_long == 240u && pos_slot_coder == 432u &&
              special_pos_coder == 688u && align_coder == 802u && len_coder == 818u &&
              rep_len_coder == 1332u && literal_coder == 1846u);

}  // namespace corvane::lzma
