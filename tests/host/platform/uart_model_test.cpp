// The host twin's UART model is what every console test reads the wire from, so its
// THRE behaviour and its refusal of any other register are checked here.
#include <gtest/gtest.h>

#include "platform/addresses.hpp"
#include "platform/cache.hpp"
#include "platform/host/host_platform.hpp"
#include "platform/mmio.hpp"
#include "platform/stop.hpp"

namespace {

using corvane::host::access_kind;
using corvane::host::bus_access;

// The model here starts ready and gives two busy loads after each ready one.
TEST(UartModel, BusyLoadsPrecedeEachReadyLoad) {
  corvane::host::uart_model uart(2);
  corvane::host::scoped_device attach(uart);
  std::vector<uint32_t> seen;
  for (int i = 0; i < 6; ++i) seen.push_back(corvane::mmio_read32(corvane::uart_lsr) & corvane::uart_lsr_thre);
  EXPECT_EQ(seen, (std::vector<uint32_t>{0x20, 0, 0, 0x20, 0, 0}));
  corvane::mmio_write32(corvane::uart_thr, 0xFFFFFFE9u);
  // Six loads finish a busy pair, so a seventh would read ready by that pattern; 0 here shows that
  // the write starts the busy loads again.
  EXPECT_EQ(corvane::mmio_read32(corvane::uart_lsr) & corvane::uart_lsr_thre, 0u);
  // The whole stored word is kept apart from the wire, which gets its low byte, so a test can tell
  // a sign-extended 0xE9 from a plain one.
  EXPECT_EQ(uart.thr_words(), (std::vector<uint32_t>{0xFFFFFFE9u}));
  EXPECT_EQ(uart.wire(), (std::vector<uint8_t>{0xE9}));
  EXPECT_EQ(uart.lsr_loads(), 7u);
}

TEST(UartModel, OtherRegistersAndDirectionsAreRefused) {
  corvane::host::uart_model uart;
  corvane::host::scoped_device attach(uart);
  EXPECT_THROW(corvane::mmio_read32(corvane::uart_thr), corvane::host::unexpected_access);
  EXPECT_THROW(corvane::mmio_write32(corvane::uart_lsr, 1), corvane::host::unexpected_access);
  EXPECT_THROW(corvane::mmio_read32(corvane::uart_base + 0x04), corvane::host::unexpected_access);
}

TEST(HostTwin, LogsCacheOperationsAndStops) {
  // The log outlives a single test and is compared whole below, so earlier entries must go first.
  corvane::host::clear_access_log();
  corvane::cache_hit_writeback_invalidate_d(0x80060000u);
  corvane::cache_hit_invalidate_i(0x80060000u);
  corvane::memory_sync();
  EXPECT_EQ(corvane::host::access_log(),
            (std::vector<bus_access>{{access_kind::cache_d, 0x80060000u, 0},
                                     {access_kind::cache_i, 0x80060000u, 0},
                                     {access_kind::sync, 0, 0}}));
  EXPECT_THROW(corvane::stop_forever(), corvane::host::stopped_forever);
  // No device is attached in this test, so even the LSR load that the model answers above throws.
  EXPECT_THROW(corvane::mmio_read32(corvane::uart_lsr), corvane::host::unexpected_access);
}

}  // namespace
