// The board's devices: the system-on-chip's UART as the loader may use it, and the
// power-off register that kernels made for this board use to end a run.
//
// The UART models the transmit side only: 32-bit stores to THR and 32-bit loads of
// LSR. Any other register, direction or width ends the run with a fault: the loader
// must leave the rest of the port as the first stage configured it.
#include <array>

#include "board/machine.hpp"

namespace corvane::board {
namespace {

constexpr uint32_t word_width = 4;

// 16550 register names by offset (registers 4 bytes apart), for fault messages.
const char* uart_register_name(uint64_t offset, bool store) {
  static const std::array<const char*, 8> loads = {"RBR", "IER", "IIR", "LCR", "MCR", "LSR", "MSR", "SCR"};
  static const std::array<const char*, 8> stores = {"THR", "IER", "FCR", "LCR", "MCR", "LSR", "MSR", "SCR"};
  if (offset % 4 != 0 || offset / 4 >= loads.size()) return "no register";
  return store ? stores[offset / 4] : loads[offset / 4];
}

std::string uart_access_text(bool store, uint64_t offset, unsigned size) {
  return std::to_string(size * 8) + "-bit " + (store ? "store to " : "load from ") + "UART offset " +
         hex(static_cast<uint32_t>(offset)) + " (" + uart_register_name(offset, store) + ")";
}

uint64_t uart_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
  auto& m = *static_cast<board::machine*>(user);
  if (offset != uart_lsr_offset || size != word_width) {
    m.fail(uart_access_text(false, offset, size) + ": the loader may only load LSR as a word");
    return 0;
  }
  uint32_t value = uart_lsr_thre;
  if (m.run.busy_loads_left > 0) {
    --m.run.busy_loads_left;
    value = 0;
  }
  m.run.result.uart.push_back({access_kind::load, uart_phys + uart_lsr_offset, value, word_width});
  return value;
}

void uart_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  auto& m = *static_cast<board::machine*>(user);
  const auto word = static_cast<uint32_t>(value);
  if (offset != 0 || size != word_width) {
    m.fail(uart_access_text(true, offset, size) + " (value " + hex(word) +
           "): the loader may only store words to THR");
    return;
  }
  m.run.result.uart.push_back({access_kind::store, uart_phys, word, word_width});
  const auto byte = static_cast<uint8_t>(word);
  m.run.result.console.push_back(static_cast<char>(byte));
  if (m.config.console_sink) m.config.console_sink(byte);
  m.run.busy_loads_left = m.config.uart.busy_loads_after_store;
}

uint64_t poweroff_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
  static_cast<board::machine*>(user)->fail(std::to_string(size * 8) + "-bit load from the power-off register page at offset " +
                                           hex(static_cast<uint32_t>(offset)) + ": it only takes word stores");
  return 0;
}

void poweroff_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  auto& m = *static_cast<board::machine*>(user);
  if (offset != 0 || size != word_width) {
    m.fail(std::to_string(size * 8) + "-bit store to the power-off register page at offset " +
           hex(static_cast<uint32_t>(offset)) + ": it only takes word stores at offset 0");
    return;
  }
  m.run.result.poweroff_code = static_cast<uint32_t>(value);
  m.finish(outcome::powered_off, m.reg(UC_MIPS_REG_PC));
}

}  // namespace

void map_devices(board::machine& m) {
  if (uc_mmio_map(m.uc, uart_phys, device_page_size, uart_read, &m, uart_write, &m) != UC_ERR_OK ||
      uc_mmio_map(m.uc, poweroff_phys, device_page_size, poweroff_read, &m, poweroff_write, &m) != UC_ERR_OK)
    throw board_error("emulator: cannot map the board's devices");
}

}  // namespace corvane::board
