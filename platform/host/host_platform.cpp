/*
 * Routes the loader's register accesses to one attached device model and records them, together
 * with cache operations and barriers, in one process-wide log. Register accesses need a device
 * attached first and throw without one; cache operations and barriers need none. Since all kinds
 * share the log, a test can check their order against each other.
 */
#include "platform/host/host_platform.hpp"

#include "platform/addresses.hpp"
#include "platform/cache.hpp"
#include "platform/mmio.hpp"
#include "platform/stop.hpp"

namespace corvane {
namespace host {
namespace {

device* attached = nullptr;
std::vector<bus_access> log_entries;

}  // namespace

void attach_device(device* model) { attached = model; }
const std::vector<bus_access>& access_log() { return log_entries; }
void clear_access_log() { log_entries.clear(); }

uint32_t uart_model::load32(uint32_t address) {
  if (address != uart_lsr) throw unexpected_access{{access_kind::load, address, 0}};
  ++lsr_loads_;
  // With busy_loads 2, the loads after a store give 0, 0, 0x60, and then 0, 0, 0x60 again.
  if (busy_left_ > 0) {
    --busy_left_;
    return 0x00u;
  }
  busy_left_ = busy_loads_;
  return 0x60u;  // THRE and TEMT, as an idle 16550 reports them
}

void uart_model::store32(uint32_t address, uint32_t value) {
  if (address != uart_thr) throw unexpected_access{{access_kind::store, address, value}};
  words_.push_back(value);
  wire_.push_back(static_cast<uint8_t>(value));
  busy_left_ = busy_loads_;
}

}  // namespace host

uint32_t mmio_read32(uint32_t address) {
  if (host::attached == nullptr) throw host::unexpected_access{{host::access_kind::load, address, 0}};
  const uint32_t value = host::attached->load32(address);
  host::log_entries.push_back({host::access_kind::load, address, value});
  return value;
}

void mmio_write32(uint32_t address, uint32_t value) {
  if (host::attached == nullptr) throw host::unexpected_access{{host::access_kind::store, address, value}};
  // Logged before the device sees it, so a store that the device refuses by throwing stays in the
  // log, while a refused load leaves no entry.
  host::log_entries.push_back({host::access_kind::store, address, value});
  host::attached->store32(address, value);
}

void cache_hit_writeback_invalidate_d(uint32_t address) {
  host::log_entries.push_back({host::access_kind::cache_d, address, 0});
}

void cache_hit_invalidate_i(uint32_t address) {
  host::log_entries.push_back({host::access_kind::cache_i, address, 0});
}

void memory_sync() { host::log_entries.push_back({host::access_kind::sync, 0, 0}); }

void stop_forever() { throw host::stopped_forever{}; }

}  // namespace corvane
