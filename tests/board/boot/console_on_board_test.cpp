// The console chain's case tables, run against the cross-compiled loader through the
// board's call facility: the same rows as the host run, on the real o32 machine code
// (console_printf's argument words come in a1..a3 and on the stack).
#include "tests/board/boot/boot_images.hpp"
#include "tests/host/console/console_cases.hpp"

#include "platform/addresses.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace boot_test {
namespace {

namespace cases = corvane::console_cases;
using corvane::board::access_kind;
using corvane::board::outcome;
using corvane::board::run_result;

// The demo image's loader, loaded once per test at its link address with its symbols.
class console_on_board : public testing::Test {
 protected:
  void SetUp() override {
    const image& img = demo_image();
    board_.load_flat(img.flat, corvane::link_address);
    board_.load_symbols(img.symbols, "loader-symbols.elf");
  }

  uint32_t place(std::string_view text) {
    return board_.place(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }

  // console_printf with the row's words; a string argument is placed and passed by
  // address.
  run_result printf_row(const cases::printf_case& row) {
    board_.reset_scratch();
    std::vector<uint32_t> words{board_.place_string(row.format)};
    for (const cases::arg& a : row.args) {
      if (a.what == cases::arg::kind::none) break;
      words.push_back(a.what == cases::arg::kind::word ? a.word : board_.place_string(a.string));
    }
    return board_.call("console_printf", words);
  }

  void check_printf_rows(std::span<const cases::printf_case> rows) {
    for (const cases::printf_case& row : rows) {
      SCOPED_TRACE(testing::Message() << "format \"" << row.format << "\"");
      const run_result r = printf_row(row);
      if (row.fatal) {
        EXPECT_EQ(r.how, outcome::halted) << r.fault;
        EXPECT_EQ(r.console, std::string(row.sent) + std::string(cases::fatal_message));
      } else {
        EXPECT_EQ(r.how, outcome::returned) << r.fault;
        EXPECT_EQ(r.console, std::string(row.sent));
      }
    }
  }

  corvane::board::board board_;
};

TEST_F(console_on_board, uart_putc_stores_the_word_as_given) {
  for (const uint32_t word : cases::putc_words) {
    SCOPED_TRACE(word);
    const uint32_t args[] = {word};
    const run_result r = board_.call("uart_putc", args);
    ASSERT_EQ(r.how, outcome::returned) << r.fault;
    std::vector<uint32_t> stored;
    for (const auto& a : r.uart) {
      if (a.kind == access_kind::store) stored.push_back(a.value);
    }
    EXPECT_EQ(stored, std::vector<uint32_t>{word});
  }
}

TEST_F(console_on_board, console_write_rows) {
  for (const cases::write_case& row : cases::write_cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(row.text)));
    board_.reset_scratch();
    const uint32_t args[] = {place(row.text), static_cast<uint32_t>(row.text.size())};
    const run_result r = board_.call("console_write", args);
    EXPECT_EQ(r.how, outcome::returned) << r.fault;
    EXPECT_EQ(r.console, std::string(row.sent));
  }
}

// A length that sends nothing reads nothing: the text's address lies outside RAM, so
// a single load from it would fault.
TEST_F(console_on_board, console_write_lengths_that_send_nothing_read_nothing) {
  const uint32_t nowhere = corvane::kseg0_base + board_.ram_size() + 0x1000u;
  for (const int32_t length : cases::unread_lengths) {
    SCOPED_TRACE(length);
    const uint32_t args[] = {nowhere, static_cast<uint32_t>(length)};
    const run_result r = board_.call("console_write", args);
    EXPECT_EQ(r.how, outcome::returned) << r.fault;
    EXPECT_TRUE(r.console.empty());
  }
}

TEST_F(console_on_board, format_number_rows) {
  constexpr uint32_t buffer_size = 300;
  constexpr uint8_t untouched = 0xAA;
  for (const cases::number_case& row : cases::number_cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(row.field)));
    board_.reset_scratch();
    const uint32_t buffer = board_.place(bytes(buffer_size, untouched));
    const uint32_t args[] = {buffer,
                             row.value,
                             row.base,
                             row.negative,
                             static_cast<uint32_t>(row.width),
                             row.left_justify,
                             static_cast<uint8_t>(row.pad_char),
                             row.upper_case};
    const run_result r = board_.call("format_number", args);
    ASSERT_EQ(r.how, outcome::returned) << r.fault;
    EXPECT_EQ(r.value, row.field.size());
    const bytes written = board_.read(buffer, static_cast<uint32_t>(row.field.size() + 1));
    EXPECT_EQ(std::string(written.begin(), written.end() - 1), std::string(row.field));
    EXPECT_EQ(written.back(), untouched) << "written past the field";
  }
}

TEST_F(console_on_board, console_printf_rows) { check_printf_rows(cases::printf_cases); }

TEST_F(console_on_board, console_printf_field_limit_rows) { check_printf_rows(cases::limit_cases); }

}  // namespace
}  // namespace boot_test
