// The stub's printf: the conversions that its messages use, formatted as the C library formats
// them, in a small part of the C library's code (whose floating-point printing alone is larger).
#pragma once

#include <cstdarg>
#include <cstdio>

// Writes format with its arguments to out, as vfprintf does: the number of bytes written, or -1
// when out took fewer of them (or more than INT_MAX were asked for). The conversions are those
// of C's printf but the floating-point ones and %n: the flags - + space # 0, a width and a
// precision (digits or *), the length modifiers hh h l ll j z t, and d i u o x X c s p %. %p is
// 0x and at least 16 hexadecimal digits, as musl's C library writes it. Any other conversion is
// written as it stands, and the argument of a floating-point one (e f g a) passed over.
// The bytes reach out in one fwrite per 256, so that a short line on an unbuffered stream is one
// write.
[[gnu::format(printf, 2, 0)]] int print_formatted(FILE* out, const char* format, va_list args);
