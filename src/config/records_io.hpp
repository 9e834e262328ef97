// Filling the parameter records from the parameter file (rank 0, then broadcast field by
// field) and reporting them to the run log.
#pragma once

#include <string>

#include "config/myparser.hpp"
#include "config/params.hpp"

namespace vornal {

void input_op(op_param& op, const std::string& parfile, const myparser::args_t& args);
void input_dm(dm_param& dm, const std::string& parfile);
void input_sc(sr_param& sr, const std::string& parfile, const myparser::args_t& args);
void input_io(io_param& io, const std::string& parfile, const myparser::args_t& args);

// Reports appended to `file` (standard output when empty, "n/a" or "N/A"). op, dm and sr are
// written by the last rank, io by rank 0; each ends with a barrier.
void dump_op(const op_param& op, const std::string& file);
void dump_dm(const dm_param& dm, const std::string& file);
void dump_sr(const sr_param& sr, const std::string& file);
void dump_io(const io_param& io, const std::string& file);

// Report line helpers shared by the layout report: each appends one line to `file` (or writes
// it to standard output), opening, flushing and closing the file every time.
void write_tex_char(const std::string& file, const std::string& text);  // " " + trimmed text
void write_int_line(const std::string& file, const int* v, int n, int width);

// Stops with the line of a failed append when `file` could not be appended to (a missing or
// unwritable directory, a directory or read-only file of that name); writes nothing.
void check_report_file(const std::string& file);

}  // namespace vornal
