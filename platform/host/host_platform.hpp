// The host twin of platform/: device models and the access log that unit tests use.
//
// Loader code compiled for the host calls mmio_read32/mmio_write32, the cache
// operations, memory_sync and stop_forever exactly as on the board; here they are
// routed to the device attached with attach_device() and recorded in access_log().
#pragma once

#include <cstdint>
#include <vector>

namespace corvane::host {

enum class access_kind : uint8_t { load, store, cache_d, cache_i, sync };

struct bus_access {
  access_kind kind;
  uint32_t address;
  uint32_t value;  // the word loaded or stored; 0 for cache operations and sync

  bool operator==(const bus_access&) const = default;
};

// A memory-mapped device. Loads and stores that reach the bus with no device attached
// are a test failure: mmio_read32/mmio_write32 throw unexpected_access.
class device {
 public:
  virtual ~device() = default;
  virtual uint32_t load32(uint32_t address) = 0;
  virtual void store32(uint32_t address, uint32_t value) = 0;
};

struct unexpected_access {
  bus_access access;
};

// Thrown by stop_forever(): the loader would loop in place for ever here.
struct stopped_forever {};

void attach_device(device* model);  // nullptr detaches
const std::vector<bus_access>& access_log();
void clear_access_log();

// The board's UART as the loader sees it: THR at +0x00 (stores), LSR at +0x14
// (loads). Any other address or direction throws unexpected_access.
class uart_model final : public device {
 public:
  // busy_loads: how many LSR loads report THRE clear before one reports it set,
  // counted afresh after every THR store and after every load that reports it set.
  explicit uart_model(unsigned busy_loads = 0) : busy_loads_(busy_loads) {}

  uint32_t load32(uint32_t address) override;
  void store32(uint32_t address, uint32_t value) override;

  const std::vector<uint8_t>& wire() const { return wire_; }        // low bytes sent
  const std::vector<uint32_t>& thr_words() const { return words_; }  // words stored
  unsigned lsr_loads() const { return lsr_loads_; }

 private:
  unsigned busy_loads_;
  unsigned busy_left_ = 0;
  unsigned lsr_loads_ = 0;
  std::vector<uint8_t> wire_;
  std::vector<uint32_t> words_;
};

// Attaches a device for the lifetime of the scope and clears the access log.
class scoped_device {
 public:
  explicit scoped_device(device& model) {
    clear_access_log();
    attach_device(&model);
  }
  ~scoped_device() { attach_device(nullptr); }
  scoped_device(const scoped_device&) = delete;
  scoped_device& operator=(const scoped_device&) = delete;
};

}  // namespace corvane::host
