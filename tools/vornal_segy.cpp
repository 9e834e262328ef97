// vornal_segy: SEG-Y conversion of vornal's raw gather and model files.
//
//   vornal_segy gather2segy  PAR GATHER.bin OUT.sgy [--source N] [--first-receiver J] [--dt-subsample K]
//   vornal_segy model2segy   PAR MODEL.bin OUT.sgy
//   vornal_segy segy2gathers PAR IN.sgy OUTPREFIX [--ext EXT] [--origin X] [--snap TOL]
//   vornal_segy dump         IN.sgy [--traces N]
//
// PAR is the run's parameter file, read by the program's own reader with the program's
// defaults; FREESURF=N and TOW=N after the other arguments override the file as they do on the
// program's command line. Geometry as the program sees it: grid column c and row r stand at
// x = (c-1)*dx and depth (r-1)*dx; source N at column s1+(N-1)*ds, row zs; receiver j at column
// g1+(j-1)*dg, row zg; with FREESURF >= 2 the model gains FREESURF rows on top and zs, zg move
// down with it.
//
// Written files are big-endian SEG-Y revision 1 with IEEE float samples (format code 5), a
// textual header (EBCDIC) that says what the file holds, a binary header and one 240-byte header
// per trace. Coordinates are integers with the scalar of bytes 71-72 (negative: divisor) chosen
// so that x = (c-1)*dx is exact; depths use the same scalar in bytes 69-70.
//
// segy2gathers reads shot gathers in any trace order, any number of shots in one file, and
// writes the per-source files the inversion reads with TOW = 0: OUTPREFIX + N + EXT, nt samples
// for each of the ng receivers in receiver order. The shot of a trace is found from its source x
// (bytes 73-76), its receiver from the group x (bytes 81-84); missing receivers are zero-filled.
// Survey coordinates are brought onto the grid by an origin (subtracted from every x) and a
// snapping tolerance (a trace within it of a position is taken as standing there; the count of
// such traces and the largest distance are reported). Nothing is resampled, shifted or
// interpolated: another sample interval or count, or a trace not at a source or receiver
// position of the parameters, stops with one line naming it.
#include <segyio/segy.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "acquisition/layout.hpp"
#include "config/myparser.hpp"
#include "config/mystring_mod.hpp"
#include "config/params.hpp"
#include "config/records_io.hpp"
#include "config/setup.hpp"
#include "core/fatal.hpp"
#include "io/myio.hpp"

namespace {

using vornal::fatal;

constexpr int kTextLines = 40;          // lines of the textual header
constexpr int kTextColumns = 80;        // characters per line
constexpr long kTrace0 = 3600;          // first trace header of a written file (no extended headers)
constexpr std::int32_t kMax16 = 65535;  // largest value of an unsigned two-byte header field
constexpr int kName = 100;              // length of the program's file-name fields

[[noreturn]] void usage(int code) {
  std::fprintf(code ? stderr : stdout,
               "usage: vornal_segy gather2segy  PAR GATHER.bin OUT.sgy [--source N] [--first-receiver J]"
               " [--dt-subsample K]\n"
               "       vornal_segy model2segy   PAR MODEL.bin OUT.sgy\n"
               "       vornal_segy segy2gathers PAR IN.sgy OUTPREFIX [--ext EXT] [--origin X] [--snap TOL]\n"
               "       vornal_segy dump         IN.sgy [--traces N]\n"
               "  PAR: the run's parameter file; FREESURF=N and TOW=N after it override it as on the program's"
               " command line\n"
               "  --source N          source number of the gather (default: the digits ending GATHER's name)\n"
               "  --first-receiver J  receiver number of the first trace of a part of the receivers (default: all\n"
               "                      ng receivers with TOW = 0, the source's receiver window otherwise)\n"
               "  --dt-subsample K    gather holds every K-th sample, ceil(nt/K) per trace (default FWD_sbsmp)\n"
               "  --ext EXT           extension of the written gathers (default csgfile_ext of PAR)\n"
               "  --origin X          subtracted from every source and group x read (survey coordinates)\n"
               "  --snap TOL          a trace within TOL of a source or receiver position is taken as there\n"
               "  --traces N          trace headers printed by dump (default all)\n");
  std::exit(code);
}

std::string num(double v, int digits = 10) {
  std::ostringstream s;
  s.precision(digits);
  s << v;
  return s.str();
}
std::string num(float v) { return num(v, 7); }  // a parameter as the file gave it

// ---------------------------------------------------------------------------------------------
// Command line: positional arguments, --options with a value, and the program's overrides.

struct cli {
  std::vector<std::string> pos;
  std::map<std::string, std::string> opt;
  vornal::myparser::args_t overrides;  // "FREESURF=N", "TOW=N", read by the parameter input
};

cli parse(int argc, char** argv, int first, const std::vector<std::string>& known) {
  cli c;
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-h" || a == "--help") usage(0);
    if (a.rfind("--", 0) == 0) {
      std::string key = a, val;
      if (const auto eq = a.find('='); eq != std::string::npos) {
        key = a.substr(0, eq);
        val = a.substr(eq + 1);
      } else {
        if (i + 1 >= argc) fatal("option " + key + " needs a value");
        val = argv[++i];
      }
      if (std::find(known.begin(), known.end(), key) == known.end()) fatal("unknown option " + key);
      c.opt[key] = val;
    } else if (a.rfind("FREESURF=", 0) == 0 || a.rfind("TOW=", 0) == 0) {
      c.overrides.push_back(a);
    } else {
      c.pos.push_back(a);
    }
  }
  return c;
}

long long to_integer(const std::string& what, const std::string& s) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0' || errno == ERANGE || v < std::numeric_limits<std::int32_t>::min() ||
      v > std::numeric_limits<std::int32_t>::max())
    fatal(what + " needs an integer, got '" + s + "'");
  return v;
}

int int_option(const cli& c, const std::string& key, int def) {
  const auto it = c.opt.find(key);
  return it == c.opt.end() ? def : static_cast<int>(to_integer(key, it->second));
}

// ---------------------------------------------------------------------------------------------
// Parameters and geometry.

struct geometry {
  std::string parfile;
  vornal::entire_param ep;  // as read by the program; nz, zs, zg raised for FREESURF >= 2
};

