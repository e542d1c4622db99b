// Packing a raw kernel into one .lzma stream for the loader: liblzma's LZMA1
// encoder with the strongest preset, the exact size in the header and no end
// marker (the loader stops at the declared size; a marker would cost bytes).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::image {

struct pack_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The encoder's settings. lc 1, lp 2, pb 2 suit MIPS code (32-bit words, four-byte
// aligned): they gave the smallest streams on kernels. The dictionary needs no RAM
// on the board: the loader decodes into the kernel itself.
struct pack_settings {
  uint32_t lc = 1;
  uint32_t lp = 2;
  uint32_t pb = 2;
  uint32_t dictionary_size = 8u << 20;
};

// liblzma's bounds on the settings: lc + lp <= 4, pb <= 4, dictionary 4 KiB..1.5 GiB.
constexpr uint32_t pack_lclp_max = 4;
constexpr uint32_t pack_pb_max = 4;
constexpr uint32_t pack_dictionary_min = 4096;
constexpr uint32_t pack_dictionary_max = 1536u << 20;

// Why the encoder would refuse these settings, or nothing.
std::optional<std::string> pack_settings_problem(const pack_settings& s);

// Called now and then with the input bytes consumed so far.
using pack_progress = std::function<void(uint64_t consumed, uint64_t total)>;

// The whole stream: the 13-byte header, then the range-coded data.
// Throws pack_error if liblzma fails.
std::vector<uint8_t> pack_kernel(std::span<const uint8_t> kernel, const pack_settings& s,
                                 const pack_progress& progress = {});

// One setting that a search packed, with what it costs.
struct search_entry {
  pack_settings settings;
  uint64_t stream_size = 0;        // the whole stream, header included
  uint64_t probability_bytes = 0;  // the loader's probability array for lc and lp
};

// The settings that pack_kernel_search tries: lc 0..3 against lp 0 and 2 (byte and
// word positions) and pb 0 and 2, within lc + lp <= 4. MIPS code is words; the
// other lp and pb values never won on kernels and would double the search.
std::vector<pack_settings> search_candidates(uint32_t dictionary_size);

// Packs the kernel with every candidate (in parallel) and returns the smallest
// stream; entries gets one line per candidate, in the candidates' order. Ties go to
// the smaller probability array, then to the earlier candidate. Throws pack_error.
std::vector<uint8_t> pack_kernel_search(std::span<const uint8_t> kernel,
                                        const std::vector<pack_settings>& candidates,
                                        std::vector<search_entry>& entries, size_t& chosen);

}  // namespace corvane::image
