/* Small functions for the board's call facility. */
#define UART_THR (*(volatile unsigned *)0xB8020000u)
#define UART_LSR (*(volatile unsigned *)0xB8020014u)

/* Unequal weights expose swapped arguments: 1 to 6 give 1+4+9+16+25+36 = 91. */
int weighted_sum(int a, int b, int c, int d, int e, int f) {
  return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f;
}

static void send(unsigned c) {
  while (!(UART_LSR & 0x20u)) {
  }
  UART_THR = c;
  /* This second wait keeps send from returning before the transmitter is ready again. */
  while (!(UART_LSR & 0x20u)) {
  }
}

int print_string(const char *s) {
  int n = 0;
  while (*s) {
    send((unsigned char)*s++);
    ++n;
  }
  return n;
}

void stop_here(void) {
  for (;;) {
    __asm__ volatile("");
  }
}
