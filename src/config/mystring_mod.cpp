#include "config/mystring_mod.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vornal::mystring_mod {

std::string decimal_text(long long n) { return std::to_string(n); }

std::string trim_right(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return std::string(s.substr(0, n));
}

std::string trim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return trim_right(s.substr(b));
}

std::string name100(std::string_view s) { return trim_right(s.substr(0, std::min<std::size_t>(s.size(), 100))); }

namespace {
std::string pad_left(const std::string& s, int w) {
  if (static_cast<int>(s.size()) >= w) return s;
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

std::string non_finite(double v) { return std::isnan(v) ? "NaN" : (v > 0 ? "Infinity" : "-Infinity"); }
}  // namespace

std::string fmt_int(long long n, int w) { return pad_left(std::to_string(n), w); }

namespace {
// The exponent part of ESw.d and ENw.d: E+zz, or +zzz without the letter beyond 99.
std::string exponent_text(int e) {
  char ex[16];
  if (std::abs(e) <= 99) {
    std::snprintf(ex, sizeof ex, "E%c%02d", e < 0 ? '-' : '+', std::abs(e));
  } else {
    std::snprintf(ex, sizeof ex, "%c%03d", e < 0 ? '-' : '+', std::abs(e));
  }
  return ex;
}

// Decimal digits of |v| correctly rounded to `sig` significant digits (round half to even on
// the exact binary value, as printf does), and the decimal exponent of the first digit.
std::string significant_digits(double a, int sig, int& e10) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*E", sig - 1, a);
  std::string digits;
  const char* p = buf;
  for (; *p != 'E'; ++p) {
    if (*p != '.') digits += *p;
  }
  e10 = std::atoi(p + 1);
  return digits;
}
}  // namespace

std::string fmt_es(double v, int w, int d) {
  if (!std::isfinite(v)) return pad_left(non_finite(v), w);
  int e10 = 0;
  const std::string digits = significant_digits(std::fabs(v), d + 1, e10);
  std::string s = std::signbit(v) ? "-" : "";
  s += digits[0];
  s += '.';
  s.append(digits, 1);
  s += exponent_text(v == 0.0 ? 0 : e10);
  return pad_left(s, w);
}

std::string fmt_en(double v, int w, int d) {
  if (!std::isfinite(v)) return pad_left(non_finite(v), w);
  const double a = std::fabs(v);
  int e3 = 0;
  int before = 1;  // digits before the decimal point, 1..3
  std::string digits(static_cast<std::size_t>(d) + 1, '0');
  if (a != 0.0) {
    // Exponent of the leading digit from an exact print, then round to the digits that EN
    // shows; rounding up may carry into the next power of ten (999.9996 -> 1.000E+03).
    int e10 = 0;
    significant_digits(a, 40, e10);
    e3 = static_cast<int>(std::floor(e10 / 3.0)) * 3;
    before = e10 - e3 + 1;
    int er = 0;
    digits = significant_digits(a, before + d, er);
    if (er != e10) {  // carried: the digits are 1000...
      if (before == 3) {
        e3 += 3;
        before = 1;
      } else {
        ++before;
      }
      digits.assign(static_cast<std::size_t>(before + d), '0');
      digits[0] = '1';
    }
  }
  std::string s = std::signbit(v) ? "-" : "";
  s.append(digits, 0, static_cast<std::size_t>(before));
  s += '.';
  s.append(digits, static_cast<std::size_t>(before));
  s += exponent_text(e3);
  return pad_left(s, w);
}

std::string fmt_logical(bool b, int w) { return pad_left(b ? "T" : "F", w); }

}  // namespace vornal::mystring_mod
