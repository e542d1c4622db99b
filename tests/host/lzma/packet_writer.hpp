// A small LZMA encoder driven by an explicit list of packets, for cases no real
// encoder would write: it mirrors the decoder's model (same words, same state
// machine, same distances) so that the decoder sees exactly the packets listed.
// It checks nothing: a packet the decoder must refuse is encoded all the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lzma/lzma_decode_core.hpp"

namespace corvane::test {

enum class packet_kind { literal, match, short_rep, long_rep, end_marker };

struct packet {
  packet_kind kind;
  uint32_t value = 0;   // literal: the byte; match: the distance (rep0 - 1); long rep: 0..3
  uint32_t length = 2;  // match and long rep: the copy length, 2..273
};

constexpr packet literal(uint8_t byte) { return {packet_kind::literal, byte, 0}; }
constexpr packet match(uint32_t distance, uint32_t length) {
  return {packet_kind::match, distance, length};
}
constexpr packet short_rep() { return {packet_kind::short_rep, 0, 0}; }
constexpr packet long_rep(uint32_t which, uint32_t length) {
  return {packet_kind::long_rep, which, length};
}
constexpr packet end_marker() { return {packet_kind::end_marker, 0, 0}; }

class packet_writer {
 public:
  explicit packet_writer(lzma_properties properties);

  void write(const packet& p);
  void write(const std::vector<packet>& packets);
  // Flushes the range encoder; the range-coded data, without a header.
  std::vector<uint8_t> finish();

  // The bytes the decoder produces for the packets so far (as long as every
  // distance lies within them).
  const std::vector<uint8_t>& output() const { return output_; }
  uint32_t state() const { return state_; }
  // For packet i: the range-coded bytes the decoder needs to decode all of it, and
  // the output size after it.
  const std::vector<size_t>& bytes_needed() const { return bytes_needed_; }
  const std::vector<size_t>& output_after() const { return output_after_; }

 private:
  void encode_bit(uint32_t& word, uint32_t bit);
  void encode_tree(uint32_t* words, uint32_t bits, uint32_t value);
  void encode_reverse_tree(uint32_t* words, uint32_t bits, uint32_t value);
  void encode_direct(uint32_t bits, uint32_t value);
  void encode_length(uint32_t* coder, uint32_t pos_state, uint32_t length);
  void encode_distance(uint32_t length, uint32_t distance);
  void shift_low();
  void copy(uint32_t length);
  uint8_t byte_at_rep0() const;

  lzma_properties properties_;
  std::vector<uint32_t> probs_;
  uint32_t state_ = 0;
  uint32_t rep_[4] = {1, 1, 1, 1};
  std::vector<uint8_t> output_;

  uint64_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  uint8_t cache_ = 0;
  uint64_t cache_size_ = 1;
  size_t normalisations_ = 0;
  size_t needed_ = 0;
  std::vector<uint8_t> coded_;
  std::vector<size_t> bytes_needed_;
  std::vector<size_t> output_after_;
};

}  // namespace corvane::test
