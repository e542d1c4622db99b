/*
 * Turns packets into LZMA range-coded bytes and, alongside, replays them to build the output a
 * decoder would hold. write picks probability words from state_, the output and rep_, and sends
 * each decision through encode_bit or encode_direct, which narrow low_ and range_ and pass top
 * bytes to shift_low. state_, rep_ and output_ change only after the bits that depend on them,
 * since the decoder chooses its words from the same values. Packets must be written in stream
 * order, and finish comes once, after the last.
 */
#include "packet_writer.hpp"

namespace corvane::test {

namespace {

using namespace corvane::lzma;

// The state machine as a table: next state after a literal, match, long rep and
// short rep, by the state before.
constexpr uint8_t next_state[12][4] = {
    {0, 7, 8, 9},  {0, 7, 8, 9},  {0, 7, 8, 9},   {0, 7, 8, 9},
    {1, 7, 8, 9},  {2, 7, 8, 9},  {3, 7, 8, 9},   {4, 10, 11, 11},
    {5, 10, 11, 11}, {6, 10, 11, 11}, {4, 10, 11, 11}, {5, 10, 11, 11}};
enum { after_literal, after_match, after_long_rep, after_short_rep };

}  // namespace

packet_writer::packet_writer(lzma_properties properties)
    : properties_(properties),
      probs_(probability_word_count(properties.lc, properties.lp), probability_init) {}

// low_ can grow past 32 bits, and that carry must still reach bytes already shifted out. So cache_
// holds one byte back, and cache_size_ counts it plus the 0xFF bytes behind it, which a carry
// turns to 0x00. With cache_ 0x12, cache_size_ 3 and a carry, the loop emits 0x13, 0x00, 0x00.
// While the top byte is 0xFF with no carry, nothing can be emitted yet.
void packet_writer::shift_low() {
  if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
    const uint8_t carry = static_cast<uint8_t>(low_ >> 32);
    uint8_t temp = cache_;
    do {
      coded_.push_back(static_cast<uint8_t>(temp + carry));
      temp = 0xFF;
    } while (--cache_size_ != 0);
    cache_ = static_cast<uint8_t>(low_ >> 24);
  }
  ++cache_size_;
  low_ = (low_ & 0x00FFFFFFu) << 8;
}

void packet_writer::encode_bit(uint32_t& word, uint32_t bit) {
  // The decoder has read 5 start bytes plus one per normalisation before this bit.
  needed_ = rc_init_bytes + normalisations_;
  const uint32_t bound = (range_ >> rc_bit_model_total_bits) * word;
  if (bit == 0) {
    range_ = bound;
    word += (rc_bit_model_total - word) >> rc_move_bits;
  } else {
    low_ += bound;
    range_ -= bound;
    word -= word >> rc_move_bits;
  }
  // The decoder does this before its next bit, so needed_ is set above without counting it. One
  // shift is enough: with words kept in 31..2017, range_ is at least 0x2000 * 31 = 0x3E000 here.
  if (range_ < rc_top_value) {
    range_ <<= 8;
    shift_low();
    ++normalisations_;
  }
}

void packet_writer::encode_direct(uint32_t bits, uint32_t value) {
  while (bits-- != 0) {
    needed_ = rc_init_bytes + normalisations_;
    range_ >>= 1;
    if ((value >> bits) & 1u) {
      low_ += range_;
    }
    if (range_ < rc_top_value) {
      range_ <<= 8;
      shift_low();
      ++normalisations_;
    }
  }
}

// m is the node number with a leading 1, so words[0] is unused: 11 in 4 bits visits 1, 3, 6, 13.
void packet_writer::encode_tree(uint32_t* words, uint32_t bits, uint32_t value) {
  uint32_t m = 1;
  while (bits-- != 0) {
    const uint32_t bit = (value >> bits) & 1u;
    encode_bit(words[m], bit);
    m = (m << 1) | bit;
  }
}

void packet_writer::encode_reverse_tree(uint32_t* words, uint32_t bits, uint32_t value) {
  uint32_t m = 1;
  for (uint32_t i = 0; i < bits; ++i) {
    const uint32_t bit = (value >> i) & 1u;
    encode_bit(words[m], bit);
    m = (m << 1) | bit;
  }
}

void packet_writer::encode_length(uint32_t* coder, uint32_t pos_state, uint32_t length) {
  const uint32_t l = length - match_len_min;
  if (l < 8) {
    encode_bit(coder[len_choice], 0);
    encode_tree(coder + len_low + pos_state * 8, 3, l);
  } else if (l < 16) {
    encode_bit(coder[len_choice], 1);
    encode_bit(coder[len_choice2], 0);
    encode_tree(coder + len_mid + pos_state * 8, 3, l - 8);
  } else {
    encode_bit(coder[len_choice], 1);
    encode_bit(coder[len_choice2], 1);
    encode_tree(coder + len_high, 8, l - 16);
  }
}

void packet_writer::encode_distance(uint32_t length, uint32_t distance) {
  const uint32_t l = length - match_len_min;
  uint32_t* const slot_tree = probs_.data() + pos_slot_coder + 64 * (l < 3 ? l : 3);
  if (distance < 4) {
    encode_tree(slot_tree, 6, distance);
    return;
  }
  uint32_t top = 31;
  while (((distance >> top) & 1u) == 0) --top;
  // The slot joins the top bit's place and the bit below it. Distance 100 (1100100) gives slot 13,
  // bits 5, base 96 and rest 4.
  const uint32_t slot = 2 * top + ((distance >> (top - 1)) & 1u);
  encode_tree(slot_tree, 6, slot);
  const uint32_t bits = (slot >> 1) - 1;
  const uint32_t base = (2u | (slot & 1u)) << bits;
  const uint32_t rest = distance - base;
  if (slot < 14) {
    // The slots' trees lie end to end; the - 1 makes up for the unused node 0, so slot 4 begins at
    // word 0 of special_pos_coder.
    encode_reverse_tree(probs_.data() + special_pos_coder + base - slot - 1, bits, rest);
  } else {
    encode_direct(bits - 4, rest >> 4);
    encode_reverse_tree(probs_.data() + align_coder, 4, rest & 15u);
  }
}

