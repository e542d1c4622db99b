// The corruption campaign: a real image whose LZMA stream is damaged at random (bits
// flipped, bytes replaced, the stream cut or extended), booted to its end on the board
// with the coherence checker and the store bounds on. Every boot must end in one of
// the loader's paths with that path's exact console bytes: the kernel entered after
// at most the declared size was written, or a stop (properties, oversize, data error)
// in halt_system; never a fault, a spent budget or a store outside the loader's memory.
#pragma once

#include "tests/board/boot/boot_images.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace campaign {

using boot_test::bytes;

enum class path : uint8_t { success, properties_stop, oversize_stop, data_error };
constexpr size_t path_count = 4;
const char* to_string(path p);

// A kernel packed into an image, and the console of its clean boot up to the first
// line that depends on the stream (the banner and the notice).
struct subject {
  std::string name;
  boot_test::image img;
  std::string banner;  // as on the wire
};
subject make_subject(const std::string& name, const bytes& kernel);

// One damaged stream; relink when its length differs from the original's.
struct damage {
  uint64_t seed = 0;
  std::string description;
  bytes stream;
  bool relink = false;
};
damage make_damage(const bytes& stream, uint64_t seed);

struct verdict {
  path reached = path::data_error;
  bool ok = false;
  std::string problem;  // when not ok: what went wrong, with the seed
  uint64_t instructions = 0;
};

// Boots the damaged image on `b` (which may be reused from case to case).
verdict run_case(corvane::board::board& b, const subject& s, const damage& d);

struct tally {
  std::array<uint64_t, path_count> paths{};
  uint64_t cases = 0;
  std::vector<std::string> problems;
  void add(const verdict& v);
  std::string summary() const;
};

// Runs `count` cases with seeds first_seed, first_seed + 1, ...
tally run_campaign(const subject& s, uint64_t first_seed, uint64_t count);

// The kernels the campaign uses: the demo kernel, and a few MiB of MIPS code from the
// cross toolchain's libraries (a fixed list, in a fixed order).
bytes library_kernel();

}  // namespace campaign
