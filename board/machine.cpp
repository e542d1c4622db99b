/*
 * Runs MIPS code on the Unicorn emulator over a RAM buffer that the host allocates, and watches it
 * through hooks. execute clears the state of the last run, starts the emulator and hands back the
 * result; in between, the hook functions pass events to the machine, which counts blocks, checks
 * fetches and stores, and records CACHE and SYNC instructions. The first call of finish or fail
 * settles the outcome, and execute classifies the stop itself only when neither was called. The
 * settings of a run, such as its mode, budget and store bounds, must be in place before execute.
 */
#include "board/machine.hpp"

#include <sys/mman.h>

#include <cstdio>
#include <algorithm>
#include <cstring>

#include "board/mips.hpp"

namespace corvane::board {
namespace {

// One entry per virtual page of kseg0 and kseg1 together. A RAM page has two entries, one per
// segment, because trace hooks are set on virtual addresses and code may run through either.
constexpr uint32_t kseg01_pages = (2u * kseg_size) / page_size;

void check(uc_err e, const char* what) {
  if (e != UC_ERR_OK) throw board_error(std::string("emulator: ") + what + ": " + uc_strerror(e));
}

// Unicorn calls plain functions, so each hook gets the machine back from the user pointer given at
// registration; the machine must therefore stay at the same address while the engine lives.
void hook_block(uc_engine*, uint64_t address, uint32_t size, void* user) {
  static_cast<board::machine*>(user)->on_block(static_cast<uint32_t>(address), size);
}

void hook_traced(uc_engine*, uint64_t address, uint32_t, void* user) {
  static_cast<board::machine*>(user)->on_traced(static_cast<uint32_t>(address));
}

void hook_store(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* user) {
  static_cast<board::machine*>(user)->on_store(static_cast<uint32_t>(address), static_cast<uint32_t>(size));
}

void hook_stream_load(uc_engine*, uc_mem_type, uint64_t, int, int64_t, void* user) {
  static_cast<board::machine*>(user)->on_stream_load();
}

void hook_interrupt(uc_engine*, uint32_t intno, void* user) {
  static_cast<board::machine*>(user)->on_interrupt(intno);
}

bool hook_invalid(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  auto& m = *static_cast<board::machine*>(user);
  const char* kind = "access";
  switch (type) {
    case UC_MEM_READ_UNMAPPED: kind = "load from unmapped"; break;
    case UC_MEM_WRITE_UNMAPPED: kind = "store to unmapped"; break;
    case UC_MEM_FETCH_UNMAPPED: kind = "instruction fetch from unmapped"; break;
    case UC_MEM_READ_PROT: case UC_MEM_WRITE_PROT: case UC_MEM_FETCH_PROT: kind = "protected"; break;
    default: break;
  }
  // Only the text is kept here. Returning false leaves the access unhandled, uc_emu_start then
  // returns an error, and execute prefers this text to the emulator's general one because it names
  // the address and the block.
  m.run.memory_fault = std::string(kind) + " address " + hex(static_cast<uint32_t>(address)) + " (" +
                       std::to_string(size) + " bytes) in the block at " + hex(m.run.last_block);
  return false;
}

// Exception numbers as the emulator reports them through its interrupt hook.
const char* exception_name(uint32_t intno) {
  // The emulator's number is the index, so the order matters: 17 gives "syscall", and an entry
  // inserted before it would shift every later name.
  static const char* const names[] = {
      "reset", "soft reset", "debug single step", "debug interrupt", "debug data break (load)",
      "debug data break (store)", "NMI", "machine check", "interrupt", "deferred watch",
      "debug instruction break", "instruction fetch watch", "address error on load or fetch",
      "address error on store", "TLB refill", "bus error on fetch", "debug breakpoint",
      "syscall", "break", "coprocessor unusable", "reserved instruction", "overflow", "trap",
      "floating point", "data watch", "TLB modified", "TLB miss on load", "TLB miss on store",
      "bus error on data", "thread", "MDMX", "coprocessor 2", "cache error",
  };
  return intno < std::size(names) ? names[intno] : "unknown exception";
}

}  // namespace

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

const char* to_string(outcome o) {
  switch (o) {
    case outcome::kernel_entered: return "kernel entered";
    case outcome::powered_off: return "powered off";
    case outcome::halted: return "halted";
    case outcome::budget_spent: return "budget spent";
    case outcome::returned: return "returned";
    case outcome::fault: return "fault";
  }
  return "?";
}

board::machine::machine(board_config c) : config(std::move(c)) {
  // Tested before the shift to bytes, which in 32 bits would turn 4096 MiB into 0.
  if (config.ram_mib == 0 || config.ram_mib > max_ram_mib)
    throw board_error("RAM of " + std::to_string(config.ram_mib) + " MiB: the board takes 1 to " +
                      std::to_string(max_ram_mib) + " MiB");
  ram_size = config.ram_mib << 20;
  // Anonymous pages arrive zeroed and aligned, and the host commits them only when touched. RAM is
  // not cleared between runs: execute leaves its contents alone.
  void* p = mmap(nullptr, ram_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw board_error("cannot allocate " + std::to_string(config.ram_mib) + " MiB of RAM");
  ram = static_cast<uint8_t*>(p);
  // The destructor does not run for an object whose constructor throws, so the handler below must
  // release the engine and the RAM itself; uc is still null if uc_open was what failed.
  try {
    check(uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &uc), "open");
    // Unicorn accepts a CPU model only before the engine is initialised, so this comes right after
    // the open, ahead of any mapping or hook.
    check(uc_ctl_set_cpu_model(uc, UC_CPU_MIPS32_24KC), "CPU model");
    // The emulator works directly on the host buffer at physical 0, so bytes written by either
    // side are seen by the other without copying.
    check(uc_mem_map_ptr(uc, 0, ram_size, UC_PROT_ALL, ram), "map RAM");
    map_devices(*this);
    uc_hook h;
    // A begin above the end (1, 0) is Unicorn's way of asking for a hook on all addresses.
    check(uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(hook_block), this, 1, 0), "block hook");
    hooks.push_back(h);
    check(uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(hook_interrupt), this, 1, 0), "interrupt hook");
    hooks.push_back(h);
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(hook_invalid), this, 1, 0),
          "memory fault hook");
    hooks.push_back(h);
    coherence.reset(ram_size);
    // A store hook calls back on every store to its range, so it is added only when something
    // needs it: here for the coherence checker, in execute for store bounds.
    if (config.check_coherence) need_store_hook();
  } catch (...) {
    if (uc != nullptr) uc_close(uc);
    munmap(ram, ram_size);
    throw;
  }
  scratch_next = area_base();
}