uint8_t packet_writer::byte_at_rep0() const {
  const uint32_t distance = rep_[0];
  return distance != 0 && distance <= output_.size() ? output_[output_.size() - distance] : 0;
}

void packet_writer::copy(uint32_t length) {
  if (rep_[0] == 0 || rep_[0] > output_.size()) return;  // the decoder stops before this
  // Byte by byte, because the source may overlap what is being added: rep_[0] of 2 after AB with
  // length 5 adds ABABA.
  for (uint32_t i = 0; i < length; ++i) output_.push_back(byte_at_rep0());
}

void packet_writer::write(const packet& p) {
  const uint32_t pos = static_cast<uint32_t>(output_.size());
  const uint32_t pos_state = pos & ((1u << properties_.pb) - 1u);
  uint32_t* const probs = probs_.data();
  uint32_t& match_word = probs[is_match + state_ * 16 + pos_state];

  switch (p.kind) {
    case packet_kind::literal: {
      encode_bit(match_word, 0);
      const uint32_t prev = output_.empty() ? 0 : output_.back();
      const uint32_t k = ((pos & ((1u << properties_.lp) - 1u)) << properties_.lc) +
                         (prev >> (8 - properties_.lc));
      uint32_t* const coder = probs + literal_coder + 0x300 * k;
      uint32_t m = 1;
      bool matched = state_ >= 7;
      const uint32_t match_byte = byte_at_rep0();
      for (int i = 7; i >= 0; --i) {
        const uint32_t bit = (p.value >> i) & 1u;
        if (matched) {
          const uint32_t match_bit = (match_byte >> i) & 1u;
          // The match byte helps choose the word up to and including the first bit that differs:
          // for 0x61 against 0x41 that is bit 5, and bits 4..0 use the plain tree.
          encode_bit(coder[0x100 + 0x100 * match_bit + m], bit);
          matched = bit == match_bit;
        } else {
          encode_bit(coder[m], bit);
        }
        m = (m << 1) | bit;
      }
      output_.push_back(static_cast<uint8_t>(p.value));
      state_ = next_state[state_][after_literal];
      break;
    }
    case packet_kind::match:
    case packet_kind::end_marker: {
      const uint32_t distance = p.kind == packet_kind::end_marker ? 0xFFFFFFFFu : p.value;
      const uint32_t length = p.kind == packet_kind::end_marker ? 2 : p.length;
      encode_bit(match_word, 1);
      encode_bit(probs[is_rep + state_], 0);
      encode_length(probs + len_coder, pos_state, length);
      encode_distance(length, distance);
      rep_[3] = rep_[2];
      rep_[2] = rep_[1];
      rep_[1] = rep_[0];
      // The end marker's 0xFFFFFFFF wraps to 0 here, the value byte_at_rep0 and copy test for.
      rep_[0] = distance + 1;
      state_ = next_state[state_][after_match];
      if (p.kind == packet_kind::match) copy(length);
      break;
    }
    case packet_kind::short_rep:
      encode_bit(match_word, 1);
      encode_bit(probs[is_rep + state_], 1);
      encode_bit(probs[is_rep_g0 + state_], 0);
      encode_bit(probs[is_rep0_long + state_ * 16 + pos_state], 0);
      state_ = next_state[state_][after_short_rep];
      if (!output_.empty()) output_.push_back(byte_at_rep0());
      break;
    case packet_kind::long_rep: {
      encode_bit(match_word, 1);
      encode_bit(probs[is_rep + state_], 1);
      if (p.value == 0) {
        encode_bit(probs[is_rep_g0 + state_], 0);
        encode_bit(probs[is_rep0_long + state_ * 16 + pos_state], 1);
      } else {
        encode_bit(probs[is_rep_g0 + state_], 1);
        if (p.value == 1) {
          encode_bit(probs[is_rep_g1 + state_], 0);
        } else {
          encode_bit(probs[is_rep_g1 + state_], 1);
          encode_bit(probs[is_rep_g2 + state_], p.value == 2 ? 0 : 1);
        }
        const uint32_t distance = rep_[p.value];
        // Moves the chosen distance to the front: {a, b, c, d} with value 2 becomes {c, a, b, d}.
        for (uint32_t i = p.value; i > 0; --i) rep_[i] = rep_[i - 1];
        rep_[0] = distance;
      }
      encode_length(probs + rep_len_coder, pos_state, p.length);
      state_ = next_state[state_][after_long_rep];
      copy(p.length);
      break;
    }
  }
  bytes_needed_.push_back(needed_);
  output_after_.push_back(output_.size());
}

void packet_writer::write(const std::vector<packet>& packets) {
  for (const packet& p : packets) write(p);
}

std::vector<uint8_t> packet_writer::finish() {
  // One shift for the held cache_ byte and four for low_; a second call would append five more
  // bytes.
  for (int i = 0; i < 5; ++i) shift_low();
  return coded_;
}

}  // namespace corvane::test
