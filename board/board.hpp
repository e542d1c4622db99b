// The emulated board: a MIPS32 24Kc big-endian processor (Unicorn), RAM at physical 0,
// the system-on-chip's UART and a power-off register, with a model of the first-stage
// boot loader that places an image and enters it.
//
// Two ways to run code on it:
//  - board::boot(): the first stage places a flat image or an ELF wrapper, sets the
//    registers and CP0, and enters the image's first byte. The run ends when the
//    kernel is entered (with stop_at_kernel), when the kernel stops the board through
//    the power-off register, when the code halts in a branch to itself, when the
//    instruction budget is spent, or on a fault (CPU exception, unmapped access,
//    an access to the UART that the loader must never make).
//  - board::call(): calls one function of a loaded program by symbol with word
//    arguments (o32) and returns v0 with what the function printed.
//
// Addresses in this API are the processor's own: kseg0 (0x80000000 + physical) or
// kseg1 (0xA0000000 + physical); both reach the same RAM. UART accesses are recorded
// with their physical addresses, since the board cannot tell which alias was used.
//
// Errors of the caller or of the input (a refused image, a placement outside RAM, an
// unknown symbol) throw board_error with a message that names the input and the
// reason. Faults of the code that runs end the run with outcome::fault instead.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/addresses.hpp"

namespace corvane::board {

struct board_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Physical layout of the board.
constexpr uint32_t uart_phys = uart_base - kseg1_base;                      // 0x18020000
constexpr uint32_t uart_lsr_offset = uart_lsr - uart_base;                  // 0x14
constexpr uint32_t poweroff_phys = board_poweroff_register - kseg1_base;    // 0x1F000000
constexpr uint32_t device_page_size = 0x1000u;
constexpr uint32_t default_ram_mib = 64;
// RAM may not reach the UART's physical page.
constexpr uint32_t max_ram_mib = uart_phys >> 20;                           // 384
// Top of RAM kept for the board's own stubs, call stack and scratch data.
constexpr uint32_t board_area_size = 0x100000u;
constexpr uint64_t default_budget = 10'000'000'000ull;

// How the UART's line status reports THRE (bit 0x20; no other bit is ever set).
struct uart_config {
  // After each THR store, this many LSR loads read THRE clear before it is set again;
  // 0 models a transmitter that is always ready.
  uint32_t busy_loads_after_store = 0;
};

struct board_config {
  uint32_t ram_mib = default_ram_mib;
  uart_config uart;
  // Receives console bytes as they leave the UART (besides run_result::console);
  // may be empty.
  std::function<void(uint8_t)> console_sink;
  // The cache-coherence checker (board/coherence.hpp): a fetch from a 32-byte line
  // that was stored to and not written back and invalidated since ends the run with
  // outcome::fault. It costs a store hook on kseg0 and kseg1.
  bool check_coherence = true;
  // Treat CACHE instructions as absent for the checker (they are still traced): a
  // loader that relies on them must then fail the check.
  bool ignore_cache_ops = false;
};

// A range of physical addresses, [begin, end).
struct phys_range {
  uint32_t begin = 0;
  uint32_t end = 0;
  bool contains(uint32_t pa, uint32_t size) const { return pa >= begin && pa + size <= end; }
};

// Where the loader's own code is in a linked loader, for the boot profile: the
// functions whose calls open a phase, and the stream that separates the fill of the
// probability array from the decoding. Read from loader-symbols.elf.
struct profile_map {
  uint32_t boot_main = 0;
  uint32_t read_stream_header = 0;
  uint32_t lzma_decode = 0;
  uint32_t flush_cache_range = 0;
  uint32_t console_printf = 0;
  uint32_t stream_start = 0;
  uint32_t image_end = 0;
};
// Throws board_error naming `name` when a symbol is missing.
profile_map profile_map_from_symbols(std::span<const uint8_t> elf_bytes, std::string_view name);

// The instructions of one boot by phase; they add up to run_result::instructions.
enum class boot_phase : uint8_t {
  startup,   // from the image's first instruction to boot_main: CP0, the move, its
             // cache maintenance, the BSS clear
  sequence,  // boot_main and the boot sequence outside the calls below (the halt loop too)
  header,    // read_stream_header and everything it calls
  fill,      // lzma_decode up to its first load from the stream: the probability array
  decode,    // the rest of lzma_decode: the range decoder and the decoding loop
  flush,     // flush_cache_range over the kernel, and what it calls
  console,   // console_printf and everything below it
  kernel,    // from the kernel's first instruction on
};
constexpr size_t boot_phase_count = 8;
const char* to_string(boot_phase p);

struct boot_profile {
  std::array<uint64_t, boot_phase_count> instructions{};
  // Kernel bytes the decoding produced: one past the highest byte it stored in the
  // kernel room, counted from the load address.
  uint32_t output_bytes = 0;

