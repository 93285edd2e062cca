/*
 * Builds messages in fixed buffers and writes text with control characters escaped; both reason
 * functions share one bounded append, which needs text already terminated.
 */
#include "messages.h"

#include <cstdarg>
#include <cstring>

namespace {

void append(reason_text* reason, const char* format, va_list args) {
  size_t used = strlen(reason->text);
  // At most 255 bytes are used, so the terminator always has room and excess text is cut.
  vsnprintf(reason->text + used, sizeof reason->text - used, format, args);
}

}  // namespace

void set_reason(reason_text* reason, const char* format, ...) {
  reason->text[0] = '\0';
  va_list args;
  va_start(args, format);
  append(reason, format, args);
  va_end(args);
}

void append_reason(reason_text* reason, const char* format, ...) {
  va_list args;
  va_start(args, format);
  append(reason, format, args);
  va_end(args);
}

number_text grouped(uint64_t n) {
  char digits[24];
  int count = snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(n));
  number_text t;
  char* p = t.text;
  for (int i = 0; i < count; i++) {
    // 2097152 has 7 digits, so commas precede i = 1 and i = 4; i > 0 stops 950272 from starting
    // with one.
    if (i > 0 && (count - i) % 3 == 0) *p++ = ',';
    *p++ = digits[i];
  }
  *p = '\0';
  return t;
}

number_text byte_count(uint64_t n) {
  number_text t = grouped(n);
  strcat(t.text, n == 1 ? " byte" : " bytes");  // 26 characters at most before it
  return t;
}

void print_escaped(FILE* out, const char* text) {
  for (const char* p = text; *p != '\0'; p++) {
    // As a signed char, a UTF-8 byte from 0x80 up would be negative and pass the c < 32 test.
    auto c = static_cast<unsigned char>(*p);
    if (c == '\t') {
      fputs("\\t", out);
    } else if (c == '\n') {
      fputs("\\n", out);
    } else if (c == '\r') {
      fputs("\\r", out);
    } else if (c < 32 || c == 127) {
      fprintf(out, "\\%03o", c);
    } else {
      fputc(c, out);
    }
  }
}
