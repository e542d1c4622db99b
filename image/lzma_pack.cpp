/*
 * Compresses a kernel into a headed LZMA1 stream with liblzma, either with given settings or with
 * the best of several. pack_kernel does one run: it checks the settings, writes the header and
 * feeds the input in chunks into a growing buffer. pack_kernel_search runs it for a list of
 * candidates, such as the one from search_candidates, on a few threads, and compares the results
 * only after the threads have joined. Errors surface as pack_error or as whatever exception a run
 * raised.
 */
#include "image/lzma_pack.hpp"

#include <lzma.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include "image/layout.hpp"
#include "image/stream_header.hpp"

namespace corvane::image {

namespace {

// Encoders that run at once in a search: each takes about 100 MiB at preset 9e with
// an 8 MiB dictionary.
constexpr unsigned search_threads_max = 8;

// Input handed to lzma_code per call; small enough for a lively progress line,
// large enough to cost nothing.
constexpr size_t pack_chunk = 1u << 20;

// Owns the liblzma stream, so that its memory is released on every way out of pack_kernel,
// exceptions included. Copying is deleted because two owners would call lzma_end on the same
// internal state.
class encoder {
 public:
  encoder() = default;
  encoder(const encoder&) = delete;
  encoder& operator=(const encoder&) = delete;
  ~encoder() { lzma_end(&stream_); }
  lzma_stream* get() { return &stream_; }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

}  // namespace

std::optional<std::string> pack_settings_problem(const pack_settings& s) {
  if (s.lc + s.lp > pack_lclp_max) {
    return "lc + lp must not exceed 4 (lc " + std::to_string(s.lc) + ", lp " +
           std::to_string(s.lp) + ")";
  }
  if (s.pb > pack_pb_max) return "pb must not exceed 4 (pb " + std::to_string(s.pb) + ")";
  if (s.dictionary_size < pack_dictionary_min || s.dictionary_size > pack_dictionary_max) {
    return "the dictionary must be 4 KiB to 1536 MiB (" + std::to_string(s.dictionary_size) +
           " bytes)";
  }
  return std::nullopt;
}

std::vector<uint8_t> pack_kernel(std::span<const uint8_t> kernel, const pack_settings& s,
                                 const pack_progress& progress) {
  if (auto problem = pack_settings_problem(s)) throw pack_error(*problem);

  lzma_options_lzma options{};
  // The preset fills the whole options struct, so it must come before the fields set below or it
  // would overwrite them. The call returns true on failure.
  if (lzma_lzma_preset(&options, 9 | LZMA_PRESET_EXTREME)) {
    throw pack_error("liblzma has no preset 9e");
  }
  options.lc = s.lc;
  options.lp = s.lp;
  options.pb = s.pb;
  options.dict_size = s.dictionary_size;
  options.ext_flags = 0;  // no end marker: the header carries the exact size

  // LZMA1EXT is the LZMA1 variant that reads ext_flags; the entry with LZMA_VLI_UNKNOWN ends the
  // list.
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options},
                                 {LZMA_VLI_UNKNOWN, nullptr}};
  encoder enc;
  lzma_stream* strm = enc.get();
  if (lzma_raw_encoder(strm, filters) != LZMA_OK) {
    throw pack_error("liblzma refused the encoder settings");
  }

  const auto header = encode_stream_header({.properties = pack_properties({s.lc, s.lp, s.pb}),
                                            .dictionary_size = s.dictionary_size,
                                            .uncompressed_size = kernel.size()});
  std::vector<uint8_t> out(header.begin(), header.end());
  // A first guess at the output size, not a bound: a 1 MiB kernel gets 13 + 524288 + 4096 = 528397
  // bytes, and the loop enlarges the buffer if that fills up.
  out.resize(header.size() + kernel.size() / 2 + 4096);

