// The decoding loop on hand-made packet sequences: the cases that a real encoder
// never writes, each one row.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lzma_test_support.hpp"
#include "packet_writer.hpp"

namespace corvane::test {
namespace {

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<packet> literals(const std::string& s) {
  std::vector<packet> out;
  for (const char c : s) out.push_back(literal(static_cast<uint8_t>(c)));
  return out;
}

// Takes the left side by value, so a chain such as literals + match + literals extends a temporary
// and leaves the named vectors it starts from unchanged.
std::vector<packet> operator+(std::vector<packet> a, const std::vector<packet>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Whole streams through the boot's path, with a header declaring `kernel_size` and a
// dictionary of 4 KiB (which the decoder never looks at).
struct packet_case {
  // Also becomes the GoogleTest case name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  lzma_properties properties;
  // The declared count that the decoding loop stops at, which may be above or below what the
  // packets produce.
  uint32_t kernel_size;
  std::vector<packet> packets;
  decode_result result;
  std::vector<uint8_t> written;  // the output bytes written; everything after stays
};

constexpr lzma_properties default_properties{3, 0, 2};

std::vector<packet_case> packet_cases() {
  std::vector<uint8_t> long_text = text_data(12000, 7);
  std::vector<packet> long_literals;
  for (uint8_t b : long_text) long_literals.push_back(literal(b));
  std::vector<uint8_t> with_far_match = long_text;
  // The bytes that match(9999, 100) must produce after the 12000 literals: distance 9999 means
  // 10000 bytes back, which is index 2000. The match length, this loop's count and the start index
  // have to change together.
  for (int i = 0; i < 100; ++i) with_far_match.push_back(long_text[2000 + i]);

  const std::string digits = "0123456789";
  // A packet's distance is one less than the number of bytes back. After the ten digits, match(9,
  // 4) therefore starts at the first byte and gives "0123", while match(10, 4) would need an
  // eleventh byte and is a data error. Before any match the rep distance is 0, so long_rep(0, 5)
  // after "A" repeats that byte, but as the first packet it has nothing to copy. With a count of
  // 30 there is room for 20 bytes after the digits: a match of 50 or 21 is cut there and still
  // counts as success.
  return {
      {"end_marker_first", default_properties, 16, {end_marker(), literal('x')},
       decode_result::success, {}},
      {"kernel_size_0", default_properties, 0, {literal('x')}, decode_result::success, {}},
      {"short_rep_first", default_properties, 16, {short_rep(), literal('x')},
       decode_result::data_error, {}},
      {"match_distance_0_first", default_properties, 16, {match(0, 2)},
       decode_result::data_error, {}},
      {"rep0_long_first", default_properties, 16, {long_rep(0, 3)},
       decode_result::data_error, {}},
      {"rep1_first", default_properties, 16, {long_rep(1, 3)}, decode_result::data_error, {}},
      {"rep3_first", default_properties, 16, {long_rep(3, 3)}, decode_result::data_error, {}},
      {"match_from_the_first_byte", default_properties, 14, literals(digits) + std::vector{match(9, 4)},
       decode_result::success, bytes("01234567890123")},
      {"match_before_the_first_byte", default_properties, 14,
       literals(digits) + std::vector{match(10, 4)} + literals("abc"),
       decode_result::data_error, bytes(digits)},
      {"match_cut_at_kernel_size", default_properties, 30,
       literals(digits) + std::vector{match(9, 50)} + literals("abc"), decode_result::success,
       bytes("012345678901234567890123456789")},
      {"match_one_longer_than_the_room", default_properties, 30,
       literals(digits) + std::vector{match(9, 21)}, decode_result::success,
       bytes("012345678901234567890123456789")},
      {"match_rep0_1_length_5", default_properties, 6, {literal(0x41), match(0, 5)},
       decode_result::success, bytes("AAAAAA")},
      {"rep0_long_with_start_distance", default_properties, 6, {literal(0x41), long_rep(0, 5)},
       decode_result::success, bytes("AAAAAA")},
      {"short_rep_repeats_the_last_byte", default_properties, 3, literals("ab") + std::vector{short_rep()},
       decode_result::success, bytes("abb")},
      {"matched_literal_after_match", default_properties, 7,
       literals("xyz") + std::vector{match(2, 3)} + literals("q"), decode_result::success,
       bytes("xyzxyzq")},
      {"end_marker_before_kernel_size", default_properties, 100,
       literals("abc") + std::vector{end_marker()} + literals("d"), decode_result::success,
       bytes("abc")},
      {"distance_beyond_the_dictionary", default_properties,
       static_cast<uint32_t>(with_far_match.size()),
       long_literals + std::vector{match(9999, 100)}, decode_result::success, with_far_match},
      {"lc8_lp0_whole_byte_context", {8, 0, 0}, static_cast<uint32_t>(long_text.size()),
       long_literals, decode_result::success, long_text},
      {"properties_224", {8, 4, 4}, static_cast<uint32_t>(long_text.size()), long_literals,
       decode_result::success, long_text},
  };
}

// Makes GoogleTest print the case name in messages in place of a dump of the struct's bytes.
void PrintTo(const packet_case& c, std::ostream* os) { *os << c.name; }

class PacketCase : public ::testing::TestWithParam<packet_case> {};

// The writer codes the packets with the same lc, lp and pb that the header declares. Were the two
// to differ, the decoder would pick other probabilities and drift off. Only the range-coded part
// comes from the writer, so the header is put in front by hand.
TEST_P(PacketCase, DecodesExactlyThePackets) {
  const packet_case& c = GetParam();
  packet_writer writer(c.properties);
  writer.write(c.packets);
  // The properties byte is (pb * 5 + lp) * 9 + lc: {3, 0, 2} gives 93, and {8, 4, 4} gives 224,
  // the highest valid value.
  std::vector<uint8_t> stream = make_header(
      properties_byte(c.properties.lc, c.properties.lp, c.properties.pb), 4096, c.kernel_size);
  const std::vector<uint8_t> coded = writer.finish();
  stream.insert(stream.end(), coded.begin(), coded.end());

  const stream_run run = run_stream(stream);
  ASSERT_TRUE(run.header_ok);
  EXPECT_EQ(run.result, c.result);
  // Must stop the test on failure, since the comparison and the search below would otherwise run
  // past the end of run.output.
  ASSERT_GE(run.output.size(), c.written.size());
  EXPECT_TRUE(std::equal(c.written.begin(), c.written.end(), run.output.begin()));
  // A search and not a plain yes-or-no check, so that the failure message can name the first byte
  // that was changed.
  const auto untouched = std::find_if(run.output.begin() + static_cast<ptrdiff_t>(c.written.size()),
                                      run.output.end(), [](uint8_t b) { return b != output_fill; });
  EXPECT_EQ(untouched, run.output.end())
      << "byte " << (untouched - run.output.begin()) << " written";
}

INSTANTIATE_TEST_SUITE_P(Packets, PacketCase, ::testing::ValuesIn(packet_cases()),
                         [](const ::testing::TestParamInfo<packet_case>& param_info) {
                           return std::string(param_info.param.name);
                         });

// Long random sequences of every packet kind, with trained probabilities, so that a
// decoder whose state machine, rep distances, length or distance coding, or word
// selection differs from the writer's drifts off and decodes other bytes.
std::vector<packet> random_packets(std::mt19937& rng, size_t count, packet_writer& writer) {
  std::vector<packet> out;
  const std::vector<uint8_t> text = text_data(4096, 3);
  // Lengths reach from 2 to 273, the full range of the format. The last case adds weight to 2, 3
  // and 4, because LZMA picks the distance slot probabilities by length, with one set for each of
  // these three and a shared one for 5 and up.
  auto length = [&]() -> uint32_t {
    switch (rng() % 4) {
      case 0: return 2u + rng() % 8u;     // low lengths
      case 1: return 10u + rng() % 8u;    // middle lengths
      case 2: return 18u + rng() % 256u;  // high lengths
      default: return 2u + static_cast<uint32_t>(rng() % 3u);
    }
  };
  for (size_t i = 0; i < count; ++i) {
    const uint32_t pos = static_cast<uint32_t>(writer.output().size());
    packet p = literal(text[i % text.size()]);
    // The first packet has to be a literal, since the others copy earlier output; this also keeps
    // `limit` below from being 0 in the modulo. After that, 0 to 3 stay a literal, 4 and 5 give a
    // match, 6 and 7 a short rep, 8 and 9 a long rep.
    const uint32_t choice = pos == 0 ? 0 : static_cast<uint32_t>(rng() % 10);
    if (choice >= 4 && choice < 6) {
      // Near distances (slots 0..13) and far ones (direct and align bits).
      const uint32_t limit = rng() % 2 ? std::min(pos, 128u) : pos;
      // The remainder is at most limit - 1, which means `limit` bytes back, so the source is never
      // before the first byte. With one byte written, limit is 1 and the distance can only be 0.
      p = match(static_cast<uint32_t>(rng() % limit), length());
    } else if (choice >= 6 && choice < 8) {
      p = short_rep();
    } else if (choice >= 8) {
      // All four rep distances are usable here: they start at 0 or come from earlier matches that
      // were in range, and the output only grows.
      p = long_rep(static_cast<uint32_t>(rng() % 4), length());
    }
    // Written at once and not collected for later, because the next round takes its position from
    // writer.output().
    writer.write(p);
    out.push_back(p);
  }
  return out;
}

TEST(PacketSequences, RandomSequencesDecodeThroughEveryTransition) {
  const lzma_properties properties[] = {{0, 0, 0}, {3, 0, 2}, {1, 2, 2},
                                        {0, 4, 4}, {8, 0, 0}, {8, 4, 4}};
  for (const lzma_properties& props : properties) {
    SCOPED_TRACE(testing::Message() << props.lc << "/" << props.lp << "/" << props.pb);
    // Seeded from the properties, so each set gets its own sequence and a failure can be repeated:
    // 3/0/2 uses seed 302.
    std::mt19937 rng(props.lc * 100 + props.lp * 10 + props.pb);
    packet_writer writer(props);
    std::set<std::pair<uint32_t, packet_kind>> transitions;
    // One packet per call, so that the state in front of each can be read. random_packets has
    // already written the packet to `writer`; the returned copy serves only to learn its kind.
    for (int i = 0; i < 3000; ++i) {
      const uint32_t before = writer.state();
      const std::vector<packet> one = random_packets(rng, 1, writer);
      transitions.insert({before, one[0].kind});
    }
    writer.write(end_marker());
    const std::vector<uint8_t> coded = writer.finish();
    // Every state met every packet kind: 12 states x 4 kinds.
    for (uint32_t state = 0; state < 12; ++state) {
      for (const packet_kind kind : {packet_kind::literal, packet_kind::match,
                                     packet_kind::short_rep, packet_kind::long_rep}) {
        // This checks the generated sequence, not the decoder: a change to the packet mix, the
        // seeds or the number of rounds that loses one of the 48 pairs fails here and does not
        // quietly weaken the test.
        EXPECT_TRUE(transitions.count({state, kind}))
            << "state " << state << " kind " << static_cast<int>(kind);
      }
    }

    const uint32_t size = static_cast<uint32_t>(writer.output().size());
    // The count lies 1000 above the real size, so the loop cannot end by itself. Success then
    // requires the decoder to be still in step with the writer when it gets to the end marker.
    const core_run run = run_core(coded, size + 1000, props);
    ASSERT_EQ(run.result, decode_result::success);
    EXPECT_TRUE(std::equal(writer.output().begin(), writer.output().end(), run.output.begin()));
    EXPECT_TRUE(std::all_of(run.output.begin() + size, run.output.end(),
                            [](uint8_t b) { return b == output_fill; }));
  }
}

// Cut anywhere: a data error at the first packet whose bits need a missing byte,
// every packet before it written, nothing after.
TEST(PacketSequences, CutShortEndsAtTheFirstBitThatNeedsAMissingByte) {
  const lzma_properties props{1, 2, 2};
  std::mt19937 rng(11);
  packet_writer writer(props);
  const std::vector<packet> packets = random_packets(rng, 300, writer);
  writer.write(end_marker());
  const std::vector<uint8_t> coded = writer.finish();
  // The extra 100 keeps the count from ending the loop, so a run ends either at the marker or for
  // lack of input.
  const uint32_t kernel = static_cast<uint32_t>(writer.output().size()) + 100;
  // Two parallel lists with an entry per packet: the coded bytes it takes to decode up to and
  // including that packet, and the output size after it.
  const auto& needed = writer.bytes_needed();
  const auto& after = writer.output_after();

  // The last round passes the whole stream and is the only one that may succeed. A cut of a single
  // byte must already fail, so finish() may not append bytes that the marker does not need.
  for (size_t cut = 0; cut <= coded.size(); ++cut) {
    SCOPED_TRACE(cut);
    const core_run run = run_core(std::span(coded.data(), cut), kernel, props);
    size_t written = 0;
    // Stops at the first packet that the cut leaves incomplete, which relies on `needed` never
    // falling. If it began 6, 7, 9, a cut of 8 would give after[1]; a cut below the first entry
    // leaves 0.
    for (size_t i = 0; i < needed.size() && needed[i] <= cut; ++i) written = after[i];
    if (cut == coded.size()) {
      ASSERT_EQ(run.result, decode_result::success);
    } else {
      ASSERT_EQ(run.result, decode_result::data_error);
    }
    ASSERT_TRUE(std::equal(writer.output().begin(),
                           writer.output().begin() + static_cast<ptrdiff_t>(written),
                           run.output.begin()));
    ASSERT_TRUE(std::all_of(run.output.begin() + static_cast<ptrdiff_t>(written),
                            run.output.end(), [](uint8_t b) { return b == output_fill; }));
  }
}

TEST(PacketSequences, MarkerAfterKernelSizeIsNeverRead) {
  packet_writer writer(default_properties);
  writer.write(literals("hello"));
  // Has to be taken before the marker is written, while the last entry still belongs to the final
  // "o".
  const size_t needed = writer.bytes_needed().back();
  writer.write(end_marker());
  const std::vector<uint8_t> coded = writer.finish();
  // One byte beyond the last literal's own bytes covers the end test; the marker's 30
  // direct and align bits would need several more.
  ASSERT_LT(needed + 1, coded.size());
  // The count of 5 equals the literals, and the input ends before the marker is complete. A
  // decoder that went on to read the marker would run out of bytes and return a data error.
  const core_run run = run_core(std::span(coded.data(), needed + 1), 5, default_properties);
  EXPECT_EQ(run.result, decode_result::success);
  EXPECT_TRUE(std::equal(run.output.begin(), run.output.begin() + 5, bytes("hello").begin()));
}

TEST(ProbabilityArray, FilledWithOneHalfBeforeTheStartBytes) {
  struct fill_case {
    lzma_properties properties;
    uint32_t words;
  };
  // The counts follow 1846 + (768 << (lc + lp)): 1846 + 768 = 2614, 1846 + 6144 = 7990 and 1846 +
  // 3145728 = 3147574. pb has no part in them.
  const fill_case cases[] = {{{0, 0, 0}, 2614}, {{1, 2, 2}, 7990}, {{8, 4, 4}, 3147574}};
  const std::vector<uint8_t> four = {0, 0, 0, 0};  // one short of what rc_init needs
  for (const fill_case& c : cases) {
    EXPECT_EQ(lzma::probability_word_count(c.properties.lc, c.properties.lp), c.words);
    // Decoding fails before the first packet, so no probability has been adapted yet and the array
    // shows the bare initial fill. run_core had set each word to probability_fill, so a word the
    // decoder skipped would stand out.
    const core_run run = run_core(four, 16, c.properties);
    EXPECT_EQ(run.result, decode_result::data_error);
    EXPECT_TRUE(std::all_of(run.probabilities.begin(), run.probabilities.begin() + c.words,
                            [](uint32_t w) { return w == lzma::probability_init; }));
    // The first word past the array keeps its filler, which pins the end of the fill exactly;
    // run_core checks the rest of the slack.
    EXPECT_EQ(run.probabilities[c.words], probability_fill);
    EXPECT_TRUE(std::all_of(run.output.begin(), run.output.end(),
                            [](uint8_t b) { return b == output_fill; }));
  }
}

}  // namespace
}  // namespace corvane::test
