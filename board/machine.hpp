// The board's machine: the Unicorn engine, RAM, the devices, the hooks and the state
// of one run. Shared by the files of board/ only; users see board.hpp.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "board/coherence.hpp"

namespace corvane::board {

constexpr uint32_t page_size = 0x1000u;
constexpr uint32_t phys_mask = kseg_size - 1u;
// A sentinel end address for boot runs: kseg3, never mapped, never a jump target.
constexpr uint32_t no_exit_address = 0xFFFFFFFCu;
// Consecutive runs of the same 8-byte block before it is taken for a halt.
constexpr uint32_t halt_repeats = 2;

// The board's own area at the top of RAM, offsets below the top. Stub pages and data
// pages are kept apart: stores to a page that holds executed code are slow.
constexpr uint32_t stub_page_offset = 0x1000u;       // first-stage stub
constexpr uint32_t return_stub_offset = 0x3000u;     // call(): where ra points
constexpr uint32_t call_stack_top_offset = 0x4000u;  // call(): the stack grows down
constexpr uint32_t scratch_end_offset = 0x10000u;    // place(): up to here

enum class run_mode { boot, call };

struct board::machine {
  board_config config;
  uc_engine* uc = nullptr;
  uint8_t* ram = nullptr;
  uint32_t ram_size = 0;
  std::vector<uc_hook> hooks;
  // The store hook (coherence, store bounds, the profile's output count) and the
  // profile's stream-load hook; added when first needed.
  uc_hook store_hook = 0;
  uc_hook stream_hook = 0;
  uint32_t stream_hook_begin = 0, stream_hook_end = 0;
  coherence_tracker coherence;
  bool ran = false;  // code has run: translations exist

  // Code hooks on CACHE and SYNC instructions, by virtual address.
  std::set<uint32_t> traced;
  // Virtual pages of kseg0 and kseg1 already scanned for them in this run.
  std::vector<bool> scanned;
  // The page of the last block seen, known scanned: the per-block fast path.
  static constexpr uint32_t no_page = 1;  // never a page address
  uint32_t hot_page = no_page;

  std::map<std::string, uint32_t, std::less<>> symbols;
  uint32_t scratch_next = 0;

  // Physical ranges written from the host since the last run, [begin, end).
  std::vector<std::pair<uint32_t, uint32_t>> dirty;

  // The board's own code for this run (the stub page): not counted, not image.
  uint32_t board_code_begin = 0, board_code_end = 0;

  struct run_state {
    run_mode mode = run_mode::boot;
    uint64_t budget = 0;
    bool stop_at_kernel = false;
    uint32_t image_begin = 0, image_end = 0;  // the placed image, virtual
    bool left_image = false;
    uint32_t last_block = 0;
    uint32_t repeats = 0;
    uint32_t busy_loads_left = 0;
    bool finished = false;
    std::string memory_fault;  // from the invalid-access hook
    std::vector<phys_range> store_bounds;  // boot only; empty: not checked
    // The boot profile: the phase now counting, and the return address that ends
    // the call that opened it.
    std::optional<profile_map> profile;
    boot_phase phase = boot_phase::startup;
    uint32_t phase_return = 0;
    uint32_t output_end = 0;  // physical, one past the highest kernel byte stored
    run_result result;
  } run;

  explicit machine(board_config c);
  ~machine();

  // RAM access by virtual (kseg0/kseg1) address; throw board_error outside RAM.
  uint32_t phys(uint32_t va, uint32_t size) const;
  // For host-side writes: the range's translations are dropped before the next run.
  uint8_t* writable(uint32_t va, uint32_t size);
  const uint8_t* at(uint32_t va, uint32_t size) const { return ram + phys(va, size); }
  uint32_t word(uint32_t va) const;
  void put_word(uint32_t va, uint32_t value);
  // The word at a virtual address, or nullopt when it is not in RAM.
  bool fetch(uint32_t va, uint32_t& out) const;

  uint32_t reg(int uc_reg) const;
  void set_reg(int uc_reg, uint32_t value);
  uint32_t gpr(uint32_t n) const { return reg(UC_MIPS_REG_0 + static_cast<int>(n)); }
  void set_gpr(uint32_t n, uint32_t value) { set_reg(UC_MIPS_REG_0 + static_cast<int>(n), value); }
  cpu_snapshot snapshot() const;

  uint32_t area_base() const { return ram_size - board_area_size; }  // physical

  // Runs from `begin` until a stop condition; `until` ends a call.
  run_result execute(uint32_t begin, uint32_t until);
  void finish(outcome how, uint32_t pc);
  void fail(std::string what);

  // Hook bodies.
  void on_block(uint32_t pc, uint32_t size);
  void on_traced(uint32_t pc);
  void on_interrupt(uint32_t intno);
  void on_store(uint32_t va, uint32_t size);
  void on_stream_load();
  void profile_block(uint32_t pc, uint64_t n);
  bool scan_pages(uint32_t pc, uint32_t size);
  // Adds the store hook or the stream hook (dropping every translation, so that
  // code translated before sees it).
  void need_store_hook();
  void need_stream_hook(uint32_t begin, uint32_t end);
  void drop_translations();
  bool is_halt_loop(uint32_t pc) const;
};

std::string hex(uint32_t v);

// Devices: the UART and the power-off register (devices.cpp).
void map_devices(board::machine& m);

}  // namespace corvane::board
