// The layout arithmetic: the rounding from image_end to bss_start, bss_end and
// stack_top, the probability array, the placement rule and the report.
#include "image/layout.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::image {
namespace {

TEST(Layout, ReferenceImage) {
  const image_layout l = compute_layout(0x8180160C, 6225998);
  EXPECT_EQ(l.image_end, 0x81DF165Au);
  EXPECT_EQ(l.bss_start, 0x81DF1660u);
  EXPECT_EQ(l.bss_end, 0x81DF1680u);
  EXPECT_EQ(l.stack_top, 0x81DF3680u);
}

TEST(Layout, RoundingOfEveryImageEnd) {
  struct row {
    uint64_t image_end, bss_start;
  };
  // Already aligned: no gap. Otherwise up to the next multiple of 8.
  const row rows[] = {{0x81800000, 0x81800000}, {0x81800001, 0x81800008},
                      {0x81800004, 0x81800008}, {0x81800007, 0x81800008},
                      {0x81800008, 0x81800008}, {0x81DF165A, 0x81DF1660},
                      {0x81DF1660, 0x81DF1660}};
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.image_end));
    const image_layout l = compute_layout(0x81800000, r.image_end - 0x81800000);
    EXPECT_EQ(l.bss_start, r.bss_start);
    EXPECT_EQ(l.bss_end, r.bss_start + 32);
    EXPECT_EQ(l.stack_top, r.bss_start + 32 + 0x2000);
    EXPECT_EQ((l.stack_top - 16) % 8, 0u);
  }
}

TEST(Layout, ProbabilityArray) {
  EXPECT_EQ(probability_array_bytes(1, 2), 31960u);
  EXPECT_EQ(probability_array_bytes(0, 0), 4u * (1846 + 768));
  // lc + lp = 12, the most a valid properties byte allows: up to 0x829F5358 from the
  // reference stack top.
  EXPECT_EQ(probability_array_bytes(8, 4), 12590296u);
  EXPECT_EQ(0x81DF3680u + probability_array_bytes(8, 4), 0x829F5358u);
}

TEST(Layout, PlacementAtTheLoadAddress) {
  // The move reads bss_start - 0x81800000 bytes: at most 0x017A0000 fit below the
  // link address.
  EXPECT_EQ(placement_problem(compute_layout(0x81800000, 0x017A0000)), std::nullopt);
  EXPECT_NE(placement_problem(compute_layout(0x81800000, 0x017A0001)), std::nullopt);
  // With its gap the image reaches exactly the link address: still placeable.
  EXPECT_EQ(placement_problem(compute_layout(0x8180160C, 0x017A0000 - 0x160C - 3)),
            std::nullopt);
}

TEST(Layout, ReportOfTheReferenceImage) {
  const report_inputs in{compute_layout(0x8180160C, 6225998),
                         {.properties = 0x6D, .dictionary_size = 8u << 20,
                          .uncompressed_size = 19855954},
                         true};
  const std::string report = layout_report(in);
  for (const char* line : {
           "  stack_top     0x81DF3680  (initial stack pointer 0x81DF3670)\n",
           "  0x80060000  0x8065165A     6231642  the image where the ELF wrapper places it\n",
           "  0x80060000  0x8134FA52    19855954  the kernel after decompression\n",
           "  0x81800000  0x8180160C        5644  code and read-only data\n",
           "  0x8180160C  0x81DF165A     6225998  the LZMA stream\n",
           "  0x81DF165A  0x81DF1660           6  gap before the BSS\n",
           "  0x81DF1660  0x81DF1680          32  BSS\n",
           "  0x81DF3680  0x81DFB358       31960  probability array (lc 1, lp 2)\n",
           "kernel room: 19855954 of 24772608 bytes used, 4916654 left\n",
           "the RAM must reach physical 0x01DFB358"}) {
    EXPECT_NE(report.find(line), std::string::npos) << line << "\nin\n" << report;
  }
}

}  // namespace
}  // namespace corvane::image