geometry read_geometry(const std::string& parfile, const vornal::myparser::args_t& overrides) {
  geometry g;
  g.parfile = parfile;
  if (!std::filesystem::is_regular_file(parfile)) fatal("cannot open parameter file " + parfile);
  vornal::input_op(g.ep.op, parfile, overrides);
  vornal::input_dm(g.ep.dm, parfile);
  vornal::input_sc(g.ep.sr, parfile, overrides);
  vornal::input_io(g.ep.io, parfile, overrides);
  // The added free-surface rows, as the derived set-up of a run puts them.
  if (g.ep.op.FREESURF >= 2) {
    g.ep.dm.nz += g.ep.op.FREESURF;
    g.ep.sr.zs += g.ep.op.FREESURF;
    g.ep.sr.zg += g.ep.op.FREESURF;
  }
  return g;
}

void require_positive(const geometry& g, const char* key, double v) {
  if (!(v > 0)) fatal("parameter file " + g.parfile + ": " + key + " = " + num(v) + " (missing, or not positive)");
}

// Columns of a line of n points from column c1 in steps of dc.
struct line_of_points {
  int c1, dc, n;
  int column(int k) const { return c1 + (k - 1) * dc; }  // k = 1..n
};

line_of_points sources(const geometry& g) { return {g.ep.sr.s1, g.ep.sr.ds, g.ep.sr.ns}; }
line_of_points receivers(const geometry& g) { return {g.ep.sr.g1, g.ep.sr.dg, g.ep.sr.ng}; }

double position(const geometry& g, int index) { return (index - 1) * static_cast<double>(g.ep.dm.dx); }

// Integer coordinates: stored = round(value * per_unit), header scalar -per_unit (or 1).
struct coord_scale {
  double per_unit = 1;
  std::int32_t scalar() const { return per_unit > 1 ? -static_cast<std::int32_t>(per_unit) : 1; }
  std::int32_t stored(double v) const { return static_cast<std::int32_t>(std::llround(v * per_unit)); }
};

// The coarsest scale at which multiples of dx are whole numbers (thousandths of the unit when
// none is), and at which the largest magnitude still fits 32 bits.
coord_scale pick_scale(double dx, double largest) {
  coord_scale s;
  s.per_unit = 1000;
  for (double p = 1; p <= 10000; p *= 10) {
    const double v = dx * p;
    if (std::fabs(v - std::round(v)) <= 1e-6 * std::max(1.0, std::fabs(v))) {
      s.per_unit = p;
      break;
    }
  }
  while (s.per_unit > 1 && largest * s.per_unit >= 2147483647.0) s.per_unit /= 10;
  if (largest * s.per_unit >= 2147483647.0) fatal("coordinate " + num(largest) + " does not fit a SEG-Y header");
  return s;
}

// ---------------------------------------------------------------------------------------------
// Raw float files.

std::uintmax_t file_bytes(const std::string& fname, const char* what) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(fname, ec)) fatal("cannot open " + std::string(what) + " " + fname);
  const auto n = std::filesystem::file_size(fname, ec);
  if (ec) fatal("cannot open " + std::string(what) + " " + fname + ": " + ec.message());
  return n;
}

std::vector<float> read_floats(const std::string& fname, std::size_t n) {
  std::vector<float> v(n);
  std::FILE* f = std::fopen(fname.c_str(), "rb");
  if (!f) fatal("cannot open " + fname + ": " + std::strerror(errno));
  const std::size_t got = n ? std::fread(v.data(), sizeof(float), n, f) : 0;
  std::fclose(f);
  if (got != n) fatal("read error on " + fname);
  return v;
}

// ---------------------------------------------------------------------------------------------
// SEG-Y files through segyio.

struct segy_handle {
  segy_file* f = nullptr;
  std::string name;
  segy_handle(const std::string& fname, const char* mode) : f(segy_open(fname.c_str(), mode)), name(fname) {}
  ~segy_handle() {
    if (f) segy_close(f);
  }
  segy_handle(const segy_handle&) = delete;
  segy_handle& operator=(const segy_handle&) = delete;
  void close() {
    const int rc = f ? segy_close(f) : SEGY_OK;
    f = nullptr;
    if (rc != SEGY_OK) fatal("write error on " + name);
  }
};

void set_field(char* header, int field, long long v) {
  if (segy_set_field(header, field, static_cast<std::int32_t>(v)) != SEGY_OK)
    fatal("internal: trace header field " + std::to_string(field));
}
void set_bfield(char* header, int field, long long v) {
  if (segy_set_bfield(header, field, static_cast<std::int32_t>(v)) != SEGY_OK)
    fatal("internal: binary header field " + std::to_string(field));
}
std::int32_t get_field(const char* header, int field) {
  std::int32_t v = 0;
  segy_get_field(header, field, &v);
  return v;
}
std::int32_t get_bfield(const char* header, int field) {
  std::int32_t v = 0;
  segy_get_bfield(header, field, &v);
  return v;
}
// Sample counts and intervals are unsigned two-byte fields; segyio hands them out signed.
std::int32_t unsigned16(std::int32_t v) { return v & 0xFFFF; }

// A textual header of 40 lines "Cnn text", blank-padded to 80 columns; the last two lines are
// the revision-1 markers.
std::string text_header(const std::vector<std::string>& lines) {
  std::string t(kTextLines * kTextColumns, ' ');
  auto put = [&t](int n, const std::string& s) {
    char tag[8];
    std::snprintf(tag, sizeof tag, "C%2d ", n);
    std::string line = tag + s;
    for (char& ch : line)
      if (static_cast<unsigned char>(ch) < 32 || static_cast<unsigned char>(ch) > 126) ch = '?';
    line.resize(std::min<std::size_t>(line.size(), kTextColumns));
    t.replace(static_cast<std::size_t>(n - 1) * kTextColumns, line.size(), line);
  };
  for (int i = 0; i < static_cast<int>(lines.size()) && i < kTextLines - 2; ++i) put(i + 1, lines[i]);
  put(kTextLines - 1, "SEG Y REV1");
  put(kTextLines, "END TEXTUAL HEADER");
  return t;
}

