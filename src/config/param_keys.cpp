#include "config/param_keys.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "config/free_format.hpp"

namespace vornal::param_keys {

namespace {

// The keys of the iteration counts, then of the four records in the order of their readers.
// clang-format off
constexpr std::string_view kKeys[] = {
    "maxIter", "extIter",
    // op_param
    "CGreset", "CGresetBlock", "FREESURF", "FWI", "MUTE", "TOW", "PRECND", "FWD_sbsmp", "Derr_mode", "CPML",
    "LSEARCH", "misfit", "optimizer", "lbfgs_memory",
    // dm_param
    "FDhalfw", "npml", "nz", "nx", "nt", "dx", "dt", "vmax", "vmx", "vmin", "vmn", "smooth_x", "smooth_z",
    // sr_param
    "nw", "nbundles", "nclans_per_bundle", "f0", "s1", "ds", "ns", "zs", "g1", "dg", "ng", "zg", "z_fix_v",
    "slead", "saptr", "fmax", "seed", "estimate_wavelet", "estimate_source_strength", "offset_min", "offset_max",
    "mute_t0", "mute_v", "mute_len", "mute_taper", "eps_misfit", "encode_every",
    // io_param
    "XFAST", "vel_ini_file", "vel_file", "vel_out_file", "vel_tru_file", "vel_Err_file", "dat_Err_file",
    "grd_ite_file", "csgin_file", "csgout_file", "csgfile_ext", "trvlTim_file", "waterbottom_file",
    "srcwvlt_file", "freq_encod_file", "source_strength_file",
};
// clang-format on

constexpr int kMaxLines = 250;  // lines of the parameter file that the readers examine

bool same_but_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Levenshtein distance, letters compared without regard to case.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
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

std::span<const std::string_view> known_keys() { return kKeys; }

std::string suggest(std::string_view word) {
  for (std::string_view k : kKeys)
    if (same_but_case(word, k)) return std::string(k);
  const std::size_t limit = word.size() <= 4 ? 1 : 2;
  std::string_view best;
  std::size_t best_d = limit + 1;
  for (std::string_view k : kKeys) {
    const std::size_t d = edit_distance(word, k);
    if (d < best_d) {
      best_d = d;
      best = k;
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
    if (e == 0 || e >= line.size() || line[e] != '=' || std::isalpha(static_cast<unsigned char>(line[0])) == 0)
      continue;
    const std::string_view word(line.data(), e);
    if (std::find(std::begin(kKeys), std::end(kKeys), word) != std::end(kKeys)) continue;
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
  for (const unknown_key& u : unknown_keys(parfile))
    if (u.suggestion == key)
      return " (line " + std::to_string(u.line) + ": " + u.word + " is not a key; did you mean " + u.suggestion + "?)";
  return {};
}

}  // namespace vornal::param_keys
