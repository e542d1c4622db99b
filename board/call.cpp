// The board's own API around the machine: RAM access for tests, loading programs
// with their symbols, and calling one function of a loaded program.
#include <cstring>

#include "board/elf32.hpp"
#include "board/machine.hpp"
#include "board/mips.hpp"

namespace corvane::board {
namespace {

constexpr uint32_t stack_alignment = 8;      // o32
constexpr uint32_t arg_save_area = 16;       // o32: a0..a3 homes, reserved by the caller
constexpr uint32_t register_args = 4;
constexpr uint32_t scratch_alignment = 8;

// Turns a parser error into a board_error that starts with the input's name, so callers have one
// exception type to catch.
elf32::file parse_named(std::span<const uint8_t> bytes, std::string_view name) {
  try {
    return elf32::parse(bytes);
  } catch (const elf32::error& e) {
    throw board_error(std::string(name) + ": " + e.what());
  }
}

}  // namespace

board::board(board_config config) : m_(std::make_unique<machine>(std::move(config))) {}
board::~board() = default;

uint32_t board::ram_size() const { return m_->ram_size; }

uint32_t board::read_word(uint32_t address) const { return m_->word(address); }
void board::write_word(uint32_t address, uint32_t value) { m_->put_word(address, value); }

// Returns a copy, which later stores to RAM do not change.
std::vector<uint8_t> board::read(uint32_t address, uint32_t size) const {
  const uint8_t* p = m_->at(address, size);
  return std::vector<uint8_t>(p, p + size);
}

void board::write(uint32_t address, std::span<const uint8_t> bytes) {
  // Compared at full width before the casts below: a length of 2^32 + 4 would otherwise shrink to
  // 4.
  if (bytes.size() > m_->ram_size) throw board_error("write of " + std::to_string(bytes.size()) + " bytes: larger than RAM");
  std::memcpy(m_->writable(address, static_cast<uint32_t>(bytes.size())), bytes.data(), bytes.size());
}

// Hands out scratch memory by advancing scratch_next, a physical offset, up to a fixed limit below
// the top of RAM. Single blocks cannot be freed.
uint32_t board::place(std::span<const uint8_t> bytes) {
  machine& m = *m_;
  const uint32_t limit = m.ram_size - scratch_end_offset;
  if (bytes.size() > limit - m.scratch_next)
    throw board_error("the scratch area is full: " + std::to_string(bytes.size()) + " more bytes do not fit");
  const uint32_t va = kseg0_base + m.scratch_next;
  std::memcpy(m.writable(va, static_cast<uint32_t>(bytes.size())), bytes.data(), bytes.size());
  // Rounds up so that the next block starts 8-byte aligned: 5 bytes advance by 8, and 8 also by 8.
  // An empty block advances by 0, so the next one gets the same address.
  m.scratch_next += (static_cast<uint32_t>(bytes.size()) + scratch_alignment - 1) & ~(scratch_alignment - 1);
  return va;
}

uint32_t board::place_string(std::string_view text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return place(bytes);
}

// Only the position moves back. The old bytes stay until overwritten, and addresses returned
// earlier will be handed out again.
void board::reset_scratch() { m_->scratch_next = m_->area_base(); }

void board::load_symbols(std::span<const uint8_t> elf_bytes, std::string_view name) {
  const elf32::file f = parse_named(elf_bytes, name);
  if (f.symbols.empty()) throw board_error(std::string(name) + ": no symbol table");
  for (const auto& s : f.symbols) {
    // Adds to the symbols of earlier loads. Nameless entries are skipped, since lookup goes by
    // name.
    if (!s.name.empty()) m_->symbols.emplace(s.name, s.value);
  }
}

void board::load_elf(std::span<const uint8_t> bytes, std::string_view name) {
  const elf32::file f = parse_named(bytes, name);
  const auto loads = f.loads();
  if (loads.empty()) throw board_error(std::string(name) + ": no PT_LOAD segment");
  for (const elf32::segment* s : loads) {
    if (s->memsz == 0) continue;
    // Segments go to their physical address field (paddr), not to vaddr.
    const uint32_t pa = m_->phys(s->paddr, s->memsz);
    if (pa + s->memsz > m_->area_base())
      throw board_error(std::string(name) + ": a segment at " + hex(s->paddr) +
                        " reaches into the board's own area at the top of RAM");
    uint8_t* dest = m_->writable(s->paddr, s->memsz);
    std::memcpy(dest, bytes.data() + s->offset, s->filesz);
    // The part beyond the file's bytes is the BSS: filesz 0x300 with memsz 0x500 clears 0x200
    // bytes.
    std::memset(dest + s->filesz, 0, s->memsz - s->filesz);
  }
  load_symbols(bytes, name);
}

// Brings no symbols along; calling by name needs load_symbols as well.
void board::load_flat(std::span<const uint8_t> bytes, uint32_t address) {
  const uint32_t pa = m_->phys(address, static_cast<uint32_t>(bytes.size()));
  if (pa + bytes.size() > m_->area_base())
    throw board_error("flat image at " + hex(address) + " reaches into the board's own area at the top of RAM");
  std::memcpy(m_->writable(address, static_cast<uint32_t>(bytes.size())), bytes.data(), bytes.size());
}

uint32_t board::symbol(std::string_view name) const {
  const auto it = m_->symbols.find(name);
  if (it == m_->symbols.end()) throw board_error("no symbol " + std::string(name) + " in the loaded program");
  return it->second;
}

run_result board::call(std::string_view name, std::span<const uint32_t> args, const call_options& options) {
  return call(symbol(name), args, options);
}

run_result board::call(uint32_t address, std::span<const uint32_t> args, const call_options& options) {
  machine& m = *m_;
  const uint32_t top = kseg0_base + m.ram_size - call_stack_top_offset;
  const uint32_t stacked = args.size() > register_args ? static_cast<uint32_t>(args.size()) - register_args : 0;
  // Room for the four register homes plus the stacked words, rounded up to 8: no stacked word
  // gives 16, one gives 20 and so 24, two give 24.
  const uint32_t frame = (arg_save_area + 4 * stacked + stack_alignment - 1) & ~(stack_alignment - 1);
  const uint32_t sp = top - frame;
  // The fifth argument lands at sp + 16 and the sixth at sp + 20, where an o32 callee looks for
  // them.
  for (uint32_t i = 0; i < stacked; ++i) m.put_word(sp + arg_save_area + 4 * i, args[register_args + i]);

  const uint32_t return_stub = kseg0_base + m.ram_size - return_stub_offset;
  // Fills all registers first; the argument registers, sp and ra are then overwritten, so this
  // order matters. Argument registers without an argument become 0.
  for (uint32_t r = 1; r < 32; ++r) m.set_gpr(r, options.gpr[r]);
  for (uint32_t i = 0; i < register_args; ++i) m.set_gpr(mips::a0 + i, i < args.size() ? args[i] : 0);
  m.set_gpr(mips::sp, sp);
  m.set_gpr(mips::ra, return_stub);
  // Gives the address in ra a valid instruction, written anew for each call.
  m.put_word(return_stub, mips::nop());

  m.board_code_begin = return_stub;
  m.board_code_end = return_stub + page_size;
  // The run settings live in the machine and outlast a run, so each is set here; otherwise the
  // store bounds or the profile of an earlier boot would apply to this call.
  m.run.mode = run_mode::call;
  m.run.budget = options.budget;
  m.run.stop_at_kernel = false;
  m.run.image_begin = 0;
  m.run.image_end = 0;
  m.run.store_bounds.clear();
  m.run.profile.reset();
  return m.execute(address, return_stub);
}

}  // namespace corvane::board
