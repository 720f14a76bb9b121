// The stub's vfprintf. Linked into the stub in place of the C library's, it is what musl's
// printf, fprintf and snprintf call; the C library's own would bring its floating-point printing
// (and on aarch64 the soft 128-bit arithmetic that printing uses), which the stub never asks for.
// Only the stub's static link against musl takes this file: host programs keep their C library's.
#include <cstdarg>
#include <cstdio>

#include "platform/print_format.h"

int vfprintf(FILE* __restrict out, const char* __restrict format, va_list args) {
  return print_formatted(out, format, args);
}
