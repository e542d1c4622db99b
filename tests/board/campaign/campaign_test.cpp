// A fixed sample of the corruption campaign: the same seeds on every run, a few
// batches per kernel so that ctest runs them side by side. scripts/campaign.sh runs
// thousands of cases through campaign_run.
#include "tests/board/campaign/campaign.hpp"

#include <gtest/gtest.h>

namespace {

struct batch {
  const char* name;
  bool library;  // the toolchain libraries' kernel, else the demo kernel
  uint64_t first_seed;
  uint64_t count;
};

const campaign::subject& subject_of(bool library) {
  if (library) {
    static const campaign::subject s = campaign::make_subject("library", campaign::library_kernel());
    return s;
  }
  static const campaign::subject s = campaign::make_subject("demo", boot_test::demo_kernel());
  return s;
}

const batch batches[] = {
    {"demo_a", false, 1000, 60},    {"demo_b", false, 2000, 60},
    {"demo_c", false, 3000, 60},    {"library_a", true, 1000, 4},
    {"library_b", true, 2000, 4},   {"library_c", true, 3000, 4},
};

class campaign_sample : public testing::TestWithParam<batch> {};

TEST_P(campaign_sample, every_boot_ends_in_a_path_of_the_loader) {
  const batch& c = GetParam();
  const campaign::tally t = campaign::run_campaign(subject_of(c.library), c.first_seed, c.count);
  std::printf("%s: %s\n", c.name, t.summary().c_str());
  EXPECT_EQ(t.cases, c.count);
  for (const std::string& p : t.problems) ADD_FAILURE() << p;
}

INSTANTIATE_TEST_SUITE_P(seeds, campaign_sample, testing::ValuesIn(batches),
                         [](const testing::TestParamInfo<batch>& p) { return std::string(p.param.name); });

// The undamaged streams take the success path, and damage of the header alone that
// the loader must refuse takes the matching stop.
TEST(campaign_paths, undamaged_and_refused_headers) {
  const campaign::subject& s = subject_of(false);
  corvane::board::board b;
  const boot_test::bytes stream = s.img.stream();

  campaign::damage clean{0, "none", stream, false};
  campaign::verdict v = campaign::run_case(b, s, clean);
  EXPECT_TRUE(v.ok) << v.problem;
  EXPECT_EQ(v.reached, campaign::path::success);

  campaign::damage properties{0, "properties 225", stream, false};
  properties.stream[0] = 225;
  v = campaign::run_case(b, s, properties);
  EXPECT_TRUE(v.ok) << v.problem;
  EXPECT_EQ(v.reached, campaign::path::properties_stop);

  campaign::damage oversize{0, "size one past the room", boot_test::with_declared_size(stream, 0x017A0001u), false};
  v = campaign::run_case(b, s, oversize);
  EXPECT_TRUE(v.ok) << v.problem;
  EXPECT_EQ(v.reached, campaign::path::oversize_stop);

  campaign::damage cut{0, "cut to the header", boot_test::bytes(stream.begin(), stream.begin() + 13), true};
  v = campaign::run_case(b, s, cut);
  EXPECT_TRUE(v.ok) << v.problem;
  EXPECT_EQ(v.reached, campaign::path::data_error);
}

}  // namespace