// Writes a SEG-Y file of equal-length IEEE float traces; header(i, h) fills trace i's header
// (0-based) after the sample count and interval are set.
template <class Header>
void write_segy(const std::string& fname, const std::vector<std::string>& text, std::int32_t interval, int samples,
                int ntraces, int sorting, const std::vector<float>& data, Header header) {
  if (samples > kMax16) fatal(std::to_string(samples) + " samples per trace do not fit a SEG-Y header (at most 65535)");
  segy_handle out(fname, "w+b");
  if (!out.f) fatal("cannot create SEG-Y file " + fname + ": " + std::strerror(errno));
  const std::string th = text_header(text);
  std::vector<char> tbuf(th.begin(), th.end());
  tbuf.push_back('\0');
  char bin[SEGY_BINARY_HEADER_SIZE] = {};
  set_bfield(bin, SEGY_BIN_JOB_ID, 1);
  set_bfield(bin, SEGY_BIN_LINE_NUMBER, 1);
  set_bfield(bin, SEGY_BIN_TRACES, ntraces <= 32767 ? ntraces : 0);
  set_bfield(bin, SEGY_BIN_INTERVAL, interval);
  set_bfield(bin, SEGY_BIN_SAMPLES, samples);
  set_bfield(bin, SEGY_BIN_FORMAT, SEGY_IEEE_FLOAT_4_BYTE);
  set_bfield(bin, SEGY_BIN_SORTING_CODE, sorting);
  set_bfield(bin, SEGY_BIN_SEGY_REVISION, 0x0100);
  set_bfield(bin, SEGY_BIN_TRACE_FLAG, 1);
  set_bfield(bin, SEGY_BIN_EXT_HEADERS, 0);
  const int bsize = segy_trsize(SEGY_IEEE_FLOAT_4_BYTE, samples);
  bool ok = segy_write_textheader(out.f, 0, tbuf.data()) == SEGY_OK && segy_write_binheader(out.f, bin) == SEGY_OK;
  std::vector<float> trace(static_cast<std::size_t>(samples));
  for (int i = 0; ok && i < ntraces; ++i) {
    char h[SEGY_TRACE_HEADER_SIZE] = {};
    set_field(h, SEGY_TR_SEQ_LINE, i + 1);
    set_field(h, SEGY_TR_SEQ_FILE, i + 1);
    set_field(h, SEGY_TR_TRACE_ID, 1);
    set_field(h, SEGY_TR_COORD_UNITS, 1);
    set_field(h, SEGY_TR_SAMPLE_COUNT, samples);
    set_field(h, SEGY_TR_SAMPLE_INTER, interval);
    header(i, h);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(i) * samples, samples, trace.begin());
    segy_from_native(SEGY_IEEE_FLOAT_4_BYTE, samples, trace.data());
    ok = segy_write_traceheader(out.f, i, h, kTrace0, bsize) == SEGY_OK &&
         segy_writetrace(out.f, i, trace.data(), kTrace0, bsize) == SEGY_OK;
  }
  if (!ok) fatal("write error on " + fname);
  out.close();
}

// A SEG-Y file open for reading, with what its binary header says.
struct segy_input {
  segy_handle h;
  int format = 0, samples = 0, interval = 0, ntraces = 0, bsize = 0, revision = 0, ext_headers = 0;
  long trace0 = 0;
  char bin[SEGY_BINARY_HEADER_SIZE] = {};

  explicit segy_input(const std::string& fname) : h(fname, "rb") {
    if (!h.f) fatal("cannot open SEG-Y file " + fname + ": " + std::strerror(errno));
    if (segy_binheader(h.f, bin) != SEGY_OK) fatal(fname + " is too short for a SEG-Y file (no binary header)");
    format = get_bfield(bin, SEGY_BIN_FORMAT);
    const int swapped = ((format & 0xFF) << 8) | ((format >> 8) & 0xFF);
    if ((format < 1 || format > 16) && swapped >= 1 && swapped <= 16)
      fatal(fname + ": the binary header is little-endian; only big-endian SEG-Y is read");
    if (format != SEGY_IBM_FLOAT_4_BYTE && format != SEGY_SIGNED_INTEGER_4_BYTE && format != SEGY_SIGNED_SHORT_2_BYTE &&
        format != SEGY_IEEE_FLOAT_4_BYTE && format != SEGY_SIGNED_CHAR_1_BYTE)
      fatal(fname + ": sample format code " + std::to_string(format) +
            " (bytes 3225-3226) is not one of 1 (IBM float), 2, 3, 8 (integers), 5 (IEEE float)");
    // Tells segyio the sample width, so that traces of 1- and 2-byte samples are read whole.
    if (segy_set_format(h.f, format) != SEGY_OK) fatal(fname + ": sample format code " + std::to_string(format));
    revision = unsigned16(get_bfield(bin, SEGY_BIN_SEGY_REVISION));
    ext_headers = get_bfield(bin, SEGY_BIN_EXT_HEADERS);
    if (ext_headers < 0) fatal(fname + ": a variable number of extended textual headers is not supported");
    trace0 = segy_trace0(bin);
    samples = unsigned16(get_bfield(bin, SEGY_BIN_SAMPLES));
    interval = unsigned16(get_bfield(bin, SEGY_BIN_INTERVAL));
    char first[SEGY_TRACE_HEADER_SIZE] = {};
    const bool has_trace = segy_traceheader(h.f, 0, first, trace0, 0) == SEGY_OK;
    // A zero in the binary header is taken from the first trace header.
    if (samples == 0 && has_trace) samples = unsigned16(get_field(first, SEGY_TR_SAMPLE_COUNT));
    if (interval == 0 && has_trace) interval = unsigned16(get_field(first, SEGY_TR_SAMPLE_INTER));
    if (samples < 1) fatal(fname + ": no sample count in the binary header (bytes 3221-3222) or the first trace");
    bsize = segy_trsize(format, samples);
    if (segy_traces(h.f, &ntraces, trace0, bsize) != SEGY_OK)
      fatal(fname + ": the file after its headers is not a whole number of traces of " + std::to_string(samples) +
            " samples");
    if (ntraces < 1) fatal(fname + " holds no traces");
  }

