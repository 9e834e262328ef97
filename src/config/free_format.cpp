/*
 * Reads lines from a text file and converts the first item of a text field to an integer, a real
 * or a logical. Every converter isolates its item with first_item, checks the syntax itself, and
 * writes its output argument only on success, so a caller's default survives a refused field. The
 * narrower integer readers go through read_int and then check the range.
 */
#include "config/free_format.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace vornal::free_format {

namespace {
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool is_separator(char c) { return is_blank(c) || c == ',' || c == '/'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Number of digits starting at t[i].
std::size_t digits_at(std::string_view t, std::size_t i) {
  std::size_t n = 0;
  while (i + n < t.size() && is_digit(t[i + n])) ++n;
  return n;
}
}  // namespace

bool read_line(std::FILE* f, std::string& line) {
  line.clear();
  int c;
  // Tells an empty line from the end of the file: a lone LF gives an empty line and true.
  bool any = false;
  while ((c = std::getc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
    if (line.size() > kMaxLineLength) return true;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

std::string_view first_item(std::string_view field) {
  std::size_t b = 0;
  while (b < field.size() && is_blank(field[b])) ++b;
  // Only blanks were skipped above, so a field such as ",5" gives an empty item, not 5.
  std::size_t e = b;
  while (e < field.size() && !is_separator(field[e])) ++e;
  return field.substr(b, e - b);
}

bool read_int(std::string_view field, std::int64_t& v) {
  const std::string_view t = first_item(field);
  std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  const std::size_t nd = digits_at(t, i);
  // The digits must reach the item's end: "12" passes, "12.5" and a bare "-" are refused.
  if (nd == 0 || i + nd != t.size()) return false;
  const bool neg = t[0] == '-';
  // Accumulate negatively so that the most negative value fits.
  std::int64_t acc = 0;
  for (; i < t.size(); ++i) {
    const int d = t[i] - '0';
    // Tests before multiplying, since signed overflow is undefined. The division truncates toward
    // zero: after 922337203685477580 a digit 8 still fits, a 9 is refused.
    if (acc < (std::numeric_limits<std::int64_t>::min() + d) / 10) return false;
    acc = acc * 10 - d;
  }
  if (!neg) {
    // The most negative value has no positive counterpart, so 9223372036854775808 needs its minus
    // sign.
    if (acc == std::numeric_limits<std::int64_t>::min()) return false;
    acc = -acc;
  }
  v = acc;
  return true;
}

bool read_int32(std::string_view field, std::int32_t& v) {
  std::int64_t w = 0;
  if (!read_int(field, w) || w < std::numeric_limits<std::int32_t>::min() ||
      w > std::numeric_limits<std::int32_t>::max())
    return false;
  v = static_cast<std::int32_t>(w);
  return true;
}

bool read_int8(std::string_view field, std::int8_t& v) {
  std::int64_t w = 0;
  if (!read_int(field, w) || w < -128 || w > 127) return false;
  v = static_cast<std::int8_t>(w);
  return true;
}

bool read_real(std::string_view field, float& v) {
  const std::string_view t = first_item(field);
  // Syntax check: [+-] (digits [. [digits]] | . digits) [(E|e|D|d) [+-] digits]
  std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  const std::size_t int_digits = digits_at(t, i);
  i += int_digits;
  std::size_t frac_digits = 0;
  if (i < t.size() && t[i] == '.') {
    ++i;
    frac_digits = digits_at(t, i);
    i += frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  std::string text(t.substr(0, i));
  if (i < t.size()) {
    const char e = t[i];
    if (e != 'E' && e != 'e' && e != 'D' && e != 'd') return false;
    ++i;
    std::size_t s = i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    const std::size_t exp_digits = digits_at(t, i);
    if (exp_digits == 0 || i + exp_digits != t.size()) return false;
    // strtof does not know the exponent letter D, so "1.5d3" is passed on as "1.5E3".
    text += 'E';
    text.append(t.substr(s));
  }
  // strtof rounds the decimal value once, directly to single precision.
  const float x = std::strtof(text.c_str(), nullptr);
  // A value too large for a float, such as 1e39, comes back infinite and is refused.
  if (!std::isfinite(x)) return false;
  v = x;
  return true;
}

bool read_logical(std::string_view field, bool& v) {
  std::string_view t = first_item(field);
  // Past an optional dot only the first letter counts; a lone "." is refused.
  if (!t.empty() && t[0] == '.') t.remove_prefix(1);
  if (t.empty()) return false;
  switch (t[0]) {
    case 'T':
    case 't':
      v = true;
      return true;
    case 'F':
    case 'f':
      v = false;
      return true;
    default:
      return false;
  }
}

}  // namespace vornal::free_format
