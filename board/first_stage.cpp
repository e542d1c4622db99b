// The first-stage boot loader's part: place the image, set the processor up as a
// first stage leaves it, and enter the image's first byte.
//
// The emulator's register interface reaches the general registers, HI, LO and
// Status but no other CP0 register, so the board writes a stub of its own into a RAM
// page that the image does not use: it sets WatchLo, WatchHi, Cause, Config's K0
// field, Count and Compare with mtc0 through k0, executes ehb, gives k0 back its
// chosen value and jumps (j, no register) to the entry.
#include <cstring>

#include "board/elf32.hpp"
#include "board/machine.hpp"
#include "board/mips.hpp"

namespace corvane::board {
namespace {

struct placement {
  uint32_t begin = 0;     // virtual address of the first placed byte
  uint32_t size = 0;      // bytes copied from the file
  uint32_t mem_size = 0;  // bytes occupied (the copied ones, then zeros)
  uint32_t entry = 0;
};

constexpr uint32_t region_mask = 0xF0000000u;  // j reaches only its own 256 MiB region

bool in_kseg01(uint32_t va) { return va >= kseg0_base && va < kseg1_base + kseg_size; }

void check_address(const std::string& name, uint32_t at) {
  if (!in_kseg01(at))
    throw board_error(name + ": cannot place the image at " + hex(at) + ": not a kseg0 or kseg1 address");
  if (at % 4 != 0)
    throw board_error(name + ": cannot place the image at " + hex(at) + ": not on a 4-byte boundary");
}

void check_fits(const board::machine& m, const std::string& name, uint32_t at, uint64_t size) {
  const uint32_t pa = at & phys_mask;
  if (pa >= m.ram_size || size > m.ram_size - pa)
    throw board_error(name + ": the image (" + std::to_string(size) + " bytes at " + hex(at) +
                      ") does not fit in the " + std::to_string(m.config.ram_mib) + " MiB of RAM");
}

placement place_flat(board::machine& m, const boot_options& o) {
  if (o.image.empty()) throw board_error(o.image_name + ": the flat image is empty");
  const uint32_t at = o.place_at.value_or(kernel_load_address_value);
  check_address(o.image_name, at);
  check_fits(m, o.image_name, at, o.image.size());
  const auto size = static_cast<uint32_t>(o.image.size());
  std::memcpy(m.writable(at, size), o.image.data(), size);
  return {at, size, size, at};
}

placement place_elf(board::machine& m, const boot_options& o) {
  const std::string& name = o.image_name;
  elf32::file f;
  try {
    f = elf32::parse(o.image);
  } catch (const elf32::error& e) {
    throw board_error(name + ": " + e.what());
  }
  if (f.type != elf32::et_exec)
    throw board_error(name + ": not an executable ELF file (type " + std::to_string(f.type) + ")");
  if (f.machine != elf32::em_mips)
    throw board_error(name + ": not a MIPS ELF file (machine " + std::to_string(f.machine) + ")");
  const auto loads = f.loads();
  if (loads.size() != 1)
    throw board_error(name + ": " + std::to_string(loads.size()) +
                      " PT_LOAD segments; the first stage loads exactly one");
  const elf32::segment& s = *loads.front();
  if (s.filesz == 0) throw board_error(name + ": the PT_LOAD segment is empty");
  if (f.entry - s.vaddr >= s.memsz)
    throw board_error(name + ": the entry " + hex(f.entry) + " lies outside the PT_LOAD segment");
  const uint32_t at = o.place_at.value_or(s.paddr);
  check_address(name, at);
  check_fits(m, name, at, s.memsz);
  std::memcpy(m.writable(at, s.filesz), o.image.data() + s.offset, s.filesz);
  std::memset(m.writable(at + s.filesz, s.memsz - s.filesz), 0, s.memsz - s.filesz);
  return {at, s.filesz, s.memsz, at + (f.entry - s.vaddr)};
}

// A page for the stub: in RAM, in the entry's 256 MiB region (so that one j reaches
// the entry), and on no page that the image touches. Virtual, in the entry's segment.
uint32_t stub_page(const board::machine& m, const placement& p) {
  const uint32_t segment = p.entry & ~phys_mask;
  const uint32_t first = (p.begin & phys_mask) & ~(page_size - 1);
  const uint32_t end = ((p.begin & phys_mask) + p.mem_size + page_size - 1) & ~(page_size - 1);
  const uint32_t candidates[] = {m.ram_size - stub_page_offset, first - page_size, end};
  for (const uint32_t pa : candidates) {
    if (pa > m.ram_size - page_size || (pa < end && pa + page_size > first)) continue;
    const uint32_t va = segment | pa;
    if ((va & region_mask) == (p.entry & region_mask)) return va;
  }
  throw board_error("no RAM page is free for the first-stage stub next to the image");
}

void write_stub(board::machine& m, uint32_t va, const entry_state& e, uint32_t entry) {
  using namespace mips;
  std::vector<uint32_t> code;
  auto set_cp0 = [&](uint32_t cp0reg, uint32_t value) {
    code.push_back(lui(k0, value >> 16));
    code.push_back(ori(k0, k0, value));
    code.push_back(mtc0(k0, cp0reg));
  };
  set_cp0(cp0_watchlo, e.watchlo);
  set_cp0(cp0_watchhi, e.watchhi);
  set_cp0(cp0_cause, e.cause);
  // Config: K0 only, the other fields as the processor has them.
  code.push_back(0x40000000u | (k0 << 16) | (cp0_config << 11));  // mfc0 k0, Config
  code.push_back(0x00000000u | (k0 << 16) | (k0 << 11) | (3u << 6) | 0x02u);  // srl k0, k0, 3
  code.push_back(0x00000000u | (k0 << 16) | (k0 << 11) | (3u << 6) | 0x00u);  // sll k0, k0, 3
  code.push_back(ori(k0, k0, e.config_k0 & 7u));
  code.push_back(mtc0(k0, cp0_config));
  set_cp0(cp0_count, e.count);
  set_cp0(cp0_compare, e.compare);
  code.push_back(ehb());
  code.push_back(lui(k0, e.gpr[k0] >> 16));
  code.push_back(ori(k0, k0, e.gpr[k0]));
  code.push_back(j(entry));
  code.push_back(nop());
  for (size_t i = 0; i < code.size(); ++i) m.put_word(va + static_cast<uint32_t>(4 * i), code[i]);
}

}  // namespace

run_result board::boot(const boot_options& o) {
  machine& m = *m_;
  const placement p = o.format == image_format::flat ? place_flat(m, o) : place_elf(m, o);
  const uint32_t stub = stub_page(m, p);
  write_stub(m, stub, o.entry, p.entry);

  for (uint32_t r = 1; r < 32; ++r) m.set_gpr(r, o.entry.gpr[r]);
  for (uint32_t i = 0; i < 4; ++i) m.set_gpr(mips::a0 + i, o.entry.args[i]);
  m.set_reg(UC_MIPS_REG_HI, o.entry.hi);
  m.set_reg(UC_MIPS_REG_LO, o.entry.lo);
  m.set_reg(UC_MIPS_REG_CP0_STATUS, o.entry.status);

  m.board_code_begin = stub;
  m.board_code_end = stub + page_size;
  m.run.mode = run_mode::boot;
  m.run.budget = o.budget;
  m.run.stop_at_kernel = o.stop_at_kernel;
  m.run.image_begin = p.begin;
  m.run.image_end = p.begin + p.mem_size;
  m.run.store_bounds = o.store_bounds;
  m.run.profile = o.profile;
  return m.execute(stub, no_exit_address);
}

}  // namespace corvane::board