// The engine goes first because it still refers to the RAM buffer.
board::machine::~machine() {
  uc_close(uc);
  munmap(ram, ram_size);
}

// kseg0 and kseg1 are two windows on the same low 512 MiB, so 0x80001000 and 0xA0001000 both give
// 0x1000. The size is compared with what is left after pa, which cannot wrap: with 64 MiB of RAM,
// 4 bytes at physical 0x03FFFFFE leave room for 2 and throw.
uint32_t board::machine::phys(uint32_t va, uint32_t size) const {
  if (va < kseg0_base || va >= kseg1_base + kseg_size)
    throw board_error("address " + hex(va) + " is not in kseg0 or kseg1");
  const uint32_t pa = va & phys_mask;
  if (pa >= ram_size || size > ram_size - pa)
    throw board_error("address " + hex(va) + " (" + std::to_string(size) + " bytes) is outside the " +
                      std::to_string(config.ram_mib) + " MiB of RAM");
  return pa;
}

// Assembles the word byte by byte, most significant first, so the result does not depend on the
// host's byte order.
uint32_t board::machine::word(uint32_t va) const {
  const uint8_t* p = at(va, 4);
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Notes the range as dirty before handing out the pointer, since execute must drop old
// translations of whatever the host writes. A range that starts inside or right at the end of the
// last one extends it, so put_word at 0x100 and then 0x104 leaves the single range 0x100 to 0x108.
// The caller must not write beyond size bytes.
uint8_t* board::machine::writable(uint32_t va, uint32_t size) {
  const uint32_t pa = phys(va, size);
  if (!dirty.empty() && pa >= dirty.back().first && pa <= dirty.back().second)
    dirty.back().second = std::max(dirty.back().second, pa + size);
  else
    dirty.emplace_back(pa, pa + size);
  return ram + pa;
}

void board::machine::put_word(uint32_t va, uint32_t value) {
  uint8_t* p = writable(va, 4);
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

// Unlike word, this reports a bad address by returning false instead of throwing, which suits the
// callers that run inside hooks.
bool board::machine::fetch(uint32_t va, uint32_t& out) const {
  if (va < kseg0_base || va >= kseg1_base + kseg_size || (va & phys_mask) > ram_size - 4) return false;
  out = word(va);
  return true;
}

uint32_t board::machine::reg(int uc_reg) const {
  uint32_t v = 0;
  uc_reg_read(uc, uc_reg, &v);
  return v;
}

void board::machine::set_reg(int uc_reg, uint32_t value) {
  check(uc_reg_write(uc, uc_reg, &value), "register write");
}

cpu_snapshot board::machine::snapshot() const {
  cpu_snapshot s;
  for (uint32_t i = 0; i < 32; ++i) s.gpr[i] = gpr(i);
  s.pc = reg(UC_MIPS_REG_PC);
  s.hi = reg(UC_MIPS_REG_HI);
  s.lo = reg(UC_MIPS_REG_LO);
  s.status = reg(UC_MIPS_REG_CP0_STATUS);
  return s;
}

// The first call wins and later ones change nothing. uc_emu_stop only asks the emulator to stop,
// so hooks may still fire afterwards; that is why on_block, on_store and on_traced test
// run.finished first.
void board::machine::finish(outcome how, uint32_t pc) {
  if (run.finished) return;
  run.finished = true;
  run.result.how = how;
  run.result.stop_pc = pc;
  uc_emu_stop(uc);
}

void board::machine::fail(std::string what) {
  // Tested here as well as in finish, because the text is stored before finish is called and a
  // later failure would overwrite the first one's.
  if (run.finished) return;
  run.result.fault = std::move(what);
  finish(outcome::fault, reg(UC_MIPS_REG_PC));
}

// Every translated block passes here before it runs: the instruction count, the
// budget, kernel entry and the halt are all decided per block, never per instruction.
void board::machine::on_block(uint32_t pc, uint32_t size) {
  if (run.finished) return;
  // Besides keeping the stub out of the instruction count, this keeps it from setting left_image.
  // The stub lies outside the image, so an image placed at the kernel's load address would
  // otherwise be taken for the kernel at its very first block.
  if (pc >= board_code_begin && pc < board_code_end) return;  // the board's own stub

  if (config.check_coherence) {
    // Checked each time a block runs, not when it is translated, so a store made after an earlier
    // pass over the same code is still noticed.
    if (auto text = coherence.check_fetch(pc, size)) {
      fail(*text);
      return;
    }
  }

  if (run.mode == run_mode::boot) {
    // The image may itself start at the kernel's load address, so reaching that address means
    // kernel entry only once code outside the image has run.
    if (pc < run.image_begin || pc >= run.image_end) run.left_image = true;
    if (!run.result.kernel_entry && pc == kernel_load_address_value && run.left_image) {
      // Taken before the kernel's first instruction runs, so the registers are as the loader
      // handed them over. From here on, on_store no longer applies the store bounds and
      // profile_block charges everything to the kernel.
      run.result.kernel_entry = snapshot();
      // The kernel now occupies memory that held other code: look at its pages afresh.
      scanned.assign(kseg01_pages, false);
      hot_page = no_page;
      if (run.stop_at_kernel) {
        finish(outcome::kernel_entered, pc);
        return;
      }
    }
  }

  const uint32_t page = pc & ~(page_size - 1);
  // hot_page is the last page scanned, so a loop within one page skips the scan. A block that
  // crosses into a second page always goes through scan_pages, as hot_page vouches for one page
  // only.
  if (page != hot_page || ((pc + size - 1) & ~(page_size - 1)) != page) {
    if (scan_pages(pc, size)) {
      // New trace hooks in this block's pages: translate it again before it runs.
      set_reg(UC_MIPS_REG_PC, pc);
      // Returning before the counters keeps the block from being counted twice: it comes through
      // on_block again, and by then scan_pages finds its pages marked and returns false.
      return;
    }
    hot_page = page;
  }

  // Eight bytes are a branch and its delay slot. The first pass sets repeats to 0, so with a
  // halt_repeats of 3 the loop would be examined on the fourth pass in a row. Counting first
  // spares short loops that soon end from having their words read and decoded.
  if (pc == run.last_block && size == 8) {
    if (++run.repeats >= halt_repeats && is_halt_loop(pc)) {
      run.result.halt_pc = pc;
      finish(outcome::halted, pc);
      return;
    }
  } else {
    run.last_block = pc;
    run.repeats = 0;
  }

  // The whole block is charged before it runs, and one that would exceed the budget does not
  // count: with a budget of 100 and 96 spent, a block of 5 ends the run at 96.
  const uint64_t n = size / 4;
  if (run.result.instructions + n > run.budget) {
    finish(outcome::budget_spent, pc);
    return;
  }
  run.result.instructions += n;
  if (run.profile) profile_block(pc, n);
}

// Phases follow calls: a block at the entry of read_stream_header, lzma_decode,
// flush_cache_range or console_printf, while the boot sequence itself runs, opens
// that function's phase, and the block at the return address that the call left in
// ra closes it, so that everything the function calls (helpers of its own, inlined
// or not) counts with it. The fill ends at lzma_decode's first load from the stream
// (on_stream_load): the block that makes it still counts as fill, a few instructions.
void board::machine::profile_block(uint32_t pc, uint64_t n) {
  const profile_map& map = *run.profile;
  boot_phase& phase = run.phase;
  // Tested first, so that once the kernel runs, its own code at one of the mapped addresses cannot
  // open a loader phase.
  if (run.result.kernel_entry) {
    phase = boot_phase::kernel;
  } else if (phase == boot_phase::startup) {
    if (pc == map.boot_main) phase = boot_phase::sequence;
  } else if (phase == boot_phase::sequence) {
    const std::pair<uint32_t, boot_phase> entries[] = {
        {map.read_stream_header, boot_phase::header},
        {map.lzma_decode, boot_phase::fill},
        {map.flush_cache_range, boot_phase::flush},
        {map.console_printf, boot_phase::console},
    };
    // Phases open only from sequence and so never nest: a mapped function called inside an open
    // phase is charged to that phase. ra is read at the entry block, where it still holds the
    // address that the call left.
    for (const auto& [entry, opened] : entries) {
      if (pc == entry) {
        phase = opened;
        run.phase_return = gpr(mips::ra);
        break;
      }
    }
  } else if (phase != boot_phase::kernel && pc == run.phase_return) {
    phase = boot_phase::sequence;
  }
  // The phase is updated before the count is added, so the entry block belongs to the phase that
  // it opens and the return block to sequence.
  run.result.profile->instructions[static_cast<size_t>(phase)] += n;
}

void board::machine::on_stream_load() {
  // Only the first load from the stream in the fill phase has an effect; loads made while the
  // header is read leave the phase alone. phase_return is untouched, so the return from
  // lzma_decode also closes decode.
  if (run.profile && run.phase == boot_phase::fill) run.phase = boot_phase::decode;
}

void board::machine::on_store(uint32_t va, uint32_t size) {
  if (run.finished || va < kseg0_base || va - kseg0_base >= 2u * kseg_size) return;
  const uint32_t pa = va & phys_mask;
  if (pa >= ram_size) return;  // a device: it checks its own accesses
  // The hook may have been added for the checker or for the store bounds, and it stays for later
  // runs, so each use tests its own condition here.
  if (config.check_coherence) coherence.store(va, size);
  if (!run.store_bounds.empty() && !run.result.kernel_entry) {
    const bool allowed = std::any_of(run.store_bounds.begin(), run.store_bounds.end(),
                                     [&](const phys_range& r) { return r.contains(pa, size); });
    if (!allowed) {
      fail("store of " + std::to_string(size) + " bytes to " + hex(va) + " (physical " + hex(pa) +
           ") outside the memory the loader may write, in the block at " + hex(run.last_block));
      return;
    }
  }
  if (run.profile && (run.phase == boot_phase::decode || run.phase == boot_phase::fill)) {
    constexpr uint32_t room_begin = kernel_load_address_value & phys_mask;
    constexpr uint32_t room_end = link_address & phys_mask;
    // A high-water mark, limited to the room between the kernel's load address and the link
    // address so that stores elsewhere do not count. A last store of 4 bytes at 0xFFC into the
    // room makes the output 0x1000 bytes.
    if (pa >= room_begin && pa < room_end) run.output_end = std::max(run.output_end, pa + size);
  }
}

// Code translated before a hook was added does not call it. A flush is costly (the
// emulator clears its translation tables), so it is made only once code has run.
void board::machine::drop_translations() {
  if (ran) check(uc_ctl_flush_tlb(uc), "translation flush");
}

void board::machine::need_store_hook() {
  if (store_hook != 0) return;
  check(uc_hook_add(uc, &store_hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(hook_store), this,
                    kseg0_base, uint64_t{kseg1_base} + kseg_size - 1u),
        "store hook");
  drop_translations();
}

// Keeps the hook if the range is unchanged, otherwise removes it and adds one for the new range.
// An empty range, as execute passes for a run without a profile, just removes it. The end is
// exclusive here but inclusive for Unicorn, hence the minus one.
void board::machine::need_stream_hook(uint32_t begin, uint32_t end) {
  if (stream_hook != 0 && stream_hook_begin == begin && stream_hook_end == end) return;
  if (stream_hook != 0) check(uc_hook_del(uc, stream_hook), "stream hook removal");
  stream_hook = 0;
  if (end <= begin) return;
  check(uc_hook_add(uc, &stream_hook, UC_HOOK_MEM_READ, reinterpret_cast<void*>(hook_stream_load), this,
                    begin, uint64_t{end} - 1u),
        "stream hook");
  stream_hook_begin = begin;
  stream_hook_end = end;
  drop_translations();
}

// The delay slot runs on each turn of the loop, so a branch to itself changes nothing only when
// that slot is a nop.
bool board::machine::is_halt_loop(uint32_t pc) const {
  uint32_t branch = 0, slot = 0;
  return fetch(pc, branch) && fetch(pc + 4, slot) && mips::is_branch_to_self(branch, pc) &&
         mips::is_nop(slot);
}

// Finds CACHE and SYNC instructions in the pages that a block touches, the first time
// that code runs there, and hooks just those addresses. Returns whether a hook was
// added, in which case the pages' translations are dropped.
bool board::machine::scan_pages(uint32_t pc, uint32_t size) {
  if (pc < kseg0_base || pc >= kseg1_base + kseg_size) return false;
  bool added = false;
  // A size of 0 is handled apart, since size - 1 would wrap.
  const uint32_t last = pc + (size == 0 ? 0 : size - 1);
  for (uint32_t page = pc & ~(page_size - 1); page <= last; page += page_size) {
    const uint32_t index = (page - kseg0_base) / page_size;
    if (index >= scanned.size() || scanned[index]) continue;
    scanned[index] = true;
    // word throws outside RAM, so such a page is marked as scanned but not read.
    if ((page & phys_mask) >= ram_size) continue;
    bool page_added = false;
    for (uint32_t va = page; va < page + page_size; va += 4) {
      const uint32_t w = word(va);
      if (!mips::is_cache(w) && !mips::is_sync(w)) continue;
      // traced outlives a run while scanned is cleared for each one, so this keeps a known address
      // from getting a second hook, which would record its instruction twice in the trace.
      if (!traced.insert(va).second) continue;
      uc_hook h;
      check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(hook_traced), this, va, va),
            "trace hook");
      hooks.push_back(h);
      page_added = true;
    }
    if (page_added) {
      uc_ctl_remove_cache(uc, page, page + page_size);
      added = true;
    }
  }
  return added;
}

