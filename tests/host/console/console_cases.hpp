// Case tables of the console chain, as plain data: formats, argument words, expected
// wire bytes. The host tests run them against the native build; a board test can
// include this header and run the same rows against the cross-compiled loader (a
// string argument is marked as such, so the board can place it in RAM and pass its
// address). Nothing here depends on the host twin.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvane::console_cases {

using namespace std::string_view_literals;

// ---- compile-time texts, for rows too long to spell out ---------------------------

template <std::size_t N>
struct text {
  char bytes[N + 1] = {};  // always NUL-terminated, so a text can be a format or a %s string
  constexpr const char* c_str() const { return bytes; }
  constexpr std::string_view view() const { return {bytes, N}; }
};

template <std::size_t M>
constexpr text<M - 1> lit(const char (&s)[M]) {
  text<M - 1> t;
  for (std::size_t i = 0; i + 1 < M; ++i) t.bytes[i] = s[i];
  return t;
}

template <std::size_t N>
constexpr text<N> repeat(char c) {
  text<N> t;
  for (std::size_t i = 0; i < N; ++i) t.bytes[i] = c;
  return t;
}

template <std::size_t A, std::size_t B>
constexpr text<A + B> operator+(const text<A>& a, const text<B>& b) {
  text<A + B> t;
  for (std::size_t i = 0; i < A; ++i) t.bytes[i] = a.bytes[i];
  for (std::size_t i = 0; i < B; ++i) t.bytes[A + i] = b.bytes[i];
  return t;
}

// The one message the printer sends on its own, before it stops for good.
inline constexpr std::string_view fatal_message = "fatal error in lp_Print!";

// ---- uart_putc ---------------------------------------------------------------------

// Words stored to THR exactly as given, the upper 24 bits included.
inline constexpr uint32_t putc_words[] = {0x00000041u, 0xFFFFFFE9u, 0x00000000u, 0x12345678u};

// ---- console_write -----------------------------------------------------------------

struct write_case {
  std::string_view text;  // sent with length text.size()
  std::string_view sent;  // bytes on the wire
};

inline constexpr auto lf_256 = repeat<256>('\n');
inline constexpr auto lf_cr_256 = [] {
  text<512> t;
  for (std::size_t i = 0; i < 512; i += 2) {
    t.bytes[i] = '\n';
    t.bytes[i + 1] = '\r';
  }
  return t;
}();

inline constexpr write_case write_cases[] = {
    {"A"sv, "A"sv},
    {"a\nb"sv, "a\n\rb"sv},
    {"\r\n"sv, "\r\n\r"sv},  // CR untouched, the LF still gets its CR
    {"\n\n"sv, "\n\r\n\r"sv},
    {"\n"sv, "\n\r"sv},      // a lone LF is not a lone NUL
    {"\0"sv, ""sv},          // the lone NUL: nothing, and no register touched
    {"\0\0"sv, "\0\0"sv},
    {"x\0"sv, "x\0"sv},
    {"\0x"sv, "\0x"sv},
    {"\xE9"sv, "\xE9"sv},
    {"\x80\xFF\x7F"sv, "\x80\xFF\x7F"sv},
    {lf_256.view(), lf_cr_256.view()},
    {"done!\n"sv, "done!\n\r"sv},
    {"\n\nCorvane kernel loader for AR7XXX/AR9XXX\n"sv,
     "\n\r\n\rCorvane kernel loader for AR7XXX/AR9XXX\n\r"sv},
};

// Lengths that send nothing and must not read the text at all.
inline constexpr int32_t unread_lengths[] = {0, -1, INT32_MIN, -256};

// ---- format_number -----------------------------------------------------------------

struct number_case {
  uint32_t value;
  uint32_t base;
  uint32_t negative;
  int32_t width;
  uint32_t left_justify;
  char pad_char;
  uint32_t upper_case;
  std::string_view field;  // the field; its length is the expected result
};

inline constexpr auto zeros_255_1 = repeat<255>('0') + lit("1");
inline constexpr auto minus_zeros_254_1 = lit("-") + repeat<254>('0') + lit("1");
inline constexpr auto one_blanks_255 = lit("1") + repeat<255>(' ');
inline constexpr auto ones_32 = repeat<32>('1');