  void header(int i, char* th) {
    if (segy_traceheader(h.f, i, th, trace0, bsize) != SEGY_OK) fatal("read error on " + h.name);
  }

  // Trace i as native floats.
  void trace(int i, float* out) {
    std::vector<unsigned char> raw(static_cast<std::size_t>(bsize));
    if (segy_readtrace(h.f, i, raw.data(), trace0, bsize) != SEGY_OK) fatal("read error on " + h.name);
    const unsigned char* p = raw.data();
    switch (format) {
      case SEGY_IBM_FLOAT_4_BYTE:
      case SEGY_IEEE_FLOAT_4_BYTE:
        segy_to_native(format, samples, raw.data());
        std::memcpy(out, raw.data(), sizeof(float) * static_cast<std::size_t>(samples));
        break;
      case SEGY_SIGNED_INTEGER_4_BYTE:
        for (int k = 0; k < samples; ++k, p += 4)
          out[k] = static_cast<float>(static_cast<std::int32_t>(std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 |
                                                                std::uint32_t(p[2]) << 8 | std::uint32_t(p[3])));
        break;
      case SEGY_SIGNED_SHORT_2_BYTE:
        for (int k = 0; k < samples; ++k, p += 2)
          out[k] = static_cast<float>(static_cast<std::int16_t>(std::uint16_t(p[0] << 8 | p[1])));
        break;
      default:  // one-byte integers
        for (int k = 0; k < samples; ++k) out[k] = static_cast<float>(static_cast<std::int8_t>(p[k]));
    }
  }
};

// A coordinate of a trace header in length units, and the resolution its scalar gives.
double scaled(std::int32_t raw, std::int32_t scalar) {
  if (scalar > 0) return static_cast<double>(raw) * scalar;
  if (scalar < 0) return static_cast<double>(raw) / -static_cast<double>(scalar);
  return raw;
}
double quantum(std::int32_t scalar) {
  return scalar > 0 ? scalar : scalar < 0 ? 1.0 / -static_cast<double>(scalar) : 1;
}

// ---------------------------------------------------------------------------------------------
// gather2segy

// Sample interval in microseconds of a step of `seconds`.
std::int32_t microseconds(double seconds, const char* what) {
  const double us = seconds * 1e6;
  const long long r = std::llround(us);
  if (r < 1 || r > kMax16)
    fatal(std::string(what) + " " + num(seconds) + " s is outside the SEG-Y sample interval range (1..65535 us)");
  if (std::fabs(us - r) > 1e-4 * us)
    std::fprintf(stderr, "vornal_segy: warning: %s %s s is not a whole number of microseconds; written as %lld us\n",
                 what, num(seconds).c_str(), r);
  return static_cast<std::int32_t>(r);
}

// The number that ends a file's stem (csg7.bin, csgM12.bin), or -1.
int trailing_number(const std::string& fname) {
  const std::string stem = std::filesystem::path(fname).stem().string();
  std::size_t b = stem.size();
  while (b > 0 && std::isdigit(static_cast<unsigned char>(stem[b - 1]))) --b;
  if (b == stem.size() || stem.size() - b > 9) return -1;
  return std::stoi(stem.substr(b));
}