  uint64_t operator[](boot_phase p) const { return instructions[static_cast<size_t>(p)]; }
  uint64_t total() const;
  // Instructions of the decode phase per kernel byte produced (0 when none was).
  double decode_per_byte() const;
};

// What the first stage leaves in the processor when it enters the image. The
// defaults are distinct, recognisable values: no general register is zero by chance.
struct entry_state {
  std::array<uint32_t, 4> args{};  // a0..a3, the boot arguments
  // Every general register by number; entries 0 ($zero) and 4..7 (a0..a3, taken from
  // args) are ignored. Default: 0x5EED0000 + number * 0x0101.
  std::array<uint32_t, 32> gpr = default_gprs();
  uint32_t hi = 0x5EED4848u;
  uint32_t lo = 0x5EED4C4Cu;
  // CP0, set by the board's first-stage stub before the jump (Status through the
  // register interface). On this emulator only some bits hold: Config keeps only its
  // K0 field (bits 2..0), Cause only 0x08C00300, WatchLo drops bits 2..0, WatchHi
  // keeps 0x40FF0FF8, and Count and Compare always read 0.
  uint32_t status = 0x0040FF06u;   // BEV, IM7..IM0, EXL, ERL: kernel mode, interrupts off
  uint32_t config_k0 = 2;          // uncached: startup must make it 3
  uint32_t cause = 0x00800300u;    // IV and the two software interrupt bits
  uint32_t watchlo = 0x12345678u;
  uint32_t watchhi = 0x00AB0FF8u;
  uint32_t count = 0x01234567u;
  uint32_t compare = 0x89ABCDEFu;

  static constexpr std::array<uint32_t, 32> default_gprs() {
    std::array<uint32_t, 32> r{};
    for (uint32_t i = 1; i < 32; ++i) r[i] = 0x5EED0000u + i * 0x0101u;
    return r;
  }
};

enum class image_format { elf_wrapper, flat };

struct boot_options {
  std::vector<uint8_t> image;        // the whole file: ELF wrapper or flat image
  std::string image_name = "image";  // used in error messages
  image_format format = image_format::elf_wrapper;
  // Where the first stage places the image's first byte: a 4-byte aligned kseg0 or
  // kseg1 address. Default: the wrapper's segment address; for a flat image the
  // kernel load address 0x80060000. For a wrapper, the entry moves with it.
  std::optional<uint32_t> place_at;
  entry_state entry;
  uint64_t budget = default_budget;
  // Stop at the kernel's first instruction; otherwise the kernel runs on until it
  // powers the board off, halts or spends the budget.
  bool stop_at_kernel = false;
  // When not empty: until the kernel is entered, every store to RAM (through kseg0 or
  // kseg1) must lie wholly in one of these physical ranges, else the run ends with
  // outcome::fault. Stores to the devices are checked by the devices themselves.
  std::vector<phys_range> store_bounds;
  // Count the instructions by phase (run_result::profile).
  std::optional<profile_map> profile;
};

enum class outcome {
  kernel_entered,  // stopped at the kernel's first instruction (stop_at_kernel)
  powered_off,     // a store to the power-off register; poweroff_code holds the word
  halted,          // a branch to itself ran repeatedly; halt_pc says where
  budget_spent,    // the next block would have passed the instruction budget
  returned,        // call(): the function returned to the board's return stub
  fault,           // the code did what the board does not allow; fault says what
};

const char* to_string(outcome o);

enum class access_kind : uint8_t { load, store };

struct uart_access {
  access_kind kind;
  uint32_t address;  // physical: 0x18020000 + register offset
  uint32_t value;    // the word loaded or stored
  uint32_t width;    // bytes
  bool operator==(const uart_access&) const = default;
};

enum class trace_kind : uint8_t { cache, sync };

// A CACHE or SYNC instruction as it executed, in program order.
struct trace_entry {
  trace_kind kind;
  uint32_t pc;
  uint32_t op;       // CACHE: the op field (0x15 Hit_Writeback_Invalidate_D, 0x10
                     // Hit_Invalidate_I); SYNC: the stype
  uint32_t address;  // CACHE: base register + offset; SYNC: 0
  bool operator==(const trace_entry&) const = default;
};

// Processor state at the first instruction of the kernel.
struct cpu_snapshot {
  std::array<uint32_t, 32> gpr{};  // by register number
  uint32_t pc = 0;
  uint32_t hi = 0;
  uint32_t lo = 0;
  uint32_t status = 0;  // the one CP0 register the emulator lets the board read
};

struct run_result {
  outcome how = outcome::fault;
  uint64_t instructions = 0;  // executed, counted per translated block (exact)
  std::string console;        // every byte stored to THR, in order
  std::vector<uart_access> uart;
  std::vector<trace_entry> trace;
  // Set once the kernel's first instruction is reached, whatever happened after.
  std::optional<cpu_snapshot> kernel_entry;
  uint32_t poweroff_code = 0;  // powered_off
  uint32_t halt_pc = 0;        // halted: address of the branch to itself
  uint32_t stop_pc = 0;        // pc where the run ended
  uint32_t value = 0;          // returned: v0
  std::string fault;           // fault: what happened, with the pc
  std::optional<boot_profile> profile;  // when boot_options::profile was given

