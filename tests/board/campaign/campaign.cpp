#include "tests/board/campaign/campaign.hpp"

#include "board/board.hpp"
#include "platform/addresses.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace campaign {

namespace {

using corvane::board::board;
using corvane::board::boot_options;
using corvane::board::image_format;
using corvane::board::outcome;
using corvane::board::phys_range;
using corvane::board::run_result;

constexpr uint32_t phys_mask = corvane::kseg_size - 1u;
constexpr uint32_t load = corvane::kernel_load_address_value;

// The .lzma header: properties byte, dictionary size, 64-bit uncompressed size.
constexpr size_t header_size = 13;
constexpr size_t size_field = 5;
constexpr uint32_t properties_limit = 225;
constexpr uint32_t lc_limit = 9, lp_limit = 5;

// The decoder's probability array for lc and lp: 1846 words plus 768 per literal coder.
uint32_t probability_array_bytes(uint32_t lc, uint32_t lp) { return 4u * (1846u + (768u << (lc + lp))); }

// Generous: the decoder spends some 100 to 130 instructions a byte on real kernels;
// garbage that it still decodes may cost more per byte, never this much.
constexpr uint64_t budget_base = 20'000'000;
constexpr uint64_t budget_per_byte = 400;

// splitmix64: small, fixed across platforms and library versions.
struct rng {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint64_t below(uint64_t n) { return n == 0 ? 0 : next() % n; }
};

// What RAM holds before each boot, so that a byte the loader did not write is known.
uint8_t pattern_byte(uint32_t pa) { return static_cast<uint8_t>((pa * 0x9Du) ^ (pa >> 9) ^ 0xA5u); }

const bytes& room_pattern() {
  static const bytes p = [] {
    bytes b(corvane::kernel_room);
    for (uint32_t i = 0; i < b.size(); ++i) b[i] = pattern_byte((load & phys_mask) + i);
    return b;
  }();
  return p;
}

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

const char* path_suffix(path p) {
  switch (p) {
    case path::success: return "Decompressing kernel... done!\nStarting kernel at 80060000...\n\n";
    case path::properties_stop: return "Incorrect LZMA stream properties!\n\nSystem halted!\n";
    case path::oversize_stop: return "Kernel does not fit below the loader!\n\nSystem halted!\n";
    case path::data_error: return "Decompressing kernel... failed, data error!\n\nSystem halted!\n";
  }
  return "";
}

uint32_t read_le32(const bytes& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

}  // namespace

const char* to_string(path p) {
  switch (p) {
    case path::success: return "success";
    case path::properties_stop: return "properties stop";
    case path::oversize_stop: return "oversize stop";
    case path::data_error: return "data-error stop";
  }
  return "?";
}

subject make_subject(const std::string& name, const bytes& kernel) {
  subject s{name, boot_test::image_of_kernel(kernel, name), {}};
  board b;
  boot_options o;
  o.image = s.img.flat;
  o.format = image_format::flat;
  o.stop_at_kernel = true;
  const run_result r = b.boot(o);
  const std::string progress = "Decompressing kernel... ";
  const size_t at = r.console.find(progress);
  if (r.how != outcome::kernel_entered || at == std::string::npos)
    throw std::runtime_error(name + ": the undamaged image does not boot: " + r.fault);
  s.banner = r.console.substr(0, at);
  return s;
}

damage make_damage(const bytes& stream, uint64_t seed) {
  rng g{seed};
  damage d{seed, {}, stream, false};
  // Positions in the header a fifth of the time, in the range-coded data otherwise.
  auto position = [&]() -> size_t {
    if (g.below(5) == 0) return g.below(header_size);
    return header_size + g.below(stream.size() - header_size);
  };
  const uint64_t kind = g.below(20);
  if (kind < 7) {
    const uint64_t n = 1 + g.below(3);
    d.description = "flip";
    for (uint64_t i = 0; i < n; ++i) {
      const size_t at = position();
      const unsigned bit = static_cast<unsigned>(g.below(8));
      d.stream[at] ^= static_cast<uint8_t>(1u << bit);
      d.description += " " + std::to_string(at) + "." + std::to_string(bit);
    }
  } else if (kind < 14) {
    const uint64_t n = 1 + g.below(3);
    d.description = "replace";
    for (uint64_t i = 0; i < n; ++i) {
      const size_t at = position();
      d.stream[at] = static_cast<uint8_t>(g.next());
      d.description += " " + std::to_string(at) + "=" + std::to_string(d.stream[at]);
    }
  } else if (kind < 17) {
    // Anywhere from nothing left to one byte short, the header included.
    const size_t keep = g.below(5) == 0 ? g.below(header_size + 1) : g.below(stream.size());
    d.stream.resize(keep);
    d.relink = true;
    d.description = "cut to " + std::to_string(keep);
  } else {
    const size_t extra = 1 + g.below(64);
    for (size_t i = 0; i < extra; ++i) d.stream.push_back(static_cast<uint8_t>(g.next()));
    d.relink = true;
    d.description = "extend by " + std::to_string(extra);
  }
  return d;
}

verdict run_case(board& b, const subject& s, const damage& d) {
  verdict v;
  const std::string where = s.name + " seed " + std::to_string(d.seed) + " (" + d.description + "): ";
  auto problem = [&](const std::string& what) {
    v.ok = false;
    v.problem = where + what;
    return v;
  };

  boot_test::image img;
  if (d.relink) {
    img = boot_test::image_of_stream(d.stream, s.name + "-" + std::to_string(d.seed), true);
  } else {
    img = s.img;
    std::copy(d.stream.begin(), d.stream.end(), img.flat.begin() + (img.stream_start - corvane::link_address));
  }

  // What the header says, when there is a whole header: which path the loader must
  // take, and how far its stores may reach. A shorter stream's header runs on into
  // the bytes behind the image; any path is allowed for it.
  std::vector<path> allowed = {path::success, path::data_error, path::properties_stop, path::oversize_stop};
  uint32_t lc = 8, lp = 4;  // the largest array, for a header that is not whole
  uint32_t declared = corvane::kernel_room;
  bool decodes = true;
  if (d.stream.size() >= header_size) {
    const uint32_t properties = d.stream[0];
    declared = read_le32(d.stream, size_field);
    if (properties >= properties_limit) {
      allowed = {path::properties_stop};
      decodes = false;
    } else if (declared > corvane::kernel_room) {
      allowed = {path::oversize_stop};
      decodes = false;
    } else {
      allowed = {path::success, path::data_error};
      lc = properties % lc_limit;
      lp = (properties / lc_limit) % lp_limit;
    }
  }
  const uint32_t memory_end = (img.stack_top & phys_mask) + (decodes ? probability_array_bytes(lc, lp) : 0);

  b.write(load, room_pattern());
  boot_options o;
  o.image = img.flat;
  o.image_name = "loader.bin";
  o.format = image_format::flat;
  o.place_at = load;
  o.stop_at_kernel = true;
  o.budget = budget_base + budget_per_byte * std::min(declared, corvane::kernel_room);
  o.store_bounds = {phys_range{load & phys_mask, memory_end}};
  const run_result r = b.boot(o);
  v.instructions = r.instructions;

  if (r.how == outcome::fault) return problem("board fault: " + r.fault);
  if (r.how == outcome::budget_spent) return problem("budget of " + std::to_string(o.budget) + " spent");

  bool matched = false;
  for (const path p : allowed) {
    if (r.console == s.banner + boot_test::on_wire(path_suffix(p))) {
      v.reached = p;
      matched = true;
    }
  }
  if (!matched) return problem("console is none of the allowed paths: \"" + r.console.substr(s.banner.size()) + "\"");
  if (v.reached == path::success) {
    if (r.how != outcome::kernel_entered) return problem(std::string("success console, but ") + to_string(r.how));
  } else if (r.how != outcome::halted || r.halt_pc < img.halt_system || r.halt_pc >= img.halt_system_end) {
    return problem(std::string("stop console, but the run ended ") + to_string(r.how) + " at " + hex(r.stop_pc) +
                   ", not in halt_system");
  }

  // Nothing at or above load + declared size is written (nothing at all without a
  // decoding): RAM there holds the placed image or the pattern still.
  const uint32_t written_end = decodes ? load + declared : load;
  const bytes after = b.read(written_end, corvane::link_address - written_end);
  for (uint32_t i = 0; i < after.size(); ++i) {
    const uint32_t offset = written_end - load + i;
    const uint8_t want = offset < img.flat.size() ? img.flat[offset] : room_pattern()[offset];
    if (after[i] != want) return problem("byte at " + hex(written_end + i) + " written, beyond the declared size");
  }
  v.ok = true;
  return v;
}

void tally::add(const verdict& v) {
  ++cases;
  if (!v.ok) {
    problems.push_back(v.problem);
    return;
  }
  ++paths[static_cast<size_t>(v.reached)];
}

std::string tally::summary() const {
  std::string text = std::to_string(cases) + " cases:";
  for (size_t i = 0; i < path_count; ++i)
    text += std::string(" ") + to_string(static_cast<path>(i)) + " " + std::to_string(paths[i]) + ",";
  text += " problems " + std::to_string(problems.size());
  return text;
}

tally run_campaign(const subject& s, uint64_t first_seed, uint64_t count) {
  board b;
  const bytes stream = s.img.stream();
  tally t;
  for (uint64_t seed = first_seed; seed < first_seed + count; ++seed) t.add(run_case(b, s, make_damage(stream, seed)));
  return t;
}

bytes library_kernel() {
  bytes kernel;
  for (const char* file : {"libc.so.6", "libm.so.6"}) {
    const bytes part = boot_test::read_file(std::string(CORVANE_MIPS_LIB_DIR) + "/" + file);
    kernel.insert(kernel.end(), part.begin(), part.end());
  }
  return kernel;
}

}  // namespace campaign