void board::machine::on_traced(uint32_t pc) {
  if (run.finished) return;
  uint32_t w = 0;
  if (!fetch(pc, w)) return;
  // A hooked word may have been overwritten since it was scanned.
  if (mips::is_cache(w)) {
    // The hook fires before the instruction executes, so the base register still has the value it
    // will use. The offset is sign-extended: a base of 0x80001000 with offset 0xFFE0 (-32) gives
    // 0x80000FE0. For CACHE, the rt field holds the operation rather than a register.
    const uint32_t address = gpr(mips::rs(w)) + static_cast<uint32_t>(mips::simm16(w));
    run.result.trace.push_back({trace_kind::cache, pc, mips::rt(w), address});
    // With ignore_cache_ops the instruction is still traced but clears no bits, so a later fetch
    // from a stored line faults as if the maintenance had been left out.
    if (config.check_coherence && !config.ignore_cache_ops && !coherence.cache_op(mips::rt(w), address))
      fail("cache coherence: CACHE operation " + hex(mips::rt(w)) + " on " + hex(address) + " at " + hex(pc) +
           ": the checker follows only Hit_Writeback_Invalidate_D (0x15) and Hit_Invalidate_I (0x10)");
  } else if (mips::is_sync(w)) {
    run.result.trace.push_back({trace_kind::sync, pc, (w >> 6) & 31u, 0});
  }
}

