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

std::string fmt_es(double v, int w, int d) {
  if (!std::isfinite(v)) return pad_left(non_finite(v), w);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*E", d, v);
  return pad_left(buf, w);
}

std::string fmt_en(double v, int w, int d) {
  if (!std::isfinite(v)) return pad_left(non_finite(v), w);
  char buf[64];
  if (v == 0.0) {
    std::snprintf(buf, sizeof buf, "%.*fE+00", d, 0.0);
    return pad_left(buf, w);
  }
  const double a = std::fabs(v);
  int e3 = static_cast<int>(std::floor(std::floor(std::log10(a)) / 3.0)) * 3;
  // The mantissa a/10^e3 lies in [1, 1000); correct the guess where log10 or the rounding to
  // d decimals pushes it across either end.
  for (int guard = 0; guard < 4; ++guard) {
    const double m = a / std::pow(10.0, e3);
    std::snprintf(buf, sizeof buf, "%.*f", d, m);
    const double shown = std::atof(buf);
    if (shown >= 1000.0) {
      e3 += 3;
    } else if (shown < 1.0) {
      e3 -= 3;
    } else {
      break;
    }
  }
  char ex[16];
  std::snprintf(ex, sizeof ex, "E%c%02d", e3 < 0 ? '-' : '+', std::abs(e3));
  return pad_left(std::string(v < 0 ? "-" : "") + buf + ex, w);
}

std::string fmt_logical(bool b, int w) { return pad_left(b ? "T" : "F", w); }

}  // namespace vornal::mystring_mod
