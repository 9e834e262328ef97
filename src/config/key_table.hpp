// The parameter keys in one table: a row per key with all that is said about it (its type,
// default, unit, meaning, allowed values, the modes it serves, whether the command line may
// set it) and where its value is kept.
//
// The rows stand in the order of the lookups: the iteration counts, then the keys of the four
// records in the order their readers look them up, so that the readers (records_io) walk the
// rows of their record; the broadcasts follow the same walk. The help, the documentation of
// the keys (docs/keys.md), the check of lines that name no key (param_keys) and the plain
// range checks of the set-up read their facts from here.
//
// A new key is one row of kKeys (key_table.cpp) at the place of its lookup, its line of the
// help's list (kHelpLines, beside it), the field it sets in params.hpp, a check() call in the
// set-up where it has a plain range, and its use; then docs/keys.md and the help kept for the
// tests are written anew (build/vornal --help-markdown, build/vornal --help).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "config/myparser.hpp"
#include "config/params.hpp"

namespace vornal::key_table {

// How a value is read and kept.
enum class kind : std::uint8_t {
  int8,        // 8-bit integer
  int32,       // 32-bit integer
  real,        // 32-bit float
  logical,     // T or F
  name,        // text of up to 100 characters (a file name), the rest of the line
  choice,      // one of the names in `choices`, kept as its position + 1; "n/a": 0
  int32_or_na  // an integer, or n/a (not given); given means: not n/a
};

// The reader that looks a key up: read_parfile, input_op, input_dm, input_sc or input_io.
enum class record : std::uint8_t { iterations, op, dm, sr, io };

// The run modes a key serves (FWI=0 and FWI=1).
enum modes : std::uint8_t { forward = 1, inversion = 2, both = 3 };

// Where one reader keeps what it reads; the records it does not read are null.
struct targets {
  op_param* op = nullptr;
  dm_param* dm = nullptr;
  sr_param* sr = nullptr;
  io_param* io = nullptr;
  std::int32_t* maxIter = nullptr;
  std::int32_t* extIter = nullptr;
};
using field_ref = std::variant<std::int8_t*, std::int32_t*, float*, bool*, std::string*>;

// A plain range of a key's value: one of `values`, or from `lo` up (above `lo` when lo_open),
// finite when `finite`. `rule` is the text of the stop on a value outside it; without one it
// is made from the range ("must be at least 1", "must be positive", "must be 0 or 1").
struct range {
  bool checked = false;
  double lo = 0.0;
  bool has_lo = false;
  bool lo_open = false;
  bool finite = false;
  std::span<const int> values = {};
  const char* rule = nullptr;
};

struct key {
  std::string_view name;
  kind type = kind::int32;
  record rec = record::op;
  std::string_view def = {};      // the default as printed; "none": no default (the field stays 0); "": a fallback's
  std::string_view unit = {};     // "" for counts, switches and names
  std::string_view meaning = {};  // in full
  std::string_view allowed = {};  // in words; "" when the range and the meaning say it all
  modes serves = both;
  bool command_line = false;          // key=value on the command line overrides the file
  bool everywhere = true;             // broadcast to every process (else kept on rank 0)
  std::string_view fallback_of = {};  // an old name: read only when that key left the field negative or n/a
  field_ref (*field)(const targets&) = nullptr;
  bool* (*given)(const targets&) = nullptr;   // set to whether the key stands in the file
  std::string_view value = {};                // the value in force without the key, when def is words ("all offsets")
  std::span<const char* const> choices = {};  // kind::choice
  range check = {};
};

// A line of the help's list: the keys it shows, comma-separated, and what it says of them.
struct help_line {
  std::string_view keys;
  std::string_view text;
};

std::span<const key> keys();
std::span<const help_line> help_lines();

// The row of `name`, or null.
const key* find(std::string_view name);

// The rows of record `r` looked up (the fallbacks in their place), then broadcast: the values
// in row order, then the given flags in row order. The file lookups and the command line run
// on rank 0; every process calls it alike.
void read(record r, const targets& t, const std::string& parfile, const myparser::args_t& args);

// Stops the run (every process alike) with "bad value for key K: V (rule)" when `value` of key
// `name` lies outside its plain range. A name without a range is a fault of the program
// (std::logic_error).
void check(std::string_view name, double value);

// The key's type, its modes, its range in words ("at least 1"), as the documentation says them.
std::string type_text(const key& k);
std::string modes_text(const key& k);
std::string range_text(const key& k);

}  // namespace vornal::key_table