// No exception is delivered to the code being run: whichever one the emulator reports ends the run
// as a fault.
void board::machine::on_interrupt(uint32_t intno) {
  fail("CPU exception: " + std::string(exception_name(intno)) + " (emulator exception " +
       std::to_string(intno) + ") in the block at " + hex(run.last_block));
}

run_result board::machine::execute(uint32_t begin, uint32_t until) {
  // RAM written from the host may hold code that ran before: drop its translations
  // (dropping them all is far slower), and rescan whatever runs.
  for (const auto& [first_byte, end_byte] : dirty) {
    const uint32_t first = first_byte & ~(page_size - 1);
    uc_ctl_remove_cache(uc, kseg0_base + first, kseg0_base + end_byte);
  }
  dirty.clear();
  // traced is not cleared along with this, as its hooks are still installed in the engine.
  scanned.assign(kseg01_pages, false);
  hot_page = no_page;
  run.finished = false;
  run.memory_fault.clear();
  run.left_image = false;
  run.last_block = 0;
  run.repeats = 0;
  run.busy_loads_left = 0;
  run.result = run_result{};
  if (config.check_coherence) coherence.reset(ram_size);
  run.phase = boot_phase::startup;
  run.phase_return = 0;
  // Starts at the load address, so a run that stores nothing there reports 0 output bytes.
  run.output_end = kernel_load_address_value & phys_mask;
  if (run.profile) {
    run.result.profile.emplace();
    need_stream_hook(run.profile->stream_start, run.profile->image_end);
  } else {
    need_stream_hook(0, 0);
  }
  if (!run.store_bounds.empty()) need_store_hook();

  // Set only after the hooks are in place: before the first run there are no translations to
  // flush, and drop_translations relies on this flag to tell.
  ran = true;
  // The two zeros mean no limit on time or instruction count; on_block enforces the budget
  // instead.
  const uc_err e = uc_emu_start(uc, begin, until, 0, 0);
  const uint32_t pc = reg(UC_MIPS_REG_PC);
  // If a hook has already settled the outcome, it stands, whatever the emulator returned.
  if (!run.finished) {
    if (e != UC_ERR_OK) {
      run.result.fault = run.memory_fault.empty() ? std::string("emulator: ") + uc_strerror(e)
                                                  : run.memory_fault;
      run.finished = true;
      run.result.how = outcome::fault;
      run.result.stop_pc = pc;
    } else if (run.mode == run_mode::call && pc == until) {
      run.finished = true;
      run.result.how = outcome::returned;
      run.result.stop_pc = pc;
      run.result.value = gpr(mips::v0);
    } else {
      run.finished = true;
      run.result.how = outcome::fault;
      run.result.stop_pc = pc;
      run.result.fault = "execution stopped at " + hex(pc) + " for no known reason";
    }
  }
  if (run.result.profile) run.result.profile->output_bytes = run.output_end - (kernel_load_address_value & phys_mask);
  // Moves the result out, so run.result holds nothing dependable until the next execute replaces
  // it.
  return std::move(run.result);
}

}  // namespace corvane::board
