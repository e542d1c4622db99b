// corvane-image --search on a small kernel: it keeps the smallest of the streams it
// tried, builds the image from that one, and reports what it measured truthfully.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

constexpr uint32_t link_base = 0x81800000;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct row {
  uint32_t lc, lp, pb;
  uint64_t stream, ram;
  bool chosen;
};

class PackingSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-search-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Runs the image tool; stdout in out_, the exit status returned.
  int run(const std::string& args) {
    const std::string cmd = std::string(IMAGE_TOOL) + " " + args + " >'" + dir_ +
                            "/stdout' 2>'" + dir_ + "/stderr'";
    const int status = std::system(cmd.c_str());
    out_ = read_text(dir_ + "/stdout");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The stream's length and properties byte in an image the tool wrote.
  void image_stream(const std::string& outdir, uint64_t& length, uint8_t& properties) {
    std::smatch m;
    const std::string layout = read_text(outdir + "/layout.txt");
    ASSERT_TRUE(std::regex_search(layout, m, std::regex("stream_start +0x([0-9A-F]+)")));
    const uint64_t offset = std::stoull(m[1], nullptr, 16) - link_base;
    const std::string flat = read_text(outdir + "/loader.bin");
    ASSERT_GT(flat.size(), offset);
    length = flat.size() - offset;
    properties = static_cast<uint8_t>(flat[offset]);
  }

  std::string dir_;
  std::string out_;
};

// 64 KiB of big-endian words whose first byte comes from four opcode-like values
// and whose other three bytes are pseudo-random: only a coder that knows the byte's
// place in the word (lp 2) learns the first byte.
std::vector<uint8_t> word_kernel() {
  std::vector<uint8_t> k;
  uint32_t x = 12345;
  const uint8_t ops[] = {0x8F, 0xAF, 0x24, 0x27};
  for (int i = 0; i < 16384; ++i) {
    x = x * 1103515245u + 12345u;
    k.push_back(ops[(x >> 30) & 3]);
    k.push_back(static_cast<uint8_t>(x >> 8));
    k.push_back(static_cast<uint8_t>(x >> 16));
    k.push_back(static_cast<uint8_t>(x >> 22));
  }
  return k;
}

TEST_F(PackingSearch, KeepsTheSmallestStreamAndReportsEachSetting) {
  const std::vector<uint8_t> kernel = word_kernel();
  const std::string kernel_path = dir_ + "/kernel.bin";
  std::ofstream(kernel_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(kernel.data()), static_cast<std::streamsize>(kernel.size()));

  ASSERT_EQ(run("--search " + kernel_path + " -o " + dir_ + "/searched"), 0) << out_;
  std::vector<row> rows;
  const std::regex line(R"(\n +(\d) +(\d) +(\d) +(\d+) +(\d+)(  chosen)?)");
  for (std::sregex_iterator it(out_.begin(), out_.end(), line), end; it != end; ++it) {
    const std::smatch& m = *it;
    rows.push_back({static_cast<uint32_t>(std::stoul(m[1])), static_cast<uint32_t>(std::stoul(m[2])),
                    static_cast<uint32_t>(std::stoul(m[3])), std::stoull(m[4]), std::stoull(m[5]),
                    m[6].matched});
  }
  ASSERT_GE(rows.size(), 2u) << out_;
  const row* chosen = nullptr;
  for (const row& r : rows) {
    EXPECT_EQ(r.ram, 4u * (1846u + (768u << (r.lc + r.lp)))) << r.lc << " " << r.lp;
    if (r.chosen) {
      ASSERT_EQ(chosen, nullptr) << "two rows chosen\n" << out_;
      chosen = &r;
    }
  }
  ASSERT_NE(chosen, nullptr) << out_;
  for (const row& r : rows) {
    EXPECT_TRUE(chosen->stream < r.stream || (chosen->stream == r.stream && chosen->ram <= r.ram))
        << "lc " << r.lc << " lp " << r.lp << " pb " << r.pb << " beats the choice\n" << out_;
  }
  EXPECT_EQ(chosen->lp, 2u) << out_;

  // The image carries the chosen stream.
  uint64_t length = 0;
  uint8_t properties = 0;
  image_stream(dir_ + "/searched", length, properties);
  EXPECT_EQ(length, chosen->stream);
  EXPECT_EQ(properties, (chosen->pb * 5 + chosen->lp) * 9 + chosen->lc);

  // A setting it passed over, packed on its own, is as large as reported.
  const row& other = rows.front().chosen ? rows.back() : rows.front();
  ASSERT_EQ(run("-q --lc " + std::to_string(other.lc) + " --lp " + std::to_string(other.lp) +
                " --pb " + std::to_string(other.pb) + " " + kernel_path + " -o " + dir_ + "/single"),
            0);
  image_stream(dir_ + "/single", length, properties);
  EXPECT_EQ(length, other.stream);
}

TEST_F(PackingSearch, RefusesSettingsItWouldOverride) {
  const std::string kernel_path = dir_ + "/kernel.bin";
  std::ofstream(kernel_path, std::ios::binary) << "kernel";
  for (const std::string extra : {"--stream", "--lc 1", "--pb 0"}) {
    EXPECT_EQ(run("--search " + extra + " " + kernel_path + " -o " + dir_ + "/out"), 2) << extra;
    EXPECT_NE(std::system(("test -e '" + dir_ + "/out'").c_str()), 0) << extra;
  }
}

}  // namespace
