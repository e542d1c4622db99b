// lp_Print and the host's console_printf: the wire bytes of every row of the case
// tables, the fatal stop at the field limit, and the host's packing of arguments.
//
// The argument words of a row sit right below an inaccessible page, so a conversion
// that takes a word it should not, or one more than the row passes, faults instead of
// reading something harmless. The field buffer's bounds are checked by the sanitizer
// build, which runs these same rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "console/console.hpp"
#include "platform/host/host_platform.hpp"
#include "tests/host/console/console_cases.hpp"
#include "tests/host/console/guarded_page.hpp"

namespace {

namespace cases = corvane::console_cases;
using corvane::arg_word;

struct outcome {
  std::string wire;
  bool stopped = false;
};

outcome print_row(const cases::printf_case& c) {
  std::size_t count = 0;
  while (count < c.args.size() && c.args[count].what != cases::arg::kind::none) ++count;
  corvane::test::guarded_page page;
  auto* words = static_cast<arg_word*>(page.tail(count * sizeof(arg_word)));
  for (std::size_t i = 0; i < count; ++i) {
    const auto& a = c.args[i];
    words[i] = a.what == cases::arg::kind::string ? reinterpret_cast<arg_word>(a.string) : a.word;
  }

  corvane::host::uart_model uart;
  corvane::host::scoped_device attach(uart);
  outcome out;
  try {
    lp_Print(c.format, words);
  } catch (const corvane::host::stopped_forever&) {
    out.stopped = true;
  }
  out.wire.assign(uart.wire().begin(), uart.wire().end());
  return out;
}

void expect_rows(const auto& rows) {
  for (const auto& c : rows) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.format).substr(0, 24)));
    const outcome out = print_row(c);
    EXPECT_EQ(out.stopped, c.fatal);
    std::string expected(c.sent);
    if (c.fatal) expected += cases::fatal_message;
    EXPECT_EQ(out.wire, expected);
  }
}

TEST(LpPrint, ConversionsFlagsAndOddFormats) { expect_rows(cases::printf_cases); }

TEST(LpPrint, RunsAndFieldsUpTo256AndTheStopBeyond) { expect_rows(cases::limit_cases); }

std::string printed(auto... args) {
  corvane::host::uart_model uart;
  corvane::host::scoped_device attach(uart);
  console_printf(args...);
  return {uart.wire().begin(), uart.wire().end()};
}

TEST(ConsolePrintf, PacksEachArgumentIntoOneWordInOrder) {
  EXPECT_EQ(printed("%d %d %d %d %d %d", 1, 2, 3, 4, 5, 6), "1 2 3 4 5 6");
  EXPECT_EQ(printed("plain\n"), "plain\n\r");
  // Integers travel as their 32-bit value, whatever their width or sign.
  EXPECT_EQ(printed("%d|%u|%x", -42, -1, 0xABCDu), "-42|4294967295|abcd");
  EXPECT_EQ(printed("%d %x", int8_t{-1}, uint64_t{0x1000000ABull}), "-1 ab");
  // Pointers travel as the pointer.
  const char* key = "key";
  EXPECT_EQ(printed("%s=%c%s", key, 'v', "!"), "key=v!");
}

}  // namespace