inline constexpr number_case number_cases[] = {
    // value, base, negative, width, left_justify, pad_char, upper_case, field
    {42, 10, 0, 5, 0, ' ', 0, "   42"sv},
    {42, 10, 0, 5, 0, '0', 0, "00042"sv},
    {42, 10, 0, 5, 1, '0', 0, "42   "sv},  // left-justified: blanks whatever pad_char says
    {42, 10, 1, 5, 0, ' ', 0, "  -42"sv},
    {42, 10, 1, 5, 0, '0', 0, "-0042"sv},  // the sign leads the zeros
    {42, 10, 1, 4, 0, '0', 0, "-042"sv},
    {42, 10, 1, 3, 0, '0', 0, "-42"sv},
    {42, 10, 1, 2, 0, '0', 0, "-42"sv},
    {42, 10, 1, 6, 1, ' ', 0, "-42   "sv},
    {42, 10, 1, 6, 1, '0', 0, "-42   "sv},
    {0, 10, 0, 0, 0, ' ', 0, "0"sv},
    {0, 16, 0, 8, 0, '0', 0, "00000000"sv},
    {12345, 10, 0, 2, 0, ' ', 0, "12345"sv},  // never cut short
    {0xFFFFFFFFu, 2, 0, 0, 0, ' ', 0, ones_32.view()},
    {0xFFFFFFFFu, 8, 0, 0, 0, ' ', 0, "37777777777"sv},
    {0xFFFFFFFFu, 10, 0, 0, 0, ' ', 0, "4294967295"sv},
    {0xFFFFFFFFu, 16, 0, 0, 0, ' ', 0, "ffffffff"sv},
    {0xDEADBEEFu, 16, 0, 0, 0, ' ', 0, "deadbeef"sv},
    {0xDEADBEEFu, 16, 0, 0, 0, ' ', 1, "DEADBEEF"sv},
    {10, 16, 0, 0, 0, ' ', 0, "a"sv},
    {10, 16, 0, 0, 0, ' ', 7, "A"sv},  // any non-zero word is a set flag
    {0x80000000u, 10, 1, 0, 0, ' ', 0, "-2147483648"sv},
    {0x80060000u, 16, 0, 8, 0, '0', 0, "80060000"sv},
    {0x00060000u, 16, 0, 8, 0, '0', 0, "00060000"sv},
    {5, 2, 0, 0, 0, ' ', 0, "101"sv},
    {42, 10, 0, -1, 0, ' ', 0, "42"sv},  // a negative width is no width
    {42, 10, 0, INT32_MIN, 0, '0', 0, "42"sv},
    {42, 10, 0, INT32_MIN, 1, ' ', 0, "42"sv},
    {42, 10, 1, -1, 0, '0', 0, "-42"sv},
    {1, 10, 0, 256, 0, '0', 0, zeros_255_1.view()},
    {1, 10, 1, 256, 0, '0', 0, minus_zeros_254_1.view()},
    {1, 10, 0, 256, 1, '0', 0, one_blanks_255.view()},
};

// ---- lp_Print / console_printf -----------------------------------------------------

struct arg {
  enum class kind : uint8_t { none, word, string };
  kind what = kind::none;
  uint32_t word = 0;            // kind::word
  const char* string = nullptr;  // kind::string: pass the string's address
};
constexpr arg w(uint32_t word) { return {arg::kind::word, word, nullptr}; }
constexpr arg str(const char* string) { return {arg::kind::string, 0, string}; }

constexpr std::size_t max_args = 6;

struct printf_case {
  const char* format;
  std::array<arg, max_args> args;  // in order; the first kind::none ends the list
  std::string_view sent;           // wire bytes; for a fatal row, those before the stop
  bool fatal = false;              // ends in fatal_message and the endless stop
};

