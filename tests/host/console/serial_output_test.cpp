// uart_putc and console_write against the host twin's UART: the exact register
// accesses of one character, and the bytes on the wire for runs of text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.hpp"
#include "platform/addresses.hpp"
#include "platform/host/host_platform.hpp"
#include "tests/host/console/console_cases.hpp"
#include "tests/host/console/guarded_page.hpp"

namespace {

using corvane::host::access_kind;
using corvane::host::bus_access;
namespace cases = corvane::console_cases;

constexpr uint32_t lsr_ready = 0x60;  // what the model reports with THRE set
constexpr uint32_t lsr_busy = 0x00;

bus_access lsr(uint32_t value) { return {access_kind::load, corvane::uart_lsr, value}; }
bus_access thr(uint32_t word) { return {access_kind::store, corvane::uart_thr, word}; }

std::string wire_of(const corvane::host::uart_model& uart) {
  return {uart.wire().begin(), uart.wire().end()};
}

TEST(UartPutc, OneReadyLoadThenTheWordUnchangedThenOneReadyLoad) {
  for (const uint32_t word : cases::putc_words) {
    SCOPED_TRACE(word);
    corvane::host::uart_model uart;
    corvane::host::scoped_device attach(uart);
    uart_putc(word);
    EXPECT_EQ(corvane::host::access_log(), (std::vector<bus_access>{lsr(lsr_ready), thr(word), lsr(lsr_ready)}));
  }
}

TEST(UartPutc, WaitsOutABusyTransmitterBeforeAndAfterTheStore) {
  corvane::host::uart_model uart(2);
  corvane::host::scoped_device attach(uart);
  uart_putc('a');
  uart_putc('b');
  // The model starts idle, so only the first wait of the first character is short.
  EXPECT_EQ(corvane::host::access_log(),
            (std::vector<bus_access>{lsr(lsr_ready), thr('a'), lsr(lsr_busy), lsr(lsr_busy), lsr(lsr_ready),
                                     lsr(lsr_busy), lsr(lsr_busy), lsr(lsr_ready), thr('b'), lsr(lsr_busy),
                                     lsr(lsr_busy), lsr(lsr_ready)}));
}

TEST(ConsoleWrite, WireBytesAndSignExtendedWords) {
  for (const auto& c : cases::write_cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text.substr(0, 16))));
    corvane::host::uart_model uart;
    corvane::host::scoped_device attach(uart);
    console_write(c.text.data(), static_cast<int32_t>(c.text.size()));
    EXPECT_EQ(wire_of(uart), c.sent);
    // Each word is its byte read as signed and widened: 0xE9 goes to THR as 0xFFFFFFE9.
    ASSERT_EQ(uart.thr_words().size(), uart.wire().size());
    for (std::size_t i = 0; i < uart.wire().size(); ++i) {
      EXPECT_EQ(uart.thr_words()[i], static_cast<uint32_t>(static_cast<int8_t>(uart.wire()[i])));
    }
    // Three accesses a character, and none at all when nothing is sent.
    EXPECT_EQ(corvane::host::access_log().size(), 3 * c.sent.size());
  }
}

TEST(ConsoleWrite, LengthsOfZeroOrLessReadNeitherTextNorPort) {
  corvane::test::guarded_page page;
  for (const int32_t length : cases::unread_lengths) {
    SCOPED_TRACE(length);
    corvane::host::uart_model uart;
    corvane::host::scoped_device attach(uart);
    console_write(page.guard(), length);  // a read of the text would fault here
    EXPECT_TRUE(corvane::host::access_log().empty());
  }
}

}  // namespace
