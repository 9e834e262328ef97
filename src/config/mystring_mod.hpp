// Text helpers: names in file paths, trimming, and the fixed-width number layouts of the
// reports (integers right-aligned, scientific and engineering notation).
#pragma once

#include <string>
#include <string_view>

namespace vornal::mystring_mod {

// An integer as it enters a file name: plain decimal, no blanks, no leading zeros.
std::string decimal_text(long long n);

std::string trim_right(std::string_view s);  // trailing blanks removed
std::string trim(std::string_view s);        // leading and trailing blanks removed
// A 100-character name field: cut after 100 characters, trailing blanks removed.
std::string name100(std::string_view s);

// n right-aligned in w columns (wider when it does not fit).
std::string fmt_int(long long n, int w);
// Scientific notation, one non-zero digit before the point: fmt_es(123.4, 12, 3) = "   1.234E+02".
std::string fmt_es(double v, int w, int d);
// Engineering notation, exponent a multiple of three: fmt_en(123.4, 13, 3) = "  123.400E+00".
std::string fmt_en(double v, int w, int d);
// A logical as T or F right-aligned in w columns.
std::string fmt_logical(bool b, int w);

}  // namespace vornal::mystring_mod
