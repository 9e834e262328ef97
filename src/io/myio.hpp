// Model files, gather and wavelet file names and records, per-iteration results.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "config/params.hpp"
#include "core/array.hpp"

namespace vornal::myio {

// Reads (read = true) or writes a model-shaped array on rank 0; XFAST true: rows of x
// (memory image), false: columns of z. Other ranks return at once.
void io_model(Array2& a, const std::string& fname, bool XFAST, bool read);

// Gather names: prefix + tag + decimal index + suffix, cut at 100 characters.
std::string gather_name(const std::string& prefix, const std::string& tag, int index, const std::string& suffix);
std::string wavelet_name(const std::string& csgout_file);  // csgout_file + "_SrcWvlt.bin"

// Writes `bytes` bytes as the whole file `fname`, never leaving it torn: they go to
// temporary_name(fname) in the same directory, which is renamed over `fname` only once
// written, flushed and closed without error. Any failure removes the temporary file, keeps
// an earlier file of that name as it was, and stops the run naming the file; a temporary file
// that cannot be created stops with the line `open_failure` and the system's reason.
void write_file_atomically(const std::string& fname, const void* data, std::size_t bytes,
                           const std::string& open_failure);
std::string temporary_name(const std::string& fname);

// One record: the whole file. write_record replaces the file (write_file_atomically).
// read_record fails with "  read error read_binfile_r2" (plus a line naming the file) when it
// cannot open the file, and with a line naming file, expected and found bytes when it is
// shorter than n floats.
void write_record(const std::string& fname, const float* data, std::size_t n);
// A value that is not finite stops the run naming the file and where it stands: trace and
// `unit` ("sample", or "value" for spectra) when the trace length `rows` is given.
void read_record(const std::string& fname, float* data, std::size_t n, std::size_t rows = 0,
                 const char* unit = "sample");

// Reads up to n floats from f in blocks, each checked for non-finite values while it is in
// cache; returns the count read, and in `bad` the index of the first non-finite value (n when
// there is none).
std::size_t read_floats_checked(std::FILE* f, float* data, std::size_t n, std::size_t& bad);
// The text of a float value for a message ("nan", "inf", "-inf", 1.5).
std::string value_text(float v);
// Rows 1, 1+k, 1+2k, ... of columns 1..ntr of a gather, as one record.
void write_gather_subsampled(const std::string& fname, const Array2& g, int nrows, int ntr, int k);

// Appends one float32 value to a history file (at byte 4*(size div 4)).
void append_history(const std::string& fname, float value);

// sqrt(sum (v - vt)^2) over rows zfrom..v.zhi(): per-row sums in double added in row order, so
// the result does not depend on the thread count. Rank 0; 0 elsewhere.
double vel_err(const Array2& v, const Array2& vt, int zfrom);

// The per-iteration results of rank 0 and the report line.
void save_stuff(float& slot, float f, Array2& vel, int iter, const io_param& io, const entire_param& ep,
                const Array2& vel_true, Array2* grad);

}  // namespace vornal::myio
