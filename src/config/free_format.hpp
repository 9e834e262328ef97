// Free-format reading of one value from a text field, as the parameter file, the command line
// and the one-value-per-line text files use it: leading blanks are skipped, the value ends at
// the first blank, comma or slash (tabs and carriage returns count as blanks), and whatever
// follows is ignored.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace vornal::free_format {

// The longest line a text file of the program may hold. No parameter or profile line comes
// near it; a longer one means that the file is not a text file of ours (par=/dev/zero, a
// binary model named by mistake).
inline constexpr std::size_t kMaxLineLength = 65536;

// The next line of a text file without its end (LF, or CR LF as written on some systems);
// false at the end of the file. A last line without a line end still counts. At most
// kMaxLineLength + 1 characters are taken: a longer line comes back that long, the rest of it
// unread, and the caller stops on it.
bool read_line(std::FILE* f, std::string& line);

// The value's text: from the first non-blank up to the first separator (may be empty).
std::string_view first_item(std::string_view field);

// Each returns false when the field holds no value or one that does not convert.
bool read_int(std::string_view field, std::int64_t& v);  // [+-]digits
bool read_int32(std::string_view field, std::int32_t& v);
bool read_int8(std::string_view field, std::int8_t& v);  // -128..127
// Integer, fixed or exponent notation (exponent letter E, e, D or d), finite in single precision.
bool read_real(std::string_view field, float& v);
// T/t or F/f, optionally after a '.': T, .TRUE., false, .f.
bool read_logical(std::string_view field, bool& v);

}  // namespace vornal::free_format
