#include "core/shown_text.h"

#include <cstdio>
#include <cstring>

void print_shown(const char* text) { print_shown(text, std::strlen(text)); }

void print_shown(const char* text, size_t length) {
  length = strnlen(text, length);
  size_t i = 0;
  while (i < length) {
    const TextUnit unit = text_unit(text + i, length - i);
    for (size_t k = 0; k < unit.length; ++k) std::putchar(unit.control ? '?' : text[i + k]);
    i += unit.length;
  }
}