  size_t consumed = 0;
  strm->next_out = out.data() + header.size();
  strm->avail_out = out.size() - header.size();
  for (;;) {
    lzma_action action = LZMA_RUN;
    if (strm->avail_in == 0) {
      const size_t chunk = std::min(pack_chunk, kernel.size() - consumed);
      strm->next_in = kernel.data() + consumed;
      strm->avail_in = chunk;
      consumed += chunk;
      // Reports the bytes of the earlier chunks, before this one is encoded: a kernel of 2.5 MiB
      // gives 0, 1 MiB and 2 MiB here, and the full size after the loop.
      if (progress && chunk) progress(consumed - chunk, kernel.size());
    }
    // Once the last chunk is handed over, the action stays LZMA_FINISH until the stream ends, as
    // liblzma requires. An empty kernel finishes on the first pass.
    if (consumed == kernel.size()) action = LZMA_FINISH;
    const lzma_ret ret = lzma_code(strm, action);
    if (ret == LZMA_STREAM_END) break;
    if (ret != LZMA_OK) throw pack_error("liblzma failed (code " + std::to_string(ret) + ")");
    // A full buffer grows by half. The resize may move the storage, so next_out is set again from
    // the new data pointer, just past the bytes already written.
    if (strm->avail_out == 0) {
      const size_t used = out.size();
      out.resize(used + used / 2);
      strm->next_out = out.data() + used;
      strm->avail_out = out.size() - used;
    }
  }
  out.resize(out.size() - strm->avail_out);
  if (progress) progress(kernel.size(), kernel.size());
  return out;
}

std::vector<pack_settings> search_candidates(uint32_t dictionary_size) {
  std::vector<pack_settings> out;
  for (uint32_t pb : {2u, 0u}) {
    for (uint32_t lp : {2u, 0u}) {
      for (uint32_t lc = 0; lc <= 3; ++lc) {
        // With lp 2 this drops lc 3, leaving three values of lc; lp 0 keeps all four. That is 7
        // pairs for each pb, 14 candidates in all. Their order matters, since the search settles
        // full ties in favour of the earlier one.
        if (lc + lp <= pack_lclp_max) out.push_back({lc, lp, pb, dictionary_size});
      }
    }
  }
  return out;
}

std::vector<uint8_t> pack_kernel_search(std::span<const uint8_t> kernel,
                                        const std::vector<pack_settings>& candidates,
                                        std::vector<search_entry>& entries, size_t& chosen) {
  if (candidates.empty()) throw pack_error("no settings to search");
  for (const pack_settings& c : candidates) {
    if (auto problem = pack_settings_problem(c)) throw pack_error(*problem);
  }
  std::vector<std::vector<uint8_t>> streams(candidates.size());
  std::vector<std::exception_ptr> failures(candidates.size());
  std::atomic<size_t> next{0};
  auto worker = [&] {
    // fetch_add hands each index to one worker, so the slots in streams and failures need no lock.
    // An exception leaving a thread would end the process, so it is stored for the caller's thread
    // to raise.
    for (size_t i; (i = next.fetch_add(1)) < candidates.size();) {
      try {
        streams[i] = pack_kernel(kernel, candidates[i]);
      } catch (...) {
        failures[i] = std::current_exception();
      }
    }
  };
  // hardware_concurrency may return 0, which becomes one thread. With 16 cores, 14 candidates get
  // 8 threads and 3 candidates get 3. The upper bound is at least 1 because an empty list was
  // refused above.
  const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1,
                                            std::min<size_t>(search_threads_max,
                                                             candidates.size()));
  std::vector<std::thread> pool;
  for (size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (std::thread& t : pool) t.join();
  // The first failure in candidate order is raised, whichever happened first in time. entries and
  // chosen are still untouched at this point.
  for (const std::exception_ptr& f : failures) {
    if (f) std::rethrow_exception(f);
  }

  entries.clear();
  chosen = 0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const pack_settings& c = candidates[i];
    entries.push_back({c, streams[i].size(), probability_array_bytes(c.lc, c.lp)});
    // These references are taken after push_back, which may move the elements. Both comparisons
    // are strict, so a full tie keeps the earlier entry; at equal stream sizes, lc 0 with lp 0
    // (10456 bytes of probabilities) beats lc 1 with lp 2 (31960).
    const search_entry& best = entries[chosen];
    const search_entry& e = entries.back();
    if (e.stream_size < best.stream_size ||
        (e.stream_size == best.stream_size && e.probability_bytes < best.probability_bytes)) {
      chosen = i;
    }
  }
  return std::move(streams[chosen]);
}

}  // namespace corvane::image
