// The check of the lines of the parameter file that look like a setting but name no key of the
// key table (key_table.hpp).
//
// The readers treat a line whose start spells no key as a remark, so a misspelt key
// (maxiter=10) silently leaves the default in force. unknown_key_lines finds such lines and
// says which key was probably meant.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vornal::param_keys {

// The key `word` most probably stands for: the key equal to it but for case, else the
// nearest key within a small edit distance (1 for words of up to 4 characters, else 2);
// empty when there is none.
std::string suggest(std::string_view word);

// A line of the parameter file that looks like a setting but names no key: among the lines
// the readers examine (the first 250), one of the form word=value, the word made of letters,
// digits and underscores and starting in column 1, that is not a key.
struct unknown_key {
  int line = 0;            // 1-based
  std::string word;        // maxiter
  std::string suggestion;  // maxIter, or empty (suggest)
};
// Every such line, in file order. An unreadable file gives none (the readers have stopped the
// run already).
std::vector<unknown_key> unknown_keys(const std::string& parfile);

// One warning line for each of them:
// "parameter file F, line N: maxiter is not a key (did you mean maxIter?)".
std::vector<std::string> unknown_key_lines(const std::string& parfile);

// For the message of a key that is missing: " (line N: vel_init_file is not a key; did you mean
// vel_ini_file?)" when a line names a word that suggest() takes for `key`, else "".
std::string misspelt_as(const std::string& parfile, std::string_view key);

}  // namespace vornal::param_keys
