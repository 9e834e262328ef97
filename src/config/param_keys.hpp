// The keys of the parameter file, in one table, and the check of the lines that look like a
// setting but name no key.
//
// The readers treat a line whose start spells no key as a remark, so a misspelt key
// (maxiter=10) silently leaves the default in force. unknown_key_lines finds such lines and
// says which key was probably meant.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vornal::param_keys {

// Every key that the readers look up in the parameter file.
std::span<const std::string_view> known_keys();

// The key `word` most probably stands for: the key equal to it but for case, else the
// nearest key within a small edit distance (1 for words of up to 4 characters, else 2);
// empty when there is none.
std::string suggest(std::string_view word);

// One warning line for each of the lines the readers examine (the first 250) that has the
// form word=value, the word made of letters, digits and underscores and starting in
// column 1, and whose word is not a key:
// "parameter file F, line N: maxiter is not a key (did you mean maxIter?)".
// An unreadable file gives no lines (the readers have stopped the run already).
std::vector<std::string> unknown_key_lines(const std::string& parfile);

}  // namespace vornal::param_keys