  bool kernel_was_entered() const { return kernel_entry.has_value(); }
};

struct call_options {
  uint64_t budget = 100'000'000ull;
  // Values for every general register other than a0..a3, sp and ra.
  std::array<uint32_t, 32> gpr = entry_state::default_gprs();
};

class board {
 public:
  explicit board(board_config config = {});
  ~board();
  board(const board&) = delete;
  board& operator=(const board&) = delete;

  // The first-stage model: places the image, sets the registers and CP0 and enters
  // it. Throws board_error when the image or its placement is refused.
  run_result boot(const boot_options& options);

  // Programs for call(): an ELF file's PT_LOAD segments (memory size beyond the file
  // size is zeroed) and its symbols; or a flat image at an address plus the symbols
  // of another ELF file (e.g. loader.bin at 0x81800000 and loader-symbols.elf).
  void load_elf(std::span<const uint8_t> bytes, std::string_view name);
  void load_flat(std::span<const uint8_t> bytes, uint32_t address);
  void load_symbols(std::span<const uint8_t> elf_bytes, std::string_view name);
  // The symbol's value; throws board_error when no loaded symbol has that name.
  uint32_t symbol(std::string_view name) const;

  // Calls a function per o32: a0..a3, then further words on the stack above the
  // 16-byte save area; ra points at the board's return stub. Ends with
  // outcome::returned (v0 in value), halted, budget_spent or fault.
  run_result call(std::string_view symbol, std::span<const uint32_t> args,
                  const call_options& options = {});
  run_result call(uint32_t address, std::span<const uint32_t> args,
                  const call_options& options = {});

  // Copies bytes into the board's scratch area (off every code page) and returns
  // their kseg0 address; place_string adds the terminating NUL. Scratch data lives
  // until reset_scratch().
  uint32_t place(std::span<const uint8_t> bytes);
  uint32_t place_string(std::string_view text);
  void reset_scratch();

  // RAM through kseg0/kseg1 addresses, big-endian words. Throw board_error outside RAM.
  uint32_t read_word(uint32_t address) const;
  void write_word(uint32_t address, uint32_t value);
  std::vector<uint8_t> read(uint32_t address, uint32_t size) const;
  void write(uint32_t address, std::span<const uint8_t> bytes);

  uint32_t ram_size() const;

  struct machine;

 private:
  std::unique_ptr<machine> m_;
};

}  // namespace corvane::board
