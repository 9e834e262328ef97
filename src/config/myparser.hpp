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

}  // namespace vornal::myparser
