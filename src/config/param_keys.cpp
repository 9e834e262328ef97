/*
 * Scans the parameter file for word=value lines whose word is not in the key table and pairs each
 * with the closest key name. unknown_keys does the scan and asks suggest about each such word;
 * unknown_key_lines turns the result into warnings, and misspelt_as searches it for one key. Each
 * call reads the file again.
 */
#include "config/param_keys.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "config/free_format.hpp"
#include "config/key_table.hpp"

namespace vornal::param_keys {

namespace {

// Must equal kMaxLines in myparser.cpp, or the warnings and the lookups would cover different
// lines.
constexpr int kMaxLines = 250;  // lines of the parameter file that the readers examine

bool same_but_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Levenshtein distance, letters compared without regard to case.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // One row of the distance table is enough: before pass i, row[j] is the distance between the
  // first i-1 letters of a and the first j of b.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The old row[j] is saved before it is overwritten, as it is the diagonal of the next
      // column.
      const std::size_t up = row[j];
      const bool same =
          std::tolower(static_cast<unsigned char>(a[i - 1])) == std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (same ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

}  // namespace

std::string suggest(std::string_view word) {
  for (const key_table::key& k : key_table::keys())
    if (same_but_case(word, k.name)) return std::string(k.name);
  const std::size_t limit = word.size() <= 4 ? 1 : 2;
  std::string_view best;
  // Starting one above the limit rejects anything farther away, and the strict comparison below
  // keeps the earlier key on a tie.
  std::size_t best_d = limit + 1;
  for (const key_table::key& k : key_table::keys()) {
    const std::size_t d = edit_distance(word, k.name);
    if (d < best_d) {
      best_d = d;
      best = k.name;
    }
  }
  return std::string(best);
}

std::vector<unknown_key> unknown_keys(const std::string& parfile) {
  std::vector<unknown_key> out;
  std::FILE* f = std::fopen(parfile.c_str(), "r");
  if (!f) return out;
  std::string line;
  for (int n = 1; n <= kMaxLines && free_format::read_line(f, line); ++n) {
    std::size_t e = 0;
    while (e < line.size() && is_word_char(line[e])) ++e;
    // A blank before the equals sign makes the line a remark: "maxiter =10" is passed over.
    if (e == 0 || e >= line.size() || line[e] != '=' || std::isalpha(static_cast<unsigned char>(line[0])) == 0)
      continue;
    const std::string_view word(line.data(), e);
    if (key_table::find(word)) continue;
    out.push_back({n, std::string(word), suggest(word)});
  }
  std::fclose(f);
  return out;
}

std::vector<std::string> unknown_key_lines(const std::string& parfile) {
  std::vector<std::string> out;
  for (const unknown_key& u : unknown_keys(parfile)) {
    std::string msg = "parameter file " + parfile + ", line " + std::to_string(u.line) + ": " + u.word + " is not a key";
    if (!u.suggestion.empty()) msg += " (did you mean " + u.suggestion + "?)";
    out.push_back(msg);
  }
  return out;
}

std::string misspelt_as(const std::string& parfile, std::string_view key) {
  // Names the first matching line only.
  for (const unknown_key& u : unknown_keys(parfile))
    if (u.suggestion == key)
      return " (line " + std::to_string(u.line) + ": " + u.word + " is not a key; did you mean " + u.suggestion + "?)";
  return {};
}

}  // namespace vornal::param_keys
