// Lookups of one key in the parameter file or among the program arguments.
//
// A parameter-file line holds key K when its first len(K) characters are K; the next
// character is a separator (skipped, whatever it is) and the value runs to the last non-blank
// character. Lines are cut at 200 characters, only the first 250 lines are examined, and the
// first line that holds K wins. Numbers and logicals are read free-format (the value ends at
// a blank, comma or slash). A key that is not found leaves the default, or the variable
// untouched when no default is given. Program arguments follow the same rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vornal::myparser {

using args_t = std::vector<std::string>;  // the program arguments, without the program name

void readparfileinteger1(const std::string& parfile, const std::string& key, std::int8_t& value,
                         std::optional<std::int8_t> def = {});
void readparfileinteger(const std::string& parfile, const std::string& key, std::int32_t& value,
                        std::optional<std::int32_t> def = {});
void readparfilereal(const std::string& parfile, const std::string& key, float& value, std::optional<float> def = {});
void readparfilelogical(const std::string& parfile, const std::string& key, bool& value, std::optional<bool> def = {});
void readparfilestring(const std::string& parfile, const std::string& key, std::string& value,
                       std::optional<std::string> def = {});

void readcmdinteger1(const args_t& args, const std::string& key, std::int8_t& value, std::optional<std::int8_t> def = {});
void readcmdinteger(const args_t& args, const std::string& key, std::int32_t& value, std::optional<std::int32_t> def = {});
void readcmdstring(const args_t& args, const std::string& key, std::string& value, std::optional<std::string> def = {});

// maxIter (default 20) and extIter (default 0), read on rank 0 and broadcast.
void read_parfile(const std::string& parfile, std::int32_t& maxIter, std::int32_t& extIter);

// True when a line of the parameter file holds `key` (the lookup rules above).
bool holds_key(const std::string& parfile, const std::string& key);
// The keys without a default that every run uses (nx, nz, dx, nt, dt, f0, ns, ng; ds when
// ns > 1, dg when ng > 1): the first one missing stops the run with "missing key K in
// parameter file F". Rank 0, where the file is read.
void check_required_keys(const std::string& parfile, std::int32_t ns, std::int32_t ng);

// The command line: the keys it may set, written key=value, and the flags. The keys of the
// parameter file that it may override are those the key table marks (command_line); the others
// and the flags are one line each here. The readers look the keys up, and check_command_line
// lets through exactly these.
struct command_key {
  const char* key;
  const char* sets;
  const char* with_flag = nullptr;  // taken only together with this flag
};
// par first; the keys of the parameter file follow it in command_keys().
inline constexpr command_key kCommandLineKeys[] = {
    {"par", "the parameter file (default parfile)"},
    {"fit_model", "the model whose fit is looked at (default: the run's last model)", "--fit"},
    {"fit_sources", "the sources whose fit is looked at: all, or a list such as 1,5,12 or 3-8", "--fit"},
};
// par, the keys of the parameter file the command line may override (in the key table's
// order), then the keys of the flags.
std::vector<command_key> command_keys();
struct command_flag {
  const char* flag;
  const char* does;
  bool help;  // asks for the usage text
};
inline constexpr command_flag kCommandLineFlags[] = {
    {"--help", "the usage and every key with its default", true},
    {"-h", "the same as --help", true},
    {"help", "the same as --help", true},
    {"--check", "a dry run: the set-up and its checks, no propagation", false},
    {"--fit", "a look at the fit of the data", false},
};

bool is_flag(const std::string& arg);
bool has_flag(const args_t& args, const std::string& flag);
bool wants_help(const args_t& args);  // one of the help flags was given
// Stops the run on an argument that is neither a flag nor key=value for a key of the table,
// naming it and listing the keys the command line may set. Every process checks its own
// (identical) arguments alike.
void check_command_line(const args_t& args);

}  // namespace vornal::myparser
