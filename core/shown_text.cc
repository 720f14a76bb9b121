#include "core/shown_text.h"

#include <cstdio>

void print_shown(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    std::putchar(is_control_byte(static_cast<unsigned char>(*p)) ? '?' : *p);
  }
}

void print_shown(const char* text, size_t length) {
  for (size_t i = 0; i < length && text[i] != '\0'; ++i) {
    std::putchar(is_control_byte(static_cast<unsigned char>(text[i])) ? '?' : text[i]);
  }
}
