// The text of one numeric field, built backwards in the caller's buffer and turned
// round in place: no second buffer, no digit table, one divu per digit.
#include "console/console.hpp"

namespace {

inline void fill(char* buffer, int32_t from, int32_t to, char c) {
  for (int32_t i = from; i < to; ++i) buffer[i] = c;
}

// Reverses buffer[0 .. count-1].
inline void reverse(char* buffer, int32_t count) {
  for (int32_t i = 0, j = count - 1; i < j; ++i, --j) {
    const char c = buffer[i];
    buffer[i] = buffer[j];
    buffer[j] = c;
  }
}

}  // namespace

extern "C" int32_t format_number(char* buffer, uint32_t value, uint32_t base, uint32_t negative,
                                 int32_t width, uint32_t left_justify, char pad_char,
                                 uint32_t upper_case) {
  const char letter_zero = static_cast<char>((upper_case != 0 ? 'A' : 'a') - 10);

  // Digits, least significant first. The quotient is zero exactly when the value was
  // below the base, so one division gives the digit, the rest and the end test.
  int32_t n = 0;
  do {
    const uint32_t rest = value / base;
    const uint32_t digit = value - rest * base;
    buffer[n++] = static_cast<char>(digit < 10 ? '0' + digit : letter_zero + digit);
    value = rest;
  } while (value != 0);
  if (negative != 0) buffer[n++] = '-';

  // A width below the text's length, zero or negative never cuts the text.
  const int32_t length = n < width ? width : n;

  if (left_justify != 0) {
    fill(buffer, n, length, ' ');  // blanks, whatever pad_char says
    reverse(buffer, n);
  } else if (negative != 0 && pad_char == '0') {
    // The zeros go between the sign and the digits: overwrite the sign, then put it
    // back at the far end, which the reversal brings to the front.
    fill(buffer, n - 1, length - 1, '0');
    buffer[length - 1] = '-';
    reverse(buffer, length);
  } else {
    fill(buffer, n, length, pad_char);
    reverse(buffer, length);
  }
  return length;
}