inline constexpr printf_case printf_cases[] = {
    {"%5d", {w(42)}, "   42"sv},
    {"%-5d", {w(42)}, "42   "sv},
    {"%05d", {w(42)}, "00042"sv},
    {"%05d", {w(0xFFFFFFD6u)}, "-0042"sv},
    {"%5d", {w(0xFFFFFFD6u)}, "  -42"sv},
    {"%-05d", {w(0xFFFFFFD6u)}, "-42  "sv},  // '-' wins over '0'
    {"%03d", {w(0xFFFFFFD6u)}, "-42"sv},
    {"%2d", {w(19855954)}, "19855954"sv},
    {"%d", {w(0x80000000u)}, "-2147483648"sv},
    {"%d", {w(0xFFFFFFFFu)}, "-1"sv},
    {"%D", {w(0xFFFFFFF9u)}, "-7"sv},
    {"%u", {w(0xFFFFFFFFu)}, "4294967295"sv},
    {"%U", {w(0x80000000u)}, "2147483648"sv},
    {"%o", {w(8)}, "10"sv},
    {"%O", {w(0x1FF)}, "777"sv},
    {"%b", {w(5)}, "101"sv},
    {"%032b", {w(5)}, "00000000000000000000000000000101"sv},
    {"%x", {w(0x81DF3680u)}, "81df3680"sv},
    {"%X", {w(0x81DF3680u)}, "81DF3680"sv},
    {"%05X", {w(0xAB)}, "000AB"sv},
    {"%08x", {w(0x80060000u)}, "80060000"sv},
    {"%00005d", {w(3)}, "00003"sv},  // one '0' flag; the other zeros are width digits
    {"%l05d", {w(3)}, "00003"sv},
    {"%.5d", {w(3)}, "3"sv},
    {"%8.3x", {w(0xAB)}, "      ab"sv},
    {"%.x", {w(0x1F)}, "1f"sv},
    {"%d %d %d %d %d %d", {w(1), w(2), w(3), w(4), w(5), w(6)}, "1 2 3 4 5 6"sv},
    {"%-l5d%d", {w(3)}, "l5d3"sv},  // 'l' out of order is the letter and takes no word
    {"%0-5d", {}, "-5d"sv},
    {"%5ld", {}, "ld"sv},
    {"%lld", {}, "ld"sv},
    {"%l%d", {}, "%d"sv},
    {"%%", {}, "%"sv},
    {"%5%", {}, "%"sv},
    {"%q", {}, "q"sv},
    {"%i%d", {w(7)}, "i7"sv},
    {"%\n", {}, "\n\r"sv},
    {"%" "\xE9" "%d", {w(1)}, "\xE9" "1"sv},  // high bytes are never letters, flags or digits
    {"%c", {w(0x41424344u)}, "D"sv},
    {"%5c", {w(0x41)}, "    A"sv},
    {"%-5c", {w(0x41)}, "A    "sv},
    {"%05c", {w(0x41)}, "    A"sv},
    {"%c", {w(0)}, ""sv},  // a lone NUL field sends nothing
    {"%3c", {w(0)}, "  \0"sv},
    {"%-3c", {w(0)}, "\0  "sv},
    {"%5s", {str("ab")}, "   ab"sv},
    {"%-5s", {str("ab")}, "ab   "sv},
    {"%05s", {str("ab")}, "   ab"sv},
    {"%.2s", {str("abcdef")}, "abcdef"sv},
    {"%3s", {str("")}, "   "sv},
    {"%s", {str("")}, ""sv},
    {"abc%", {}, "abc"sv},
    {"abc%-05.3", {}, "abc"sv},
    {"", {}, ""sv},
    {"%", {}, ""sv},
    {"%l", {}, ""sv},
    {"x=%d, s=%s!\n", {w(0xFFFFFFFFu), str("on")}, "x=-1, s=on!\n\r"sv},
    {"Starting kernel at %08x...\n\n", {w(0x80060000u)}, "Starting kernel at 80060000...\n\r\n\r"sv},
    // Widths wrap modulo 2^32 and are then read as signed.
    {"%4294967297d", {w(5)}, "5"sv},  // 2^32 + 1: width 1
    {"%2147483648d", {w(5)}, "5"sv},  // negative: no width
    {"%-2147483648d", {w(5)}, "5"sv},
    {"%2147483648s", {str("ab")}, "ab"sv},
    // A %c whose width wrapped negative is the bare character, like the other fields.
    {"%2147483648c", {w(0x41)}, "A"sv},
    {"%-4294967295c", {w(0x41)}, "A"sv},
    {"%4294967553d", {w(1)}, ""sv, true},  // 2^32 + 257: wraps to 257, still too wide
};

// ---- the 256-character limit --------------------------------------------------------

inline constexpr auto literal_256 = repeat<256>('a');
inline constexpr auto literal_257 = repeat<257>('a');
inline constexpr auto xy_then_257 = lit("xy%d") + repeat<257>('z');
inline constexpr auto ab_256_then_257 = lit("%s") + repeat<257>('z');
inline constexpr auto spaces_255_1 = repeat<255>(' ') + lit("1");
inline constexpr auto spaces_255_a = repeat<255>(' ') + lit("A");
inline constexpr auto x_spaces_255 = lit("x") + repeat<255>(' ');
inline constexpr auto string_256 = repeat<256>('s');
inline constexpr auto string_257 = repeat<257>('s');

inline constexpr printf_case limit_cases[] = {
    {literal_256.c_str(), {}, literal_256.view()},
    {literal_257.c_str(), {}, ""sv, true},
    {xy_then_257.c_str(), {w(1)}, "xy1"sv, true},  // what came before is sent
    {ab_256_then_257.c_str(), {str(string_256.c_str())}, string_256.view(), true},
    {"%256d", {w(1)}, spaces_255_1.view()},
    {"%257d", {w(1)}, ""sv, true},
    {"%-257d", {w(1)}, ""sv, true},
    {"%0257x", {w(1)}, ""sv, true},
    {"%256c", {w(0x41)}, spaces_255_a.view()},
    {"%257c", {w(0x41)}, ""sv, true},
    {"%-257c", {w(0x41)}, ""sv, true},
    {"%-256s", {str("x")}, x_spaces_255.view()},
    {"%257s", {str("x")}, ""sv, true},
    {"%s", {str(string_256.c_str())}, string_256.view()},
    {"%s", {str(string_257.c_str())}, ""sv, true},
    {"ok %s", {str(string_257.c_str())}, "ok "sv, true},
};

}  // namespace corvane::console_cases
