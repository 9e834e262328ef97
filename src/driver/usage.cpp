// The program's help: usage and every parameter key with its default and meaning (--help), one
// key in full (--help KEY), and the documentation of the keys, docs/keys.md (--help-markdown),
// all from the key table.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "config/free_format.hpp"
#include "config/key_table.hpp"
#include "config/param_keys.hpp"
#include "driver/run_state.hpp"

namespace vornal {

namespace {

namespace kt = key_table;

// Spelled once here because wants_help and print_usage must both recognise the same flag;
// myparser::wants_help is asked separately.
constexpr const char* kMarkdownFlag = "--help-markdown";

// Ends with a heading for the keys, so print_list must write the key lines straight after it. It
// goes out through fputs, where a percent sign needs no doubling.
const char* const kUsage =
    "vornal: two-dimensional acoustic full-waveform inversion with encoded supergathers\n\n"
    "usage: mpirun -np N vornal par=FILE [FWI=0|1] [TOW=n] [FREESURF=n] [PRECND=n] [nbundles=n]\n"
    "                                    [freq_encod_file=FILE]\n"
    "       mpirun -np N vornal --check par=FILE [...]   dry run: reads every input, makes every check of\n"
    "         set-up, prints the files read and written, each process's bundles and memory and the\n"
    "         number of propagations; writes nothing; exit status 0 when the run would start, 2 when\n"
    "         it would but the parameter file holds a line that names no key\n\n"
    "       mpirun -np N vornal --fit par=FILE [fit_model=FILE] [fit_sources=LIST] [overrides]\n"
    "         models the sources of LIST (default all; e.g. 1,5,12 or 3-8) alone in FILE (default the\n"
    "         run's last model), with the run's wavelet estimate for it when it estimates one (and its\n"
    "         strength estimate likewise), and writes <model>_mod<source>.bin, <model>_obs<source>.bin\n"
    "         (observed, as the misfit sees them) and <model>_res<source>.bin (observed - modelled)\n"
    "         beside the run's models, with the data error of every source, and the least-squares\n"
    "         wavelet of FILE against the recorded gathers, <model>_fit_wavelet.bin\n\n"
    "The parameter file holds one key=value per line, the key at column 1 (first match wins, the\n"
    "first 250 lines are read). The working directory needs log/. Keys and defaults:\n\n";

// The keys of a help line ("ns, s1, ds, zs").
std::vector<std::string> split_keys(std::string_view keys) {
  // The separator is exactly a comma and one blank: "ns, s1" gives "ns" and "s1", while a comma
  // without the blank would stay inside a name. At the last key find returns npos, so substr takes
  // the whole rest and the view is set empty, which ends the loop. Empty text gives an empty list.
  std::vector<std::string> out;
  while (!keys.empty()) {
    const std::size_t comma = keys.find(", ");
    out.emplace_back(keys.substr(0, comma));
    keys = comma == std::string_view::npos ? std::string_view() : keys.substr(comma + 2);
  }
  return out;
}

// Only whether the text reads as a real counts; the value is dropped. line_default uses it to tell
// a shared word from a shared number.
bool is_number(std::string_view text) {
  float v = 0.0f;
  return free_format::read_real(text, v);
}

// The defaults of a help line's keys, comma-separated; a text that all of them share (none,
// n/a, all offsets) once.
std::string line_default(const kt::help_line& line) {
  // The result of find is dereferenced without a test, so every name in a help line must be a key
  // of the table, and a line must name at least one key for defs.front() to exist.
  std::vector<std::string_view> defs;
  for (const std::string& name : split_keys(line.keys)) defs.push_back(kt::find(name)->def);
  bool same = true;
  for (std::string_view d : defs) same = same && d == defs.front();
  // Equal numbers are still written once per key, so that each can be matched to its name: two
  // keys with default 0 show "0, 0", two with n/a show a single "n/a".
  if (same && !is_number(defs.front())) return std::string(defs.front());
  std::string out;
  for (std::string_view d : defs) out += (out.empty() ? "" : ", ") + std::string(d);
  return out;
}

// The old name that stands in for `k`, or null.
const kt::key* fallback_for(const kt::key& k) {
  // The link is stored on the old key, in fallback_of, so finding it from the new key takes a scan
  // of the table. The first match wins; a second old name for the same key would not be shown.
  for (const kt::key& f : kt::keys())
    if (f.fallback_of == k.name) return &f;
  return nullptr;
}

// Every field of a row, labelled, in the order the help and the documentation show them.
std::vector<std::pair<std::string, std::string>> facts(const kt::key& k) {
  // An empty field would leave a label with nothing behind it, so it is shown as a dash.
  auto or_dash = [](std::string s) { return s.empty() ? std::string("-") : s; };
  std::string def(k.def);
  // A key that stands in for another shows a reference to that key in place of its own default.
  if (!k.fallback_of.empty()) def = "that of " + std::string(k.fallback_of);
  // Built from two sources: the range that the table can express and the free text of the row. The
  // semicolon appears only when both are there; with neither, or_dash below turns the empty text
  // into a dash.
  std::string allowed = kt::range_text(k);
  if (!allowed.empty()) allowed += " (checked at set-up)";
  if (!k.allowed.empty()) allowed += (allowed.empty() ? "" : "; ") + std::string(k.allowed);
  std::vector<std::pair<std::string, std::string>> out = {
      {"type", kt::type_text(k)},
      {"default", def},
      {"unit", or_dash(std::string(k.unit))},
      {"meaning", std::string(k.meaning)},
      {"allowed", or_dash(allowed)},
      {"modes", kt::modes_text(k)},
      {"command line", k.command_line ? "yes: " + std::string(k.name) + "=value overrides the file" : "no"},
  };
  // Added only for a key that has an old name. What counts as not given depends on the type: n/a
  // for a name, a negative value for the other kinds.
  if (const kt::key* f = fallback_for(k))
    out.push_back({"old name", std::string(f->name) + ", read when " + std::string(k.name) + " is missing or " +
                                   (k.type == kt::kind::name ? "n/a" : "negative")});
  return out;
}

// The column widths are minimums: a longer key list or default pushes the rest of its line to the
// right and is not cut. The views are copied into strings because printf needs a terminating null,
// which a view does not promise.
void print_list() {
  std::fputs(kUsage, stdout);
  for (const kt::help_line& l : kt::help_lines())
    std::printf("  %-27s %-17s %s\n", std::string(l.keys).c_str(), line_default(l).c_str(),
                std::string(l.text).c_str());
}

// The width of 14 fits the longest fixed label, "command line:" with 13 characters, and leaves one
// blank before its text.
void print_key(const kt::key& k) {
  std::printf("%s\n", std::string(k.name).c_str());
  for (const auto& [label, text] : facts(k)) std::printf("  %-14s%s\n", (label + ":").c_str(), text.c_str());
}

// Text for Markdown: the characters that would make a table column, a tag or emphasis escaped.
std::string md(std::string_view text) {
  // A backslash goes in front of each of the three characters, so "a|b" becomes "a\|b" and stays
  // in one table cell. Everything else passes unchanged, underscores and backquotes included.
  std::string out;
  for (char c : text) {
    if (c == '|' || c == '<' || c == '*') out += '\\';
    out += c;
  }
  return out;
}

// Turns "ns, s1" into two code spans with a comma between them. Markdown takes the content of a
// code span literally, so the names do not go through md.
std::string quoted_keys(std::string_view keys) {
  std::string out;
  for (const std::string& k : split_keys(keys)) out += (out.empty() ? "`" : ", `") + k + "`";
  return out;
}

// Walks the help lines twice, first for the table and then for one section per key. The
// introduction is itself the printf format, so a percent sign added to it must be doubled. It has
// to end with the table's header, because the rows must follow without a blank line.
void print_markdown() {
  std::printf(
      "# Parameter keys\n\n"
      "Every key of the parameter file, from the program's key table: `build/vornal --help` prints the list\n"
      "below, `build/vornal --help KEY` one key in full, and `build/vornal --help-markdown` this file (a test\n"
      "compares them). Missing keys take their defaults; a key whose default is \"none\" leaves its value 0,\n"
      "and those that every run needs stop the run when missing (\"missing key K in parameter file F\").\n"
      "\"n/a\" means a file is not given (an input absent, an output switched off). A key marked for the\n"
      "command line may also be given there as key=value, which wins over the file. A key that is the\n"
      "beginning of another key must stand above it in the file (CGreset above CGresetBlock). The values in\n"
      "force are appended to log/vornal.log at every start.\n\n"
      "| Key | Default | Meaning |\n|---|---|---|\n");
  for (const kt::help_line& l : kt::help_lines())
    std::printf("| %s | %s | %s |\n", quoted_keys(l.keys).c_str(), md(line_default(l)).c_str(), md(l.text).c_str());
  // The leading newline leaves a blank line, which ends the table before the heading.
  std::printf("\n## Each key\n");
  for (const kt::help_line& l : kt::help_lines())
    for (const std::string& name : split_keys(l.keys)) {
      // An old name gets its own section directly behind the key that replaces it. As in
      // line_default, the name must be in the table, since fallback_for takes the row by
      // reference.
      std::vector<const kt::key*> rows = {kt::find(name)};
      if (const kt::key* f = fallback_for(*rows.front())) rows.push_back(f);
      for (const kt::key* k : rows) {
        std::printf("\n### `%s`\n\n", std::string(k->name).c_str());
        for (const auto& [label, text] : facts(*k)) std::printf("- %s: %s\n", label.c_str(), md(text).c_str());
      }
    }
}

// The key asked about: the first argument after a help flag that is neither a flag nor key=value.
const std::string* key_asked(const myparser::args_t& args) {
  // Words before the help flag are passed over, and so are key=value arguments on either side of
  // it: "par=FILE --help nt" gives nt, "nt --help" gives null. Each flag is tested alone, as a
  // list of one, to find out whether it is the one that asks for help. The pointer returned points
  // into args and is valid only as long as args is.
  bool after_flag = false;
  for (const std::string& a : args) {
    if (myparser::is_flag(a)) {
      after_flag = after_flag || myparser::wants_help({a});
      continue;
    }
    if (after_flag && a.find('=') == std::string::npos) return &a;
  }
  return nullptr;
}

}  // namespace

// The program name is skipped, which needs argc to be at least 1. The Markdown flag is tested by
// itself so that it leads to print_usage like the other help flags.
bool wants_help(int argc, char** argv) {
  const myparser::args_t args(argv + 1, argv + argc);
  return myparser::wants_help(args) || myparser::has_flag(args, kMarkdownFlag);
}

// The Markdown flag is tested first and wins over a key named beside it; without a key the full
// list is printed. The status is 1 only when the name asked about is not a key, and 0 in every
// other case.
int print_usage(int argc, char** argv) {
  const myparser::args_t args(argv + 1, argv + argc);
  int status = 0;
  if (myparser::has_flag(args, kMarkdownFlag)) {
    print_markdown();
  } else if (const std::string* name = key_asked(args)) {
    if (const kt::key* k = kt::find(*name)) {
      print_key(*k);
    } else {
      // The suggestion may be empty, and then the question is left out of the line.
      const std::string guess = param_keys::suggest(*name);
      std::string line = "vornal --help: " + *name + " is not a key";
      if (!guess.empty()) line += " (did you mean " + guess + "?)";
      std::printf("%s\n", line.c_str());
      status = 1;
    }
  } else {
    print_list();
  }
  std::fflush(stdout);
  return status;
}

}  // namespace vornal
