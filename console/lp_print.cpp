// The format interpreter behind console_printf.
//
// A conversion is '%', then at most one of each, in this order: 'l' (no effect), '-'
// (left-justify), '0' (zero padding of right-justified numbers), decimal width digits
// (wrapping modulo 2^32, read as signed), '.' with any digits (no effect); then the
// letter. Each argument is one word. Each literal run and each field goes to
// console_write in one call; one longer than field_limit stops the loader before any
// of it is sent and before anything is written to the field buffer.
#include "console/console.hpp"
#include "platform/stop.hpp"

namespace {

using corvane::field_limit;

constexpr char fatal_message[] = "fatal error in lp_Print!";

[[noreturn]] void fatal_stop() {
  console_write(fatal_message, sizeof(fatal_message) - 1);
  corvane::stop_forever();
}

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }

}  // namespace

extern "C" void lp_Print(const char* format, const corvane::arg_word* args) {
  char field_buffer[field_limit];
  const char* p = format;

  for (;;) {
    const char* const run = p;
    while (*p != '\0' && *p != '%') ++p;
    const auto run_length = static_cast<uintptr_t>(p - run);
    if (run_length > static_cast<uintptr_t>(field_limit)) fatal_stop();
    console_write(run, static_cast<int32_t>(run_length));
    if (*p == '\0') {
      // p is the empty string at the format's end: its one NUL byte sends nothing.
      console_write(p, 1);
      return;
    }

    ++p;  // the '%'
    if (*p == 'l') ++p;
    uint32_t left_justify = 0;
    if (*p == '-') {
      left_justify = 1;
      ++p;
    }
    char pad_char = ' ';
    if (*p == '0') {
      pad_char = '0';
      ++p;
    }
    uint32_t digits = 0;
    while (is_digit(*p)) digits = digits * 10 + static_cast<uint32_t>(*p++ - '0');
    const auto width = static_cast<int32_t>(digits);
    if (*p == '.') {
      ++p;
      while (is_digit(*p)) ++p;
    }

    const char letter = *p;
    uint32_t base = 10;
    uint32_t upper_case = 0;
    bool is_signed = false;
    if (letter == 'c' || letter == 's') {
      // Text fields: the text, then blanks (or blanks, then the text) up to the width;
      // pad_char has no say. A %c is a text of one character, NUL included, so a
      // width that wrapped negative gives the bare character, as it gives the bare
      // string for %s and the bare number for the number fields.
      const corvane::arg_word word = *args++;
      char character = static_cast<char>(word);
      const char* text = &character;
      int32_t text_length = 1;
      if (letter == 's') {
        text = reinterpret_cast<const char*>(word);
        // Counting stops one past the limit: any longer string is refused the same way.
        text_length = 0;
        while (text_length <= field_limit && text[text_length] != '\0') ++text_length;
      }
      const int32_t length = text_length < width ? width : text_length;
      if (length > field_limit) fatal_stop();
      const int32_t text_at = left_justify != 0 ? 0 : length - text_length;
      for (int32_t i = 0; i < length; ++i) field_buffer[i] = ' ';
      for (int32_t i = 0; i < text_length; ++i) field_buffer[text_at + i] = text[i];
      console_write(field_buffer, length);
    } else {
      switch (letter) {
        case 'b': base = 2; break;
        case 'o': case 'O': base = 8; break;
        case 'u': case 'U': break;
        case 'd': case 'D': is_signed = true; break;
        case 'X': upper_case = 1; [[fallthrough]];
        case 'x': base = 16; break;
        case '\0': continue;  // cut short: the format ends at this NUL
        default:
          console_write(p++, 1);  // printed as itself; flags and width are dropped
          continue;
      }
      // A number's text is at most 32 characters, so only the width can overflow.
      if (width > field_limit) fatal_stop();
      uint32_t value = static_cast<uint32_t>(*args++);
      uint32_t negative = 0;
      if (is_signed && static_cast<int32_t>(value) < 0) {
        negative = 1;
        value = 0u - value;
      }
      console_write(field_buffer, format_number(field_buffer, value, base, negative, width,
                                                left_justify, pad_char, upper_case));
    }
    ++p;  // the letter
  }
}