int gather2segy(const cli& c) {
  if (c.pos.size() != 3) fatal("gather2segy needs PAR GATHER.bin OUT.sgy");
  const geometry g = read_geometry(c.pos[0], c.overrides);
  const std::string& in = c.pos[1];
  const std::string& out = c.pos[2];
  const auto& dm = g.ep.dm;
  const auto& sr = g.ep.sr;
  require_positive(g, "nt", dm.nt);
  require_positive(g, "dt", dm.dt);
  require_positive(g, "dx", dm.dx);
  require_positive(g, "ns", sr.ns);
  require_positive(g, "ng", sr.ng);

  const int k = int_option(c, "--dt-subsample", g.ep.op.FWD_sbsmp);
  if (k < 1) fatal("time subsampling " + std::to_string(k) + " (--dt-subsample or FWD_sbsmp) must be at least 1");
  const int samples = (dm.nt + k - 1) / k;
  const std::uintmax_t bytes = file_bytes(in, "gather file");
  const std::uintmax_t tbytes = 4ull * static_cast<std::uintmax_t>(samples);
  const std::string samples_text =
      std::to_string(samples) + " samples (nt = " + std::to_string(dm.nt) + ", subsampling " + std::to_string(k) + ")";
  if (bytes == 0 || bytes % tbytes != 0)
    fatal("gather file " + in + " holds " + std::to_string(bytes) + " bytes, not a whole number of traces of " +
          samples_text);
  if (bytes / tbytes > static_cast<std::uintmax_t>(sr.ng))
    fatal("gather file " + in + " holds " + std::to_string(bytes / tbytes) +
          " traces, more than ng = " + std::to_string(sr.ng));
  const int ntr = static_cast<int>(bytes / tbytes);

  int isrc = trailing_number(in);
  if (c.opt.count("--source")) isrc = int_option(c, "--source", 0);
  if (isrc < 0) fatal("no source number at the end of the name " + in + "; give --source N");
  if (isrc < 1 || isrc > sr.ns) fatal("source " + std::to_string(isrc) + " is not in 1..ns = " + std::to_string(sr.ns));

  // The traces a gather of this source holds: with --first-receiver a part of the receivers
  // from J on; otherwise, as forward modelling writes them, all ng receivers (TOW = 0) or the
  // receiver window of the source (TOW != 0, the M files). A file of another size was written
  // with other parameters (nt, ng, the window), and its traces would get wrong positions.
  const auto count_error = [&](int want, const std::string& which) {
    fatal("gather file " + in + " holds " + std::to_string(bytes) + " bytes = " + std::to_string(ntr) + " traces of " +
          samples_text + ", but a gather of " + which + " holds " + std::to_string(want) + " traces (" +
          std::to_string(static_cast<std::uintmax_t>(want) * tbytes) + " bytes); give --first-receiver J for a part" +
          " of the receivers");
  };
  int j1 = 1;
  if (c.opt.count("--first-receiver")) {
    j1 = int_option(c, "--first-receiver", 1);
    if (j1 < 1 || j1 > sr.ng)
      fatal("first receiver " + std::to_string(j1) + " is not in 1..ng = " + std::to_string(sr.ng));
    if (j1 + ntr - 1 > sr.ng)
      fatal("gather file " + in + " holds " + std::to_string(ntr) + " traces, but receivers " + std::to_string(j1) +
            ".." + std::to_string(sr.ng) + " are only " + std::to_string(sr.ng - j1 + 1));
  } else if (g.ep.op.TOW == 0) {
    if (ntr != sr.ng) count_error(sr.ng, "all ng = " + std::to_string(sr.ng) + " receivers (TOW = 0)");
  } else {
    // The window as the run lays it out (TOW = 2 makes it symmetric about the source).
    vornal::entire_param w = g.ep;
    if (w.op.TOW == 2) {
      const int t = w.sr.slead + w.sr.saptr - 1;
      w.sr.saptr = 2 * t + 1;
      w.sr.slead = -t;
    }
    const int r1 = vornal::ridx1(isrc, w), r2 = vornal::ridx2(isrc, w);
    if (r2 < r1)
      fatal("parameter file " + g.parfile + ": TOW = " + std::to_string(w.op.TOW) +
            " with slead = " + std::to_string(g.ep.sr.slead) + ", saptr = " + std::to_string(g.ep.sr.saptr) +
            " gives source " + std::to_string(isrc) + " no receiver window; give --first-receiver J (or TOW=0)");
    if (ntr != r2 - r1 + 1)
      count_error(r2 - r1 + 1, "the window of source " + std::to_string(isrc) + ", receivers " + std::to_string(r1) +
                                   ".." + std::to_string(r2) + " (TOW = " + std::to_string(w.op.TOW) + ")");
    j1 = r1;
  }

  const std::int32_t interval = microseconds(static_cast<double>(dm.dt) * k, "sample interval");
  const int cs = sources(g).column(isrc);
  const double sx = position(g, cs), sz = position(g, sr.zs), gz = position(g, sr.zg);
  double largest = std::max({std::fabs(sx), std::fabs(sz), std::fabs(gz)});
  for (int j = j1; j < j1 + ntr; ++j) largest = std::max(largest, std::fabs(position(g, receivers(g).column(j))));
  const coord_scale cscale = pick_scale(dm.dx, largest);

  const std::vector<float> data = read_floats(in, static_cast<std::size_t>(samples) * ntr);
  const std::vector<std::string> text = {
      "vornal shot gather: source " + std::to_string(isrc) + " of " + std::to_string(sr.ns) + ", " +
          std::to_string(ntr) + " traces = receivers " + std::to_string(j1) + ".." + std::to_string(j1 + ntr - 1) +
          " of " + std::to_string(sr.ng),
      "made by vornal_segy gather2segy from " + in,
      "parameter file " + g.parfile,
      "time: " + std::to_string(samples) + " samples at " + num(dm.dt * k) + " s (dt " + num(dm.dt) + " s x " +
          std::to_string(k) + "), first sample at time 0",
      "grid: nx " + std::to_string(dm.nx) + ", nz " + std::to_string(dm.nz) + ", dx " + num(dm.dx) +
          (g.ep.op.FREESURF >= 2 ? " (nz with " + std::to_string(g.ep.op.FREESURF) + " added rows)" : ""),
      "source column " + std::to_string(cs) + " row " + std::to_string(sr.zs) + "; receiver j at column " +
          std::to_string(sr.g1) + "+(j-1)*" + std::to_string(sr.dg) + ", row " + std::to_string(sr.zg),
      "x = (column-1)*dx, depth = (row-1)*dx, in the length unit of dx",
      "coordinate scalar " + std::to_string(cscale.scalar()) + " (bytes 71-72, depths 69-70)",
      "bytes 9-12 and 17-20 source number; 13-16 receiver number",
      "x: source 73-76, group 81-84; depth: source 49-52, group 41-44 as -depth",
      "offset 37-40: group x - source x, rounded to whole units",
      "samples: IEEE float, big-endian (format code 5)",
  };
  write_segy(out, text, interval, samples, ntr, 1, data, [&](int i, char* h) {
    const int j = j1 + i;
    const double gx = position(g, receivers(g).column(j));
    set_field(h, SEGY_TR_FIELD_RECORD, isrc);
    set_field(h, SEGY_TR_NUMBER_ORIG_FIELD, j);
    set_field(h, SEGY_TR_ENERGY_SOURCE_POINT, isrc);
    set_field(h, SEGY_TR_OFFSET, std::llround(gx - sx));
    set_field(h, SEGY_TR_ELEV_SCALAR, cscale.scalar());
    set_field(h, SEGY_TR_SOURCE_GROUP_SCALAR, cscale.scalar());
    set_field(h, SEGY_TR_SOURCE_DEPTH, cscale.stored(sz));
    set_field(h, SEGY_TR_RECV_GROUP_ELEV, -cscale.stored(gz));
    set_field(h, SEGY_TR_SOURCE_X, cscale.stored(sx));
    set_field(h, SEGY_TR_GROUP_X, cscale.stored(gx));
  });
  std::printf("%s: source %d, %d traces of %d samples at %d us\n", out.c_str(), isrc, ntr, samples, interval);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// model2segy

int model2segy(const cli& c) {
  if (c.pos.size() != 3) fatal("model2segy needs PAR MODEL.bin OUT.sgy");
  const geometry g = read_geometry(c.pos[0], c.overrides);
  const std::string& in = c.pos[1];
  const std::string& out = c.pos[2];
  const auto& dm = g.ep.dm;
  require_positive(g, "nx", dm.nx);
  require_positive(g, "nz", dm.nz);
  require_positive(g, "dx", dm.dx);
  const std::size_t nx = static_cast<std::size_t>(dm.nx), nz = static_cast<std::size_t>(dm.nz);
  const std::uintmax_t bytes = file_bytes(in, "model file");
  if (bytes != 4 * nx * nz)
    fatal("model file " + in + " holds " + std::to_string(bytes) + " bytes, the parameters need " +
          std::to_string(4 * nx * nz) + " (nx " + std::to_string(nx) + " x nz " + std::to_string(nz) +
          (g.ep.op.FREESURF >= 2 ? " with " + std::to_string(g.ep.op.FREESURF) + " added rows" : "") + ")");
  const std::vector<float> v = read_floats(in, nx * nz);
  // One trace per column x, samples z = 1..nz.
  std::vector<float> traces(nx * nz);
  for (std::size_t ix = 0; ix < nx; ++ix)
    for (std::size_t iz = 0; iz < nz; ++iz) traces[ix * nz + iz] = g.ep.io.XFAST ? v[iz * nx + ix] : v[ix * nz + iz];
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());

  // Depth step in the interval field: thousandths of the length unit, so that a viewer's time
  // axis in milliseconds reads as depth; whole units for a grid too coarse for that.
  const double dx = dm.dx;
  const bool milli = std::llround(dx * 1000) <= kMax16;
  const std::int32_t interval = static_cast<std::int32_t>(std::llround(milli ? dx * 1000 : dx));
  if (interval < 1 || interval > kMax16) fatal("dx = " + num(dm.dx) + " does not fit the SEG-Y sample interval field");
  if (std::fabs((milli ? dx * 1000 : dx) - interval) > 1e-4 * interval)
    std::fprintf(stderr, "vornal_segy: warning: dx = %s written as sample interval %d\n", num(dm.dx).c_str(), interval);
  const coord_scale cscale = pick_scale(dx, (dm.nx - 1) * dx);
  const std::vector<std::string> text = {
      "vornal model: " + std::to_string(nx) + " traces (columns x) of " + std::to_string(nz) + " samples (depth)",
      "made by vornal_segy model2segy from " + in,
      "parameter file " + g.parfile + ", XFAST " + (g.ep.io.XFAST ? "T" : "F"),
      "DEPTH SECTION: sample k at depth (k-1)*dx, dx = " + num(dm.dx),
      std::string("sample interval field = ") + std::to_string(interval) +
          (milli ? " = dx*1000: a time axis in ms reads as depth" : " = dx (rounded): depth step in units"),
      g.ep.op.FREESURF >= 2 ? "samples 1.." + std::to_string(g.ep.op.FREESURF) + " are the added free-surface rows"
                            : "no added free-surface rows",
      "trace i: column x = i, at (i-1)*dx: CDP x 181-184, source and group x",
      "coordinate scalar " + std::to_string(cscale.scalar()) + " (bytes 71-72), CDP number 21-24 = i",
      "values " + num(*lo) + " .. " + num(*hi) + " (velocity or gradient as in the model file)",
      "samples: IEEE float, big-endian (format code 5)",
  };
  write_segy(out, text, interval, static_cast<int>(nz), static_cast<int>(nx), 2, traces, [&](int i, char* h) {
    const std::int32_t x = cscale.stored(position(g, i + 1));
    set_field(h, SEGY_TR_ENSEMBLE, i + 1);
    set_field(h, SEGY_TR_NUM_IN_ENSEMBLE, 1);
    set_field(h, SEGY_TR_SOURCE_GROUP_SCALAR, cscale.scalar());
    set_field(h, SEGY_TR_SOURCE_X, x);
    set_field(h, SEGY_TR_GROUP_X, x);
    set_field(h, SEGY_TR_CDP_X, x);
    set_field(h, SEGY_TR_INLINE, 1);
    set_field(h, SEGY_TR_CROSSLINE, i + 1);
  });
  std::printf("%s: %zu columns of %zu depth samples, dx %s, values %s .. %s\n", out.c_str(), nx, nz, num(dm.dx).c_str(),
              num(*lo).c_str(), num(*hi).c_str());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// segy2gathers

// The point of a line nearest to position x (k in 1..n) and its distance.
struct nearest_point {
  int k = 0;
  double distance = 0;
};
nearest_point nearest(const geometry& g, const line_of_points& l, double x) {
  int k = 1;
  if (l.dc != 0) {
    const double t = (x / g.ep.dm.dx + 1 - l.c1) / l.dc;
    k = std::fabs(t) < 1e9 ? static_cast<int>(std::lround(t)) + 1 : (t > 0 ? l.n : 1);
    k = std::clamp(k, 1, l.n);
  }
  // x - position(g, l.column(k)), rounded once.
  return {k, std::fabs(std::fma(-static_cast<double>(l.column(k) - 1), static_cast<double>(g.ep.dm.dx), x))};
}

// The point k (1..n) of a line at position x, or 0 when x is not within tol of one.
int point_at(const geometry& g, const line_of_points& l, double x, double tol) {
  const nearest_point p = nearest(g, l, x);
  return p.distance <= tol ? p.k : 0;
}

// " (the nearest is source 3 at x = 250, 4.5 away)": what a refused position was near.
std::string nearest_text(const geometry& g, const line_of_points& l, double x, const char* what) {
  const nearest_point p = nearest(g, l, x);
  return std::string(" (the nearest is ") + what + " " + std::to_string(p.k) +
         " at x = " + num(position(g, l.column(p.k))) + ", " + num(p.distance, 6) + " away)";
}

double real_option(const cli& c, const std::string& key, double def) {
  const auto it = c.opt.find(key);
  if (it == c.opt.end()) return def;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(it->second.c_str(), &end);
  if (it->second.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(v))
    fatal(key + " needs a number, got '" + it->second + "'");
  return v;
}

std::string list_numbers(const std::vector<int>& v) {
  std::string s;
  const std::size_t shown = std::min<std::size_t>(v.size(), 12);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i) s += ' ';
    s += std::to_string(v[i]);
  }
  if (shown < v.size()) s += " ...";
  return s;
}

