/*
 * Finds settings by key prefix in the parameter file or the argument list and turns their text
 * into typed values. Each typed reader joins a search (find_in_file or find_in_args) to a
 * converter, with value_field deciding what matches and convert handling defaults and bad values.
 * The file is opened and scanned afresh on every lookup, so nothing is kept between calls.
 * check_required_keys and check_command_line test only which keys are present or allowed and
 * convert no value.
 */
#include "config/myparser.hpp"

#include <cstdio>
#include <vector>

#include "config/free_format.hpp"
#include "config/key_table.hpp"
#include "config/mystring_mod.hpp"
#include "config/param_keys.hpp"
#include "core/fatal.hpp"
#include "core/mympi0.hpp"

namespace vornal::myparser {

namespace {

constexpr std::size_t kLineLen = 200;  // characters of a line or argument that count
constexpr int kMaxLines = 250;         // lines of the parameter file that are examined

// The value field of `record` for `key`: characters L+2 .. last non-blank, where L is the key
// length and character L+1 is a separator of any kind. Empty when the key does not match.
std::optional<std::string> value_field(std::string record, const std::string& key) {
  // After these two lines the record is exactly 200 characters, so the substr below cannot start
  // past its end even when the line is only the key: "nx" matches nx and gives an empty field.
  if (record.size() > kLineLen) record.resize(kLineLen);
  record.resize(kLineLen, ' ');
  // The match is case-sensitive and starts at the first character, so " nx=5" and "NX=5" do not
  // hold nx.
  if (key.size() > kLineLen || record.compare(0, key.size(), key) != 0) return std::nullopt;
  // A key of 199 or 200 characters leaves no column for a value; at 200, substr(201) would throw.
  if (key.size() + 1 >= kLineLen) return std::string();
  return mystring_mod::trim_right(std::string_view(record).substr(key.size() + 1));
}

// The value field of the first of the first 250 lines of the parameter file that holds key.
std::optional<std::string> find_in_file(const std::string& parfile, const std::string& key) {
  std::FILE* f = std::fopen(parfile.c_str(), "r");
  // An empty name (the argument par= with nothing after it) would leave the message nameless.
  if (!f) fatal("cannot open parameter file " + (parfile.empty() ? std::string("(the name is empty)") : parfile));
  std::optional<std::string> found;
  std::string line;
  for (int i = 1; i <= kMaxLines && free_format::read_line(f, line); ++i) {
    if (line.size() > free_format::kMaxLineLength) {
      std::fclose(f);
      fatal("parameter file " + parfile + ", line " + std::to_string(i) + ": longer than " +
            std::to_string(free_format::kMaxLineLength) + " characters; it is not a parameter file");
    }
    found = value_field(line, key);
    // An empty field is still a match: "nx=" ends the search, and a later "nx=100" is not seen.
    if (found) break;
  }
  // The error state has to be taken before fclose, after which the stream may not be used. Without
  // the check a failed read would look like the end of the file, and a key further down would
  // quietly get its default.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) fatal("cannot read parameter file " + parfile);
  return found;
}

// The value field of the first argument that holds key.
std::optional<std::string> find_in_args(const args_t& args, const std::string& key) {
  for (const std::string& a : args) {
    if (auto v = value_field(a, key)) return v;
  }
  return std::nullopt;
}

[[noreturn]] void bad_file_value(const std::string& parfile, const std::string& key, const std::string& field) {
  fatal("bad value for key " + key + " in parameter file " + parfile + ": " + mystring_mod::trim(field));
}

[[noreturn]] void bad_arg_value(const std::string& key, const std::string& field) {
  fatal("bad value for key " + key + " on the command line: " + mystring_mod::trim(field));
}

// Converts a found value field with `read` (one of the free-format readers), or applies the
// default when the key was not found. `bad` reports an unconvertible value.
template <class T, class Read, class Bad>
void convert(const std::optional<std::string>& field, T& value, const std::optional<T>& def, Read read, Bad bad) {
  // Only a missing key takes the default. A key with an empty field still goes to `read`, which
  // decides whether that is acceptable.
  if (!field) {
    if (def) value = *def;
    return;
  }
  // Reading into a temporary keeps a failed conversion out of the caller's variable. The `bad`
  // handlers passed in here do not return, so the assignment is reached only with a converted
  // value.
  T v{};
  if (!read(*field, v)) bad(*field);
  value = v;
}

template <class T, class Read>
void lookup_file(const std::string& parfile, const std::string& key, T& value, const std::optional<T>& def, Read read) {
  convert(find_in_file(parfile, key), value, def, read,
          [&](const std::string& field) { bad_file_value(parfile, key, field); });
}

template <class T, class Read>
void lookup_args(const args_t& args, const std::string& key, T& value, const std::optional<T>& def, Read read) {
  convert(find_in_args(args, key), value, def, read, [&](const std::string& field) { bad_arg_value(key, field); });
}

// Accepts every field, so text settings have no bad-value error. Blanks, commas and slashes inside
// the field are kept, which lets a path such as run/a.bin through whole; leading blanks stay too.
bool read_string(std::string_view field, std::string& v) {
  v = mystring_mod::name100(field);
  return true;
}

}  // namespace

void readparfileinteger1(const std::string& parfile, const std::string& key, std::int8_t& value,
                         std::optional<std::int8_t> def) {
  lookup_file(parfile, key, value, def, free_format::read_int8);
}

void readparfileinteger(const std::string& parfile, const std::string& key, std::int32_t& value,
                        std::optional<std::int32_t> def) {
  lookup_file(parfile, key, value, def, free_format::read_int32);
}

void readparfilereal(const std::string& parfile, const std::string& key, float& value, std::optional<float> def) {
  lookup_file(parfile, key, value, def, free_format::read_real);
}

void readparfilelogical(const std::string& parfile, const std::string& key, bool& value, std::optional<bool> def) {
  lookup_file(parfile, key, value, def, free_format::read_logical);
}

void readparfilestring(const std::string& parfile, const std::string& key, std::string& value,
                       std::optional<std::string> def) {
  lookup_file(parfile, key, value, def, read_string);
}

void readcmdinteger1(const args_t& args, const std::string& key, std::int8_t& value, std::optional<std::int8_t> def) {
  lookup_args(args, key, value, def, free_format::read_int8);
}

void readcmdinteger(const args_t& args, const std::string& key, std::int32_t& value, std::optional<std::int32_t> def) {
  lookup_args(args, key, value, def, free_format::read_int32);
}

void readcmdstring(const args_t& args, const std::string& key, std::string& value, std::optional<std::string> def) {
  lookup_args(args, key, value, def, read_string);
}

void read_parfile(const std::string& parfile, std::int32_t& maxIter, std::int32_t& extIter) {
  key_table::read(key_table::record::iterations, {.maxIter = &maxIter, .extIter = &extIter}, parfile, {});
}

// Tests presence only: "nx=" with nothing after it counts as held.
bool holds_key(const std::string& parfile, const std::string& key) { return find_in_file(parfile, key).has_value(); }

void check_required_keys(const std::string& parfile, std::int32_t ns, std::int32_t ng) {
  // In the order of the key table (docs/keys.md); a value written explicitly (ds=0) counts as given.
  std::vector<const char*> keys = {"nx", "nz", "dx", "nt", "dt", "f0", "ns"};
  // A step between sources matters only when there are at least two. Adding ds here, before ng,
  // also fixes which missing key is reported first.
  if (ns > 1) keys.push_back("ds");
  keys.push_back("ng");
  if (ng > 1) keys.push_back("dg");
  for (const char* key : keys)
    if (!holds_key(parfile, key))
      fatal(std::string("missing key ") + key + " in parameter file " + parfile + param_keys::misspelt_as(parfile, key));
}

// Compares the whole argument, so "--fit=1" is not a flag.
bool is_flag(const std::string& arg) {
  for (const command_flag& f : kCommandLineFlags)
    if (arg == f.flag) return true;
  return false;
}

bool has_flag(const args_t& args, const std::string& flag) {
  for (const std::string& a : args)
    if (a == flag) return true;
  return false;
}

bool wants_help(const args_t& args) {
  for (const command_flag& f : kCommandLineFlags)
    if (f.help && has_flag(args, f.flag)) return true;
  return false;
}

std::vector<command_key> command_keys() {
  std::vector<command_key> out = {kCommandLineKeys[0]};
  // command_key stores a bare pointer, so the name text must be null-terminated and outlive the
  // returned vector.
  for (const key_table::key& k : key_table::keys())
    if (k.command_line) out.push_back({k.name.data(), "the key of the parameter file"});
  // Starts at the second entry because par already stands at the front of the list.
  out.insert(out.end(), std::begin(kCommandLineKeys) + 1, std::end(kCommandLineKeys));
  return out;
}

void check_command_line(const args_t& args) {
  const std::vector<command_key> keys_known = command_keys();
  for (const std::string& a : args) {
    if (is_flag(a)) continue;
    bool known = false;
    for (const command_key& k : keys_known) {
      const std::string key = k.key;
      // The size test keeps a[key.size()] in range and comes first for that reason. This is
      // stricter than value_field, which takes any separator: "par:run1" would match there but is
      // refused here, while "par=" passes. A key tied to a flag counts only if that flag is given
      // too, before or after it.
      if (a.size() > key.size() && a.compare(0, key.size(), key) == 0 && a[key.size()] == '=' &&
          (k.with_flag == nullptr || has_flag(args, k.with_flag)))
        known = true;
    }
    if (known) continue;
    std::string keys, flags;
    // par is left out because the message already opens with par=FILE.
    for (const command_key& k : keys_known)
      if (std::string(k.key) != "par")
        keys += std::string(keys.empty() ? "" : ", ") + k.key + (k.with_flag ? std::string(" (with ") + k.with_flag + ")" : "");
    for (const command_flag& f : kCommandLineFlags) flags += std::string(flags.empty() ? "" : ", ") + f.flag;
    std::string hint;
    const std::size_t eq = a.find('=');
    // "abc=3" gets the hint "; set abc in the parameter file"; "abc" and "=3" have no name before
    // an equals sign and get none.
    if (eq != std::string::npos && eq > 0) hint = "; set " + a.substr(0, eq) + " in the parameter file";
    fatal_all("command-line argument " + a + " is not par=FILE, a key the command line may override (" + keys +
              ", written key=value) or a flag (" + flags + ")" + hint);
  }
}

}  // namespace vornal::myparser
