// campaign_run KERNEL COUNT [FIRST_SEED]: runs COUNT cases of the corruption campaign
// on KERNEL ("demo" or "library") and prints the outcome counts and every problem.
// Exit 0 when every case ended in a path of the loader, 1 otherwise, 2 on a usage error.
#include "tests/board/campaign/campaign.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (std::string(argv[1]) != "demo" && std::string(argv[1]) != "library")) {
    std::fprintf(stderr, "usage: campaign_run demo|library COUNT [FIRST_SEED]\n");
    return 2;
  }
  const bool library = std::string(argv[1]) == "library";
  const uint64_t count = std::strtoull(argv[2], nullptr, 0);
  const uint64_t first = argc == 4 ? std::strtoull(argv[3], nullptr, 0) : 1;
  try {
    const campaign::subject s = library ? campaign::make_subject("library", campaign::library_kernel())
                                        : campaign::make_subject("demo", boot_test::demo_kernel());
    const campaign::tally t = campaign::run_campaign(s, first, count);
    for (const std::string& p : t.problems) std::printf("problem: %s\n", p.c_str());
    std::printf("%s seeds %llu..%llu: %s\n", argv[1], static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(first + count - 1), t.summary().c_str());
    return t.problems.empty() ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "campaign_run: %s\n", e.what());
    return 1;
  }
}