// prefix + source number + extension, as the program builds the names it reads; a name the
// program would cut at 100 characters is refused, since cut names of two sources can coincide.
std::string gather_file_name(const std::string& prefix, int isrc, const std::string& ext) {
  namespace ms = vornal::mystring_mod;
  const std::string full = ms::trim_right(prefix) + ms::decimal_text(isrc) + ms::trim_right(ext);
  if (full.size() > static_cast<std::size_t>(kName))
    fatal("gather name " + full + " is longer than " + std::to_string(kName) + " characters");
  return vornal::myio::gather_name(prefix, "", isrc, ext);
}

int segy2gathers(const cli& c) {
  if (c.pos.size() != 3) fatal("segy2gathers needs PAR IN.sgy OUTPREFIX");
  const geometry g = read_geometry(c.pos[0], c.overrides);
  const std::string& in = c.pos[1];
  const std::string& prefix = c.pos[2];
  const auto& dm = g.ep.dm;
  const auto& sr = g.ep.sr;
  if (g.ep.op.TOW != 0)
    fatal("parameter file " + g.parfile + ": TOW = " + std::to_string(g.ep.op.TOW) +
          "; per-source gathers of all receivers are read with TOW = 0 (give TOW=0 to override)");
  require_positive(g, "nt", dm.nt);
  require_positive(g, "dt", dm.dt);
  require_positive(g, "dx", dm.dx);
  require_positive(g, "ns", sr.ns);
  require_positive(g, "ng", sr.ng);
  if (sr.ns > 1 && sr.ds == 0) fatal("parameter file " + g.parfile + ": ds = 0 puts all sources at one place");
  if (sr.ng > 1 && sr.dg == 0) fatal("parameter file " + g.parfile + ": dg = 0 puts all receivers at one place");
  const std::string ext = c.opt.count("--ext") ? c.opt.at("--ext") : g.ep.io.csgfile_ext;
  gather_file_name(prefix, sr.ns, ext);  // the longest name, refused before any work
  // Survey coordinates: the origin is subtracted from every x read; a trace within the snapping
  // tolerance of a source or receiver position is taken as standing there. A tolerance of half
  // a spacing or more would make the nearest position ambiguous.
  const double origin = real_option(c, "--origin", 0.0);
  const double snap = real_option(c, "--snap", 0.0);
  if (snap < 0) fatal("--snap " + num(snap) + ": the snapping tolerance must not be negative");
  for (const auto& [l, what] : {std::pair{sources(g), "source"}, std::pair{receivers(g), "receiver"}})
    if (l.n > 1 && snap >= 0.5 * std::abs(l.dc) * dm.dx)
      fatal("--snap " + num(snap) + " is not less than half the " + what + " spacing (" + num(std::abs(l.dc) * dm.dx) +
            "): a trace could be taken for either of two positions");

  segy_input s(in);
  if (s.samples != dm.nt)
    fatal(in + " has " + std::to_string(s.samples) + " samples per trace, the parameters nt = " +
          std::to_string(dm.nt) + "; resample the data first (not done here)");
  const long long want_us = std::llround(static_cast<double>(dm.dt) * 1e6);
  if (s.interval != want_us)
    fatal(in + " has a sample interval of " + std::to_string(s.interval) + " us, the parameters dt = " + num(dm.dt) +
          " s; resample the data first (not done here)");

  // Pass 1: the source and receiver of every trace, from the headers alone.
  const std::size_t ns = static_cast<std::size_t>(sr.ns), ng = static_cast<std::size_t>(sr.ng);
  std::vector<int> slot(ns * ng, -1);  // trace holding (source, receiver), source-major
  std::vector<std::vector<int>> records(ns);
  int snapped = 0;          // traces off their grid positions by more than rounding
  double snapped_most = 0;  // and by how much at most
  for (int t = 0; t < s.ntraces; ++t) {
    char h[SEGY_TRACE_HEADER_SIZE];
    s.header(t, h);
    const std::string where = in + " trace " + std::to_string(t + 1);
    const int n = unsigned16(get_field(h, SEGY_TR_SAMPLE_COUNT));
    const int dt = unsigned16(get_field(h, SEGY_TR_SAMPLE_INTER));
    if (n != 0 && n != s.samples)
      fatal(where + ": " + std::to_string(n) + " samples (bytes 115-116), the file " + std::to_string(s.samples));
    if (dt != 0 && dt != s.interval)
      fatal(where + ": sample interval " + std::to_string(dt) + " us (bytes 117-118), the file " +
            std::to_string(s.interval) + " us");
    if (const int delay = static_cast<std::int16_t>(get_field(h, SEGY_TR_DELAY_REC_TIME)); delay != 0)
      fatal(where + ": recording delay " + std::to_string(delay) +
            " ms (bytes 109-110); the gathers start at time 0 (not shifted here)");
    const std::int32_t scalar = static_cast<std::int16_t>(get_field(h, SEGY_TR_SOURCE_GROUP_SCALAR));
    const double exact = std::fma(0.01, dm.dx, 0.5 * quantum(scalar));  // a position as written, rounded
    const double tol = std::max(exact, snap);
    const double sx = scaled(get_field(h, SEGY_TR_SOURCE_X), scalar) - origin;
    const double gx = scaled(get_field(h, SEGY_TR_GROUP_X), scalar) - origin;
    const int isrc = point_at(g, sources(g), sx, tol);
    if (isrc == 0)
      fatal(where + ": source x = " + num(sx) + " is at none of the " + std::to_string(sr.ns) +
            " source positions (s1 + (i-1)*ds - 1)*dx" + nearest_text(g, sources(g), sx, "source"));
    const int j = point_at(g, receivers(g), gx, tol);
    if (j == 0)
      fatal(where + ": group x = " + num(gx) + " is at none of the " + std::to_string(sr.ng) +
            " receiver positions (g1 + (j-1)*dg - 1)*dx" + nearest_text(g, receivers(g), gx, "receiver"));
    const double off = std::max(nearest(g, sources(g), sx).distance, nearest(g, receivers(g), gx).distance);
    if (off > exact) {
      ++snapped;
      snapped_most = std::max(snapped_most, off);
    }
    int& at = slot[(isrc - 1) * ng + (j - 1)];
    if (at >= 0)
      fatal(in + " traces " + std::to_string(at + 1) + " and " + std::to_string(t + 1) + " both hold source " +
            std::to_string(isrc) + ", receiver " + std::to_string(j));
    at = t;
    const int ffid = get_field(h, SEGY_TR_FIELD_RECORD);
    auto& r = records[isrc - 1];
    if (std::find(r.begin(), r.end(), ffid) == r.end()) r.push_back(ffid);
  }

  if (snap > 0 || origin != 0)
    std::printf(
        "%s: origin %s subtracted from every x; %d of %d traces snapped to the grid positions, by at most %s"
        " (tolerance %s)\n",
        in.c_str(), num(origin).c_str(), snapped, s.ntraces, num(snapped_most, 6).c_str(), num(snap).c_str());

  std::vector<int> absent;
  for (std::size_t i = 0; i < ns; ++i)
    if (records[i].empty()) absent.push_back(static_cast<int>(i) + 1);
  if (!absent.empty())
    std::fprintf(stderr, "vornal_segy: warning: %s has no traces of %zu of the %zu sources (%s); no file for them\n",
                 in.c_str(), absent.size(), ns, list_numbers(absent).c_str());

  // Pass 2: one gather at a time, nt samples for each of the ng receivers.
  const std::size_t nt = static_cast<std::size_t>(dm.nt);
  std::vector<float> gather(nt * ng);
  int written = 0;
  for (std::size_t i = 0; i < ns; ++i) {
    if (records[i].empty()) continue;
    const int isrc = static_cast<int>(i) + 1;
    const std::string raw = gather_file_name(prefix, isrc, ext);
    std::fill(gather.begin(), gather.end(), 0.0f);
    std::vector<int> missing;
    for (std::size_t j = 0; j < ng; ++j) {
      const int t = slot[i * ng + j];
      if (t >= 0)
        s.trace(t, gather.data() + j * nt);
      else
        missing.push_back(static_cast<int>(j) + 1);
    }
    if (!missing.empty())
      std::fprintf(stderr, "vornal_segy: warning: source %d: %zu of %zu receivers without a trace (%s), zero-filled\n",
                   isrc, missing.size(), ng, list_numbers(missing).c_str());
    vornal::myio::write_record(raw, gather.data(), gather.size());
    const std::string ffids = list_numbers(records[i]);
    std::printf("source %d (x = %s, field record %s): %zu traces -> %s\n", isrc,
                num(position(g, sources(g).column(isrc))).c_str(), ffids.c_str(), ng - missing.size(), raw.c_str());
    ++written;
  }
  std::printf("%d gather files of %zu traces x %zu samples\n", written, ng, nt);
  if (!vornal::is_na(g.ep.io.csgin_file)) {
    std::string reads = g.ep.io.csgin_file;
    vornal::dir_insert(reads, static_cast<int>(g.ep.sr.f0));
    if (reads != prefix || ext != g.ep.io.csgfile_ext)
      std::printf("note: an inversion with %s reads %sN%s\n", g.parfile.c_str(), reads.c_str(),
                  g.ep.io.csgfile_ext.c_str());
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// dump

int dump(const cli& c) {
  if (c.pos.size() != 1) fatal("dump needs IN.sgy");
  const std::string& in = c.pos[0];
  const int limit = int_option(c, "--traces", -1);
  segy_input s(in);
  std::vector<char> text(static_cast<std::size_t>(segy_textheader_size()) + 1, '\0');
  if (segy_read_textheader(s.h.f, text.data()) != SEGY_OK) fatal("read error on " + in);
  for (int l = 0; l < kTextLines; ++l) {
    const std::string line = vornal::mystring_mod::trim_right(
        std::string(text.data() + static_cast<std::size_t>(l) * kTextColumns, kTextColumns));
    if (!line.empty()) std::printf("%s\n", line.c_str());
  }
  std::printf("binary header: samples %d, interval %d, format %d, revision %d.%d, extended headers %d, traces %d\n",
              s.samples, s.interval, s.format, s.revision >> 8, s.revision & 0xFF, s.ext_headers, s.ntraces);
  std::printf("%7s %8s %6s %8s %12s %12s %10s %7s %10s %10s %12s %6s %6s\n", "trace", "ffid", "chan", "cdp", "source_x",
              "group_x", "offset", "scalar", "src_depth", "grp_elev", "cdp_x", "ns", "dt");
  const int n = limit < 0 ? s.ntraces : std::min(limit, s.ntraces);
  for (int t = 0; t < n; ++t) {
    char h[SEGY_TRACE_HEADER_SIZE];
    s.header(t, h);
    const std::int32_t sc = static_cast<std::int16_t>(get_field(h, SEGY_TR_SOURCE_GROUP_SCALAR));
    const std::int32_t ec = static_cast<std::int16_t>(get_field(h, SEGY_TR_ELEV_SCALAR));
    std::printf("%7d %8d %6d %8d %12s %12s %10d %7d %10s %10s %12s %6d %6d\n", t + 1,
                get_field(h, SEGY_TR_FIELD_RECORD), get_field(h, SEGY_TR_NUMBER_ORIG_FIELD),
                get_field(h, SEGY_TR_ENSEMBLE), num(scaled(get_field(h, SEGY_TR_SOURCE_X), sc)).c_str(),
                num(scaled(get_field(h, SEGY_TR_GROUP_X), sc)).c_str(), get_field(h, SEGY_TR_OFFSET), sc,
                num(scaled(get_field(h, SEGY_TR_SOURCE_DEPTH), ec)).c_str(),
                num(scaled(get_field(h, SEGY_TR_RECV_GROUP_ELEV), ec)).c_str(),
                num(scaled(get_field(h, SEGY_TR_CDP_X), sc)).c_str(), unsigned16(get_field(h, SEGY_TR_SAMPLE_COUNT)),
                unsigned16(get_field(h, SEGY_TR_SAMPLE_INTER)));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) usage(2);
  const std::string cmd = argv[1];
  if (cmd == "-h" || cmd == "--help") usage(0);
  try {
    if (cmd == "gather2segy")
      return gather2segy(parse(argc, argv, 2, {"--source", "--first-receiver", "--dt-subsample"}));
    if (cmd == "model2segy") return model2segy(parse(argc, argv, 2, {}));
    if (cmd == "segy2gathers") return segy2gathers(parse(argc, argv, 2, {"--ext", "--origin", "--snap"}));
    if (cmd == "dump") return dump(parse(argc, argv, 2, {"--traces"}));
    fatal("unknown subcommand " + cmd + " (gather2segy, model2segy, segy2gathers, dump)");
  } catch (const vornal::Fatal& e) {
    std::string line = e.message().empty() ? e.stop() : e.message();
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::fprintf(stderr, "vornal_segy: %s\n", vornal::mystring_mod::trim(line).c_str());
    return 1;
  }
}
