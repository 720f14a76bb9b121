/*
 * Prints text unit by unit rather than byte by byte, so that a control spread over several bytes
 * is recognised whole.
 */
#include "core/shown_text.h"

#include <cstdio>
#include <cstring>

namespace {

void put_shown(std::FILE* stream, const char* text, size_t length) {
  size_t i = 0;
  while (i < length) {
    const TextUnit unit = text_unit(text + i, length - i);
    for (size_t k = 0; k < unit.length; ++k) std::putc(unit.control ? '?' : text[i + k], stream);
    i += unit.length;
  }
}

}  // namespace

void print_shown(const char* text) { put_shown(stdout, text, std::strlen(text)); }

void print_shown(const char* text, size_t length) {
  put_shown(stdout, text, strnlen(text, length));
}

void print_shown(std::FILE* stream, const char* text) {
  put_shown(stream, text, std::strlen(text));
}
