/*
 * Drives the reading, broadcasting, range checking and description of the run parameters from one
 * constant table, kKeys. Each row carries a small function that turns targets into a pointer to
 * the field it fills, so look_up can store a value through it on the root and read can broadcast
 * the same field afterwards. A fallback row shares the field of an earlier row, which makes the
 * table order part of the behaviour. check takes its value from the caller and judges it by the
 * range of the row, while type_text, modes_text and range_text put the same rows into words.
 */
#include "config/key_table.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "config/free_format.hpp"
#include "config/mystring_mod.hpp"
#include "core/fatal.hpp"
#include "core/mympi0.hpp"

namespace vornal::key_table {

namespace {

namespace ms = mystring_mod;

// Where a row's value is kept, by record and field.
template <auto M>
field_ref op(const targets& t) {
  // M is fixed at compile time, so op<&op_param::FWI> is an ordinary function that a constexpr row
  // can hold. The member's type picks the alternative of the field_ref variant: an std::int8_t
  // member gives an std::int8_t*. look_up later asks for the alternative that goes with the row's
  // kind, so kind and member type must agree. t.op has to point to a record by the time this runs.
  return &(t.op->*M);
}
template <auto M>
field_ref dm(const targets& t) {
  // Key and member need not share a name: FDhalfw is kept in dm_param::lx. Two rows may also lead
  // to one member, as vmax and vmx both do to dm_param::vmax, which is how a fallback row fills
  // the field of the key it stands in for.
  return &(t.dm->*M);
}
template <auto M>
field_ref sr(const targets& t) {
  // Here too some keys are kept under another name, nbundles in sr_param::nbtot and
  // nclans_per_bundle in sr_param::ncb, so look for the member and not the key when tracing where
  // a value is used.
  return &(t.sr->*M);
}
template <auto M>
field_ref io(const targets& t) {
  // Members of two types are reached through this one, bool for XFAST and std::string for the file
  // names, and read picks the broadcast by that type.
  return &(t.io->*M);
}
// The iteration counts are not members of a record: targets holds their pointers directly, so
// these two need no member pointer and no template.
field_ref max_iter(const targets& t) { return t.maxIter; }
field_ref ext_iter(const targets& t) { return t.extIter; }
template <auto M>
bool* op_given(const targets& t) {
  // The flag tells a key that was given from one left at its default. The value alone cannot:
  // Derr_mode = 1 in the file and a missing Derr_mode both store 1, and only Derr_mode_given
  // differs.
  return &(t.op->*M);
}
template <auto M>
bool* sr_given(const targets& t) {
  // A missing offset_min stores 0, just as offset_min = 0 does, so code that uses the value has to
  // ask the flag. The same holds before a call of check: a missing mute_v stores 0, which its
  // range, positive, would refuse.
  return &(t.sr->*M);
}

// Plain ranges.
constexpr range at_least(double lo, const char* rule = nullptr) {
  // The bound is closed, so lo itself passes. Without a rule the message is built by range_text:
  // at_least(3), the range of nt, reads "must be at least 3".
  return {.checked = true, .lo = lo, .has_lo = true, .rule = rule};
}
// The open bound refuses 0 itself: f0 = 0 stops with "must be positive", the wording range_text
// keeps for an open bound at 0.
constexpr range kPositive = {.checked = true, .lo = 0.0, .has_lo = true, .lo_open = true};
// The values are listed in the order in which range_text prints them.
constexpr int kZeroOne[] = {0, 1};
// Used together with a lower bound of 4 for FDhalfw: 2 passes by the list, 3 is refused, and 4 and
// above pass by the bound.
constexpr int kTwo[] = {2};
// With no lower bound the list alone decides, so 2 is refused and the message reads "must be 0 or
// 1".
constexpr range kSwitch = {.checked = true, .values = kZeroOne};
constexpr range finite_non_negative(const char* rule) {
  // Infinity would satisfy a lower bound, so finiteness is asked for separately. NaN needs no test
  // of its own, because it fails the comparison with lo.
  return {.checked = true, .lo = 0.0, .has_lo = true, .finite = true, .rule = rule};
}

// Shared by smooth_x and smooth_z. check prints a rule whole, in parentheses after the refused
// value and in place of the text of range_text, so it has to make sense without the name of the
// row's range.
constexpr const char* kSmoothRule =
    "must be a finite length of 0 or more: the standard deviation of the Gaussian that smooths the gradient, in the "
    "length unit of dx; 0: no smoothing along that axis";
// Shared by offset_min and offset_max. It gives the reason for the bound and not the bound, which
// "must be at least 0" would not explain.
constexpr const char* kOffsetRule = "an offset |x receiver - x source| is a distance, not negative";

// clang-format off
// The rows, in the order of the lookups: the iteration counts (read_parfile), then input_op,
// input_dm, input_sc and input_io. A fallback row follows the row of the key it stands in for.
constexpr key kKeys[] = {
    // ---- iteration counts
    {.name = "maxIter", .type = kind::int32, .rec = record::iterations, .def = "20",
     .meaning = "number of the last inversion iteration: the run does iterations extIter+1 .. maxIter; maxIter = "
                "extIter evaluates the misfit and gradient of the starting model only",
     .serves = inversion, .field = max_iter},
    {.name = "extIter", .type = kind::int32, .rec = record::iterations, .def = "0",
     .meaning = "iterations done by the earlier run that this one continues: the starting model is then the model "
                "that run saved after iteration extIter (<vel_out_file>B<nbundles>_<extIter>.dat, also in forward "
                "modelling, with ns bundles in the name there); 0 a fresh run",
     .allowed = "0 or more", .serves = both, .field = ext_iter},
    // ---- op_param
    {.name = "CGreset", .type = kind::int8, .rec = record::op, .def = "3",
     .meaning = "the conjugate-gradient direction restarts (takes the preconditioned gradient) every CGreset "
                "iterations; the line CGreset must stand above the line CGresetBlock, which it also matches",
     .serves = inversion, .field = op<&op_param::CGreset>, .check = at_least(1)},
    {.name = "CGresetBlock", .type = kind::int8, .rec = record::op, .def = "4",
     .meaning = "CGresetBlock only counts the restart cycles (modulo it) and changes no direction",
     .serves = inversion, .field = op<&op_param::CGresetBlock>, .check = at_least(1)},
    {.name = "FREESURF", .type = kind::int8, .rec = record::op, .def = "0",
     .meaning = "top boundary: 0 absorbing top; 1 free surface above row 1; n >= 2 adds n rows on top of the model "
                "(sources and receivers move down with it, and the model files hold nz+n rows)",
     .allowed = "0, 1 or n >= 2", .serves = both, .command_line = true, .field = op<&op_param::FREESURF>},
    {.name = "FWI", .type = kind::int8, .rec = record::op, .def = "1",
     .meaning = "1 inversion, 0 forward modelling", .allowed = "0 or 1", .serves = both, .command_line = true,
     .field = op<&op_param::FWI>},
    {.name = "MUTE", .type = kind::int8, .rec = record::op, .def = "1",
     .meaning = "time window: 2 makes every propagation of an inversion in frequency selection 2*nt steps, of "
                "which the last nt are recorded (turned into 0 outside frequency selection); 3 derives the mute "
                "window length mskWinLen1 (TOW = 0; reported only); other values change nothing",
     .serves = both, .field = op<&op_param::MUTE>},
    {.name = "TOW", .type = kind::int8, .rec = record::op, .def = "1",
     .meaning = "receiver spread: 0 every source records on all receivers; 1 a window of saptr receivers starting "
                "slead columns from the source; 2 that window made symmetric about the source. With TOW != 0 and "
                "fewer bundles than sources an inversion uses frequency selection, else time encoding",
     .allowed = "0, 1 or 2", .serves = both, .command_line = true, .field = op<&op_param::TOW>},
    {.name = "PRECND", .type = kind::int8, .rec = record::op, .def = "2",
     .meaning = "gradient preconditioning: 2 divide the gradient by the source illumination; 1 multiply it by "
                "depth squared; 0 none",
     .allowed = "0, 1 or 2", .serves = inversion, .command_line = true, .field = op<&op_param::PRECND>},
    {.name = "FWD_sbsmp", .type = kind::int8, .rec = record::op, .def = "1",
     .meaning = "forward modelling writes every k-th time sample (1: the gathers are exactly what an inversion with "
                "the same f0 reads)",
     .serves = forward, .field = op<&op_param::FWD_sbsmp>, .check = at_least(1)},
    {.name = "Derr_mode", .type = kind::int8, .rec = record::op, .def = "1",
     .meaning = "without misfit: 1 the misfit with an adaptive gain per trace (per bundle in frequency selection) "
                "as written, its residual not the exact derivative; else the plain difference. Ignored when misfit is "
                "given",
     .serves = inversion, .field = op<&op_param::Derr_mode>, .given = op_given<&op_param::Derr_mode_given>},
    {.name = "CPML", .type = kind::int8, .rec = record::op, .def = "0",
     .meaning = "absorbing boundary in the npml cells of every side that is not a free surface: 0 the damping "
                "layer, 1 the convolutional perfectly matched layer",
     .serves = both, .field = op<&op_param::CPML>, .check = kSwitch},
    {.name = "LSEARCH", .type = kind::int8, .rec = record::op, .def = "0",
     .meaning = "line search: 0 bracketing and Brent's method, 1 the parabola through the misfit, its slope from "
                "the gradient and one trial step first",
     .serves = inversion, .field = op<&op_param::LSEARCH>, .check = kSwitch},
    {.name = "misfit", .type = kind::choice, .rec = record::op, .def = "n/a",
     .meaning = "what an inversion minimises: difference, gain, correlation or envelope (see the section Which "
                "misfit); n/a: Derr_mode decides; given, Derr_mode is ignored",
     .allowed = "frequency selection: difference or gain", .serves = inversion, .field = op<&op_param::misfit>,
     .choices = kMisfitNames},
    {.name = "optimizer", .type = kind::choice, .rec = record::op, .def = "cg",
     .meaning = "the optimizer of an inversion: cg the preconditioned conjugate gradient and its CGreset rules; "
                "lbfgs limited-memory BFGS over the last lbfgs_memory pairs, the preconditioner of PRECND its first "
                "inverse Hessian, the quasi-Newton step tried first (see the section Which optimizer)",
     .allowed = "cg or lbfgs", .serves = inversion, .field = op<&op_param::optimizer>,
     .value = "n/a", .choices = kOptimizerNames},
    {.name = "lbfgs_memory", .type = kind::int32, .rec = record::op, .def = "5",
     .meaning = "pairs of slowness and gradient changes the L-BFGS memory holds at most: 2 lbfgs_memory "
                "model-sized arrays on rank 0 (optimizer = lbfgs)",
     .serves = inversion, .field = op<&op_param::lbfgs_memory>, .check = at_least(1)},
    // ---- dm_param
    {.name = "FDhalfw", .type = kind::int32, .rec = record::dm, .def = "4", .unit = "cells",
     .meaning = "stencil half-width: 2 fourth order, 4 eighth order", .serves = both, .field = dm<&dm_param::lx>,
     .check = {.checked = true, .lo = 4, .has_lo = true, .values = kTwo}},
    {.name = "npml", .type = kind::int32, .rec = record::dm, .def = "25", .unit = "cells",
     .meaning = "absorbing-layer thickness", .serves = both, .field = dm<&dm_param::npml>, .check = at_least(1)},
    {.name = "nz", .type = kind::int32, .rec = record::dm, .def = "none",
     .meaning = "model rows (FREESURF >= 2 adds FREESURF rows on top of them)", .serves = both,
     .field = dm<&dm_param::nz>, .check = at_least(1)},
    {.name = "nx", .type = kind::int32, .rec = record::dm, .def = "none", .meaning = "model columns",
     .serves = both, .field = dm<&dm_param::nx>, .check = at_least(1)},
    {.name = "nt", .type = kind::int32, .rec = record::dm, .def = "none",
     .meaning = "time samples of every simulation and trace", .serves = both, .field = dm<&dm_param::nt>,
     .check = at_least(3)},
    {.name = "dx", .type = kind::real, .rec = record::dm, .def = "none",
     .unit = "length unit (metres, or any length unit used for the velocities too)",
     .meaning = "grid spacing", .serves = both, .field = dm<&dm_param::dx>,
     .check = kPositive},
    {.name = "dt", .type = kind::real, .rec = record::dm, .def = "none", .unit = "s",
     .meaning = "time step of every simulation and trace", .serves = both, .field = dm<&dm_param::dt>,
     .check = kPositive},
    {.name = "vmax", .type = kind::real, .rec = record::dm, .def = "-1", .unit = "length unit of dx per second",
     .meaning = "largest velocity: the upper bound of the model updates; it also scales the absorbing layer",
     .serves = both, .field = dm<&dm_param::vmax>, .check = kPositive},
    {.name = "vmx", .type = kind::real, .rec = record::dm, .def = "", .unit = "length unit of dx per second",
     .meaning = "the old name of vmax, read when vmax is missing or negative", .serves = both,
     .fallback_of = "vmax", .field = dm<&dm_param::vmax>},
    {.name = "vmin", .type = kind::real, .rec = record::dm, .def = "-1", .unit = "length unit of dx per second",
     .meaning = "smallest velocity: the lower bound of the model updates",
     .allowed = "in an inversion: not above vmax", .serves = inversion, .field = dm<&dm_param::vmin>,
     .check = kPositive},
    {.name = "vmn", .type = kind::real, .rec = record::dm, .def = "", .unit = "length unit of dx per second",
     .meaning = "the old name of vmin, read when vmin is missing or negative", .serves = inversion,
     .fallback_of = "vmin", .field = dm<&dm_param::vmin>},
    {.name = "smooth_x", .type = kind::real, .rec = record::dm, .def = "0", .unit = "length unit of dx",
     .meaning = "> 0: the preconditioned gradient is smoothed before the search direction is formed, by a "
                "Gaussian of this standard deviation along x (see the section Gradient smoothing); 0: not along x",
     .serves = inversion, .field = dm<&dm_param::smooth_x>,
     .check = finite_non_negative(kSmoothRule)},
    {.name = "smooth_z", .type = kind::real, .rec = record::dm, .def = "0", .unit = "length unit of dx",
     .meaning = "as smooth_x, along z", .serves = inversion, .field = dm<&dm_param::smooth_z>,
     .check = finite_non_negative(kSmoothRule)},
    // ---- sr_param
    {.name = "nw", .type = kind::int32, .rec = record::sr, .def = "-1",
     .meaning = "frequency lines of frequency-domain work (frequency selection, and the frequency-domain gathers of "
                "forward modelling with receiver windows); 0 or less: the lines up to 2.5 f0, rounded",
     .allowed = "2*nw+1 <= nt wherever frequency-domain data are made or read", .serves = both,
     .field = sr<&sr_param::nw>},
    {.name = "nbundles", .type = kind::int32, .rec = record::sr, .def = "1",
     .meaning = "number of bundles of encoded sources (limited to ns; forced to ns in forward modelling)",
     .serves = both, .command_line = true, .field = sr<&sr_param::nbtot>, .check = at_least(1)},
    {.name = "nclans_per_bundle", .type = kind::int32, .rec = record::sr, .def = "1",
     .meaning = "clans per bundle (frequency selection: at least the sources per bundle); forced to 1 in forward "
                "modelling",
     .serves = inversion, .field = sr<&sr_param::ncb>, .check = at_least(1)},
    {.name = "f0", .type = kind::real, .rec = record::sr, .def = "none", .unit = "Hz",
     .meaning = "peak frequency of the source wavelet; its integer part, int(f0), is put into the directory part "
                "of csgin_file and csgout_file (data/csg becomes data10/csg)",
     .serves = both, .field = sr<&sr_param::f0>, .check = kPositive},
    {.name = "s1", .type = kind::int32, .rec = record::sr, .def = "1",
     .meaning = "sources: column of the first (cell index from 1)", .allowed = "1..nx", .serves = both,
     .field = sr<&sr_param::s1>},
    {.name = "ds", .type = kind::int32, .rec = record::sr, .def = "none",
     .meaning = "sources: column step (needed when ns > 1)", .allowed = "s1+(ns-1)*ds within 1..nx",
     .serves = both, .field = sr<&sr_param::ds>, .check = at_least(0)},
    {.name = "ns", .type = kind::int32, .rec = record::sr, .def = "none", .meaning = "sources: count",
     .serves = both, .field = sr<&sr_param::ns>, .check = at_least(1)},
    {.name = "zs", .type = kind::int32, .rec = record::sr, .def = "1",
     .meaning = "sources: row (cell index from 1; moved down with the rows FREESURF >= 2 adds)",
     .allowed = "a model row", .serves = both, .field = sr<&sr_param::zs>},
    {.name = "g1", .type = kind::int32, .rec = record::sr, .def = "1",
     .meaning = "receivers: column of the first (cell index from 1)", .allowed = "1..nx", .serves = both,
     .field = sr<&sr_param::g1>},
    {.name = "dg", .type = kind::int32, .rec = record::sr, .def = "none",
     .meaning = "receivers: column step (needed when ng > 1); receivers stand in the order of increasing column",
     .allowed = "g1+(ng-1)*dg within 1..nx", .serves = both, .field = sr<&sr_param::dg>, .check = at_least(1)},
    {.name = "ng", .type = kind::int32, .rec = record::sr, .def = "none", .meaning = "receivers: count",
     .serves = both, .field = sr<&sr_param::ng>, .check = at_least(1)},
    {.name = "zg", .type = kind::int32, .rec = record::sr, .def = "2",
     .meaning = "receivers: row (cell index from 1; moved down with the rows FREESURF >= 2 adds)",
     .allowed = "a model row", .serves = both, .field = sr<&sr_param::zg>},
    {.name = "z_fix_v", .type = kind::int32, .rec = record::sr, .def = "-1",
     .meaning = ">= 1: the gradient is cleared in model rows 1..z_fix_v (a row count, not a depth); with a "
                "water-bottom file, from the first row of the model as given (1, or FREESURF+1 when FREESURF >= 2) "
                "down to the water bottom of each column; below 1: no mute, and no water-bottom file is read",
     .serves = inversion, .field = sr<&sr_param::z_fix_v>},
    {.name = "slead", .type = kind::int32, .rec = record::sr, .def = "-1", .unit = "columns",
     .meaning = "receiver window (TOW != 0): offset from a source to the start of its window",
     .serves = both, .field = sr<&sr_param::slead>},
    {.name = "saptr", .type = kind::int32, .rec = record::sr, .def = "-1", .unit = "receivers",
     .meaning = "receiver window (TOW != 0): its length", .allowed = "windows that hold receivers",
     .serves = both, .field = sr<&sr_param::saptr>},
    {.name = "fmax", .type = kind::real, .rec = record::sr, .def = "0", .unit = "Hz",
     .meaning = "> 0: frequency continuation, the low-pass cut-off of the wavelet and of every recorded gather as "
                "read (see the section Frequency continuation); in frequency selection it also caps nw (the lines "
                "up to fmax when nw is not given); <= 0: no filter",
     .allowed = "below the Nyquist frequency 1/(2*dt), with a filter delay shorter than the record",
     .serves = both, .field = sr<&sr_param::fmax>},
    {.name = "seed", .type = kind::int32_or_na, .rec = record::sr, .def = "n/a",
     .meaning = "an integer: the encoder draws are seeded from it instead of the clock, so a run repeats bit for "
                "bit on the same number of processes and threads (see the section Repeating a run); n/a: seeded "
                "from the clock",
     .allowed = "any integer, or n/a", .serves = inversion, .field = sr<&sr_param::seed>,
     .given = sr_given<&sr_param::seed_given>},
    {.name = "estimate_wavelet", .type = kind::int32, .rec = record::sr, .def = "0",
     .meaning = "k >= 1: the wavelet is estimated from the data in the model of the first iteration and every k "
                "iterations after, and used from then on (see the section The wavelet from the data); 0 off",
     .serves = inversion, .field = sr<&sr_param::estimate_wavelet>,
     .check = at_least(0, "0 switches the estimate off, k >= 1 estimates the wavelet every k iterations")},
    {.name = "estimate_source_strength", .type = kind::int32, .rec = record::sr, .def = "0",
     .meaning = "k >= 1: the strength of every source is estimated from the data (each source modelled alone) in "
                "the model of the first iteration and every k iterations after, and used from then on (see the "
                "section Each source its own strength); 0 off",
     .serves = inversion, .field = sr<&sr_param::estimate_source_strength>,
     .check = at_least(0, "0 switches the estimate off, k >= 1 estimates the strength of every source every k "
                          "iterations")},
    {.name = "encode_every", .type = kind::int32, .rec = record::sr, .def = "1",
     .meaning = "k >= 1: new encoders (polarities and delays, or clans) every k iterations of an inversion, and "
                "after a line search that ended at step 0; 1 after every update",
     .serves = inversion, .field = sr<&sr_param::encode_every>, .check = at_least(1)},
    {.name = "offset_min", .type = kind::real, .rec = record::sr, .def = "all offsets", .unit = "length unit",
     .meaning = "data selection: traces of an offset |x receiver - x source| below offset_min weigh 0"
                "; data selection needs one source per bundle (nbundles = ns) in an inversion, and forward modelling takes no notice of it",
     .allowed = "finite, not above offset_max", .serves = inversion, .field = sr<&sr_param::offset_min>,
     .given = sr_given<&sr_param::offset_min_given>, .value = "0", .check = at_least(0, kOffsetRule)},
    {.name = "offset_max", .type = kind::real, .rec = record::sr, .def = "all offsets", .unit = "length unit",
     .meaning = "data selection: traces of an offset above offset_max weigh 0"
                "; data selection needs one source per bundle (nbundles = ns) in an inversion, and forward modelling takes no notice of it", .allowed = "finite",
     .serves = inversion, .field = sr<&sr_param::offset_max>, .given = sr_given<&sr_param::offset_max_given>,
     .value = "0", .check = at_least(0, kOffsetRule)},
    {.name = "mute_t0", .type = kind::real, .rec = record::sr, .def = "no mute", .unit = "s",
     .meaning = "data selection: samples before mute_t0 + |offset|/mute_v weigh 0 (the top mute; given without "
                "mute_v, the line is flat)"
                "; data selection needs one source per bundle (nbundles = ns) in an inversion, and forward modelling takes no notice of it",
     .allowed = "finite", .serves = inversion, .field = sr<&sr_param::mute_t0>,
     .given = sr_given<&sr_param::mute_t0_given>, .value = "0"},
    {.name = "mute_v", .type = kind::real, .rec = record::sr, .def = "no mute", .unit = "length unit per second",
     .meaning = "data selection: the velocity of the mute line mute_t0 + |offset|/mute_v"
                "; data selection needs one source per bundle (nbundles = ns) in an inversion, and forward modelling takes no notice of it", .allowed = "finite",
     .serves = inversion, .field = sr<&sr_param::mute_v>, .given = sr_given<&sr_param::mute_v_given>,
     .value = "0", .check = kPositive},
    {.name = "mute_len", .type = kind::real, .rec = record::sr, .def = "no window", .unit = "s",
     .meaning = "data selection: samples later than the mute line + mute_len weigh 0"
                "; data selection needs one source per bundle (nbundles = ns) in an inversion, and forward modelling takes no notice of it",
     .allowed = "finite", .serves = inversion, .field = sr<&sr_param::mute_len>,
     .given = sr_given<&sr_param::mute_len_given>, .value = "0", .check = kPositive},
    {.name = "mute_taper", .type = kind::real, .rec = record::sr, .def = "0", .unit = "s",
     .meaning = "data selection: cosine taper at each edge of the mute window"
                "; data selection needs one source per bundle (nbundles = ns) in an inversion, and forward modelling takes no notice of it",
     .allowed = "finite; 2*mute_taper <= mute_len", .serves = inversion, .field = sr<&sr_param::mute_taper>,
     .given = sr_given<&sr_param::mute_taper_given>, .value = "0", .check = at_least(0, "must not be negative")},
    {.name = "eps_misfit", .type = kind::real, .rec = record::sr, .def = "0.01",
     .unit = "fraction of the mean simulated trace energy of a bundle",
     .meaning = "the stabiliser eps of the misfits gain, correlation and envelope", .serves = inversion,
     .field = sr<&sr_param::eps_misfit>, .given = sr_given<&sr_param::eps_misfit_given>,
     .check = finite_non_negative("must be a finite fraction of 0 or more: the stabiliser of the misfits gain, "
                                 "correlation and envelope in units of the mean simulated trace energy of a bundle")},
    // ---- io_param
    {.name = "XFAST", .type = kind::logical, .rec = record::io, .def = "F",
     .meaning = "storage order of the model files: T one depth row after another (x fastest), F one column "
                "after another (z fastest)",
     .serves = both, .everywhere = false, .field = io<&io_param::XFAST>},
    {.name = "vel_ini_file", .type = kind::name, .rec = record::io, .def = "n/a",
     .meaning = "starting model (or vel_file); in forward modelling the true model is simulated when given, and a "
                "continued run (extIter >= 1) starts from the model of iteration extIter",
     .serves = both, .everywhere = false, .field = io<&io_param::vel_ini_file>},
    {.name = "vel_file", .type = kind::name, .rec = record::io, .def = "",
     .meaning = "the old name of vel_ini_file, read when vel_ini_file is missing or n/a", .serves = both,
     .everywhere = false, .fallback_of = "vel_ini_file", .field = io<&io_param::vel_ini_file>},
    {.name = "vel_out_file", .type = kind::name, .rec = record::io, .def = "n/a",
     .meaning = "stem of the model files of every iteration, <vel_out_file>B<nbundles>_<iter>.dat (iteration 0 the "
                "starting model), and of the wavelet estimates",
     .serves = inversion, .everywhere = false, .field = io<&io_param::vel_out_file>},
    {.name = "vel_tru_file", .type = kind::name, .rec = record::io, .def = "n/a",
     .meaning = "true model: simulated in forward modelling; with vel_Err_file the model error is reported",
     .serves = both, .everywhere = false, .field = io<&io_param::vel_tru_file>},
    {.name = "vel_Err_file", .type = kind::name, .rec = record::io, .def = "n/a",
     .meaning = "stem of the model-error history <vel_Err_file>B<nbundles>.dat (the distance to vel_tru_file, one "
                "float32 per iteration, appended)",
     .serves = inversion, .everywhere = false, .field = io<&io_param::vel_Err_file>},
    {.name = "dat_Err_file", .type = kind::name, .rec = record::io, .def = "n/a",
     .meaning = "stem of the data-error history <dat_Err_file>B<nbundles>.dat (the square root of the misfit, one "
                "float32 per iteration, appended)",
     .serves = inversion, .everywhere = false, .field = io<&io_param::dat_Err_file>},
    {.name = "grd_ite_file", .type = kind::name, .rec = record::io, .def = "n/a",
     .meaning = "stem of the gradient files of every iteration, <grd_ite_file>B<nbundles>_<iter>.dat",
     .serves = inversion, .everywhere = false, .field = io<&io_param::grd_ite_file>},
    {.name = "csgin_file", .type = kind::name, .rec = record::io, .def = "n/a",
     .meaning = "recorded gathers: the prefix of their files, int(f0) put into its directory part; an inversion "
                "needs it",
     .serves = inversion, .field = io<&io_param::csgin_file>},
    {.name = "csgout_file", .type = kind::name, .rec = record::io, .def = "n/a",
     .meaning = "prefix of the gathers written by forward modelling (required there), int(f0) put into its "
                "directory part",
     .serves = forward, .field = io<&io_param::csgout_file>},
    {.name = "csgfile_ext", .type = kind::name, .rec = record::io, .def = ".bin",
     .meaning = "recorded gathers: the extension of their files", .serves = inversion,
     .field = io<&io_param::csgfile_ext>},
    {.name = "trvlTim_file", .type = kind::name, .rec = record::io, .def = "n/a",
     .meaning = "read and reported only", .serves = both, .field = io<&io_param::trvlTim_file>},
    {.name = "waterbottom_file", .type = kind::name, .rec = record::io, .def = "n/a",
     .meaning = "water-bottom row per column: a text file, one value per line for the nx model columns (read when "
                "z_fix_v >= 1)",
     .serves = inversion, .field = io<&io_param::waterbottom_file>},
    {.name = "srcwvlt_file", .type = kind::name, .rec = record::io, .def = "n/a",
     .meaning = "source wavelet (raw float32, one sample per dt; a shorter file is padded with zeros); n/a: the "
                "built-in zero-mean Ricker wavelet of f0",
     .serves = both, .everywhere = false, .field = io<&io_param::srcwvlt_file>},
    {.name = "freq_encod_file", .type = kind::name, .rec = record::io, .def = "n/a",
     .meaning = "frequency-to-clan assignments (frequency selection): raw int32 clan numbers per call, bundle and "
                "frequency; n/a: drawn at random",
     .serves = inversion, .command_line = true, .field = io<&io_param::freq_encod_file>},
    {.name = "source_strength_file", .type = kind::name, .rec = record::io, .def = "n/a",
     .meaning = "the strength of every source: raw float32, exactly ns values, each finite and positive, "
                "multiplying the source's wavelet wherever it is injected, used from the start (an estimate of "
                "estimate_source_strength replaces them); n/a: every source of strength 1",
     .serves = both, .field = io<&io_param::source_strength_file>},
};

// The help's list, in its order: each line shows its keys with their defaults and says this.
constexpr help_line kHelpLines[] = {
    {"FWI", "1 inversion, 0 forward modelling (also on the command line)"},
    {"maxIter", "number of the last inversion iteration"},
    {"extIter", "iterations done by the earlier run this one continues"},
    {"nx, nz", "model columns and rows"},
    {"dx", "grid spacing (length unit of the velocities)"},
    {"nt, dt", "time samples and time step (s)"},
    {"FDhalfw", "stencil half-width: 2 fourth order, 4 eighth order"},
    {"npml", "absorbing-layer thickness, cells"},
    {"FREESURF", "0 absorbing top, 1 free surface, n>=2 n rows added on top (command line too)"},
    {"vmax, vmin", "velocity bounds of the updates (length unit of dx per second); vmax scales the layer"},
    {"f0", "peak frequency of the wavelet (Hz); int(f0) names the data directories"},
    {"ns, s1, ds, zs", "sources: count, first column, column step, row (cell indices from 1)"},
    {"ng, g1, dg, zg", "receivers: count, first column, column step, row (cell indices from 1)"},
    {"TOW", "0 all receivers; 1 a window moving with the source; 2 symmetric (command line too)"},
    {"slead, saptr", "receiver window: offset (columns) and length (receivers)"},
    {"nbundles", "number of bundles of encoded sources (command line too)"},
    {"nclans_per_bundle", "clans per bundle (frequency selection: at least the sources per bundle)"},
    {"nw", "frequency lines; <= 0: up to 2.5 f0"},
    {"MUTE", "2: 2*nt steps, the last nt recorded (frequency selection)"},
    {"Derr_mode", "without misfit: 1 adaptive gain per trace (its residual inexact), else the difference"},
    {"misfit", "difference, gain, correlation or envelope (see docs/guide.md, Which misfit); n/a: Derr_mode decides"},
    {"eps_misfit", "stabiliser of gain, correlation, envelope: fraction of the mean trace energy"},
    {"PRECND", "2 illumination, 1 depth squared, 0 none (command line too)"},
    {"CGreset, CGresetBlock",
     "the conjugate gradient restarts every CGreset iterations; CGresetBlock only counts the restart cycles (modulo "
     "it) and changes no direction"},
    {"optimizer",
     "cg the preconditioned conjugate gradient; lbfgs limited-memory BFGS, the preconditioner its first inverse "
     "Hessian (see docs/guide.md, Which optimizer)"},
    {"lbfgs_memory", "pairs of model and gradient changes the L-BFGS memory holds (>= 1)"},
    {"encode_every", "k >= 1: new encoders every k iterations (and after a failed line search); 1 after every update"},
    {"z_fix_v", ">= 1: the gradient cleared in model rows 1..z_fix_v (a row count, not a depth)"},
    {"FWD_sbsmp", "forward modelling writes every k-th sample"},
    {"XFAST", "model files: T rows of x, F columns of z"},
    {"vel_ini_file", "starting model (or vel_file)"},
    {"vel_tru_file", "true model"},
    {"vel_out_file, grd_ite_file", "stems of the per-iteration models and gradients"},
    {"dat_Err_file, vel_Err_file", "stems of the data- and model-error histories"},
    {"csgin_file, csgfile_ext", "recorded gathers: prefix and extension"},
    {"csgout_file", "prefix of the gathers written by forward modelling"},
    {"srcwvlt_file", "source wavelet (raw float32); n/a: built-in"},
    {"waterbottom_file", "water-bottom row per column (text)"},
    {"freq_encod_file", "frequency-to-clan assignments (raw int32; command line too)"},
    {"trvlTim_file", "read and reported only"},
    {"fmax", "> 0: low-pass cut-off (Hz) of wavelet and recorded data (frequency continuation)"},
    {"seed", "integer: repeatable encoder draws; n/a: from the clock"},
    {"CPML", "absorbing boundary: 0 damping layer, 1 convolutional PML (npml cells)"},
    {"LSEARCH", "line search: 0 bracketing and Brent, 1 parabola from the gradient's slope first"},
    {"estimate_wavelet", "k >= 1: the wavelet estimated from the data every k iterations"},
    {"estimate_source_strength", "k >= 1: each source's strength estimated from the data every k iterations"},
    {"source_strength_file", "strength of every source (raw float32, ns values), multiplying its wavelet"},
    {"offset_min, offset_max",
     "data selection (these and the mute keys need nbundles = ns): offsets |x receiver - x source| kept (length "
     "unit)"},
    {"mute_t0, mute_v", "data selection: samples before t0 + |offset|/v weigh 0 (s, length unit/s)"},
    {"mute_len", "data selection: samples after t0 + |offset|/v + mute_len weigh 0 (s)"},
    {"mute_taper", "data selection: cosine taper at each edge of the mute window (s)"},
    {"smooth_x, smooth_z",
     "> 0: Gaussian smoothing of the preconditioned gradient, standard deviations along x, z (length unit)"},
};
// clang-format on

// A field left negative (numbers) or n/a (names) by the key a fallback stands in for.
bool unset(const field_ref& f) {
  // Exactly 0 counts as set: with vmax = 0 in the file vmx is not consulted, and the 0 is left for
  // the range check to refuse. A missing vmax stores its default -1, which is negative and lets
  // vmx be read.
  if (float* const* p = std::get_if<float*>(&f)) return **p < 0.0f;
  // The field already holds the main key's value or its default "n/a" at this point, so a missing
  // vel_ini_file and one written as n/a look the same and both let vel_file be read.
  if (std::string* const* p = std::get_if<std::string*>(&f)) return is_na(**p);
  // Integer and logical fields have no value that means unset, so a fallback row for such a key
  // would never be looked up.
  return false;
}

// The text a reader takes in place of a missing key: the default as printed, or the value it
// stands for where the default is written in words ("all offsets", "cg").
std::string_view default_text(const key& k) { return k.value.empty() ? k.def : k.value; }

// Turns the default written in the table into a value of the field's type with the same reader
// that a value from the file would need, so the printed default and the one in use cannot drift
// apart. An empty optional means that the row has no default: "25" of npml gives 25, while "none"
// of dx gives nothing.
template <class T, class Read>
std::optional<T> default_of(const key& k, Read read) {
  const std::string_view text = default_text(k);
  // An empty text is what the fallback rows carry: they bring no default of their own, since the
  // row they stand in for has already applied one.
  if (text == "none" || text.empty()) return std::nullopt;
  T v{};
  // This is a mistake in the table and not in the user's input, hence an exception instead of a
  // fatal message: a default of "200" on an int8 row would end here. The default is worked out as
  // an argument before the file is read, so it shows even when the key is present in the file.
  if (!read(text, v)) throw std::logic_error("the default of key " + std::string(k.name) + " does not read");
  return v;
}

// Has the signature of the free_format readers so that default_of can serve the text rows too. It
// accepts any text, so the exception in default_of cannot arise for them.
bool read_text(std::string_view field, std::string& v) {
  v = ms::name100(field);
  return true;
}

// The code of a choice: its position among the names + 1, 0 for n/a; any other name stops.
std::int8_t choice_code(const key& k, const std::string& text, const std::string& parfile) {
  // Code 0 is kept for "no name chosen" and is never the code of a name. This is also how
  // optimizer gets its default: the row prints cg but has n/a as its value, so a missing key
  // stores 0, whereas a name written in the file stores a code of 1 or more.
  if (is_na(text)) return 0;
  std::string names;
  for (std::size_t i = 0; i < k.choices.size(); ++i) {
    // The stored code depends on the position, so reordering the names or inserting one in the
    // middle changes the meaning of the codes for the code that reads them. The comparison is
    // exact and case sensitive: "Gain" does not match "gain".
    if (text == k.choices[i]) return static_cast<std::int8_t>(i + 1);
    // The list for the message grows with each name that did not match, so it is complete exactly
    // when the loop ends without a match.
    names += (i == 0 ? "" : ", ") + std::string(k.choices[i]);
  }
  // The plural is the key's name with an s added, giving "the misfits are" or "the optimizers
  // are"; a new choice key should have a name that allows this.
  fatal("bad value for key " + std::string(k.name) + " in parameter file " + parfile + ": " + text + " (the " +
        std::string(k.name) + "s are " + names + ")");
}

// The lookups of one row, on rank 0: the file, then the command line over it.
void look_up(const key& k, const targets& t, const std::string& parfile, const myparser::args_t& args) {
  using namespace myparser;
  // The table holds string views, while the parser calls and the messages below work with a
  // std::string, so the name is copied once here.
  const std::string name(k.name);
  const field_ref f = k.field(t);
  // Works only because the rows run in table order: the main key has been looked up by now and f
  // is its field. With vel_ini_file given, the vel_file row ends here and cannot overwrite it.
  // Were the fallback row first, it would test a field that has not been filled yet.
  if (!k.fallback_of.empty() && !unset(f)) return;
  // Presence is asked of the parameter file only; the command line does not set the flag.
  // int32_or_na is left out because its flag depends on the text as well: seed = n/a is present in
  // the file but counts as not given.
  if (k.given && k.type != kind::int32_or_na) *k.given(t) = holds_key(parfile, name);
  switch (k.type) {
    case kind::int8: {
      // std::get throws std::bad_variant_access if the row's field is of another type than its
      // kind calls for, so a mismatch in the table stops the first lookup of the row instead of
      // writing through a wrong pointer.
      std::int8_t& v = *std::get<std::int8_t*>(f);
      readparfileinteger1(parfile, name, v, default_of<std::int8_t>(k, free_format::read_int8));
      // The value from the file goes in as the default of the command-line lookup, which is what
      // gives the command line the last word without losing the file's value when it does not name
      // the key. The order of the two calls therefore matters.
      if (k.command_line) readcmdinteger1(args, name, v, v);
      break;
    }
    case kind::int32: {
      std::int32_t& v = *std::get<std::int32_t*>(f);
      readparfileinteger(parfile, name, v, default_of<std::int32_t>(k, free_format::read_int32));
      // Rows such as nx, with the default "none", hand over an empty optional here, which leaves
      // the case of a missing key to the parser function.
      if (k.command_line) readcmdinteger(args, name, v, v);
      break;
    }
    case kind::real:
      // command_line is not looked at for this kind, nor for logical, choice and int32_or_na.
      // Setting it on such a row has no effect until a command-line call is added to its case.
      readparfilereal(parfile, name, *std::get<float*>(f), default_of<float>(k, free_format::read_real));
      break;
    case kind::logical:
      // Reads the default "F" of XFAST with the same reader as a value in the file, so the table
      // may write it in any form that read_logical accepts.
      readparfilelogical(parfile, name, *std::get<bool*>(f), default_of<bool>(k, free_format::read_logical));
      break;
    case kind::name: {
      std::string& v = *std::get<std::string*>(f);
      // read_text brings the default into the form of ms::name100. For vel_file the default is
      // empty, so default_of returns nothing and the parser is told of no default.
      readparfilestring(parfile, name, v, default_of<std::string>(k, read_text));
      if (k.command_line) readcmdstring(args, name, v, v);
      break;
    }
    case kind::choice: {
      // The name is read into a local text first, because the field itself is an std::int8_t that
      // holds only the code.
      std::string text;
      // The default is passed as text and goes through choice_code like a name from the file, so a
      // default that is neither n/a nor one of the choices would be refused like bad input.
      readparfilestring(parfile, name, text, std::string(default_text(k)));
      *std::get<std::int8_t*>(f) = choice_code(k, ms::trim(text), parfile);
      break;
    }
    case kind::int32_or_na: {
      // Any integer is a value, so absence is told by the text: n/a when the key is missing.
      std::string text;
      // Reading the key as an integer would leave no number free to mean "not given", since seed =
      // 0 and seed = -1 are both legal. As text, the default n/a stays apart from every integer.
      readparfilestring(parfile, name, text, std::string(default_text(k)));
      const bool given = !is_na(text);
      // Set in both cases, so the flag is defined whether or not the key was there. The integer
      // field, in contrast, is written only when a value is given and otherwise keeps what it
      // held, so the flag has to be asked before the number is used.
      if (k.given) *k.given(t) = given;
      // The test of given comes first, so n/a is never handed to the integer reader, which would
      // refuse it and stop the run. Text such as "abc", or an integer outside the int32 range,
      // does stop it.
      if (given && !free_format::read_int32(text, *std::get<std::int32_t*>(f)))
        fatal("bad value for key " + name + " in parameter file " + parfile + ": " + ms::trim(text));
      break;
    }
  }
}

std::string num(double v) {
  char b[32];
  // Six significant digits: a float 0.1 widened to double prints as 0.1 and not as 0.10000000149,
  // but an integer such as 1234567 would turn into 1.23457e+06, which is why check prints integer
  // rows another way.
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

// choice is not counted as an integer although its field is an std::int8_t, because its value is a
// code that means nothing to the user.
bool is_integer(kind k) { return k == kind::int8 || k == kind::int32 || k == kind::int32_or_na; }

}  // namespace

// The view covers static constant data, so it stays valid for the whole run and may be kept by the
// caller.
std::span<const key> keys() { return kKeys; }
// A separate list with its own order and grouping: one line may name several keys, as in "nx, nz".
// A key added to kKeys does not appear here by itself and needs its own entry.
std::span<const help_line> help_lines() { return kHelpLines; }

// Compares whole names, so "CGreset" does not find CGresetBlock. Fallback names such as vmx are
// rows of their own and are found too.
const key* find(std::string_view name) {
  for (const key& k : kKeys)
    if (k.name == name) return &k;
  // Callers have to test for null: an unknown name is an ordinary answer here, and it is check
  // that turns it into an error.
  return nullptr;
}

// Every rank has to call this with the same record, since the lookups are done on the root and the
// results are then broadcast. Only rows of record r are touched, so only the targets of that
// record need to be set.
void read(record r, const targets& t, const std::string& parfile, const myparser::args_t& args) {
  // All lookups of the record finish before the first broadcast. If a row were sent as soon as it
  // was read, vmax would go out as -1 and the value that the later vmx row puts into the same
  // field would stay on the root.
  mympi0::on_root([&] {
    for (const key& k : kKeys)
      if (k.rec == r) look_up(k, t, parfile, args);
  });
  // The loop runs on every rank over the same constant table with the same conditions, so the
  // broadcasts come in the same order everywhere. A condition that depends on a value known to the
  // root alone would break that pairing.
  for (const key& k : kKeys) {
    // A fallback row shares its field with the main row, whose broadcast already carries the final
    // value. Rows with everywhere = false, such as the model file names, are left alone: on the
    // other ranks those fields keep what they held before the call.
    if (k.rec != r || !k.everywhere || !k.fallback_of.empty()) continue;
    std::visit(
        [](auto* p) {
          // The test is made at compile time, so for each pointer type only the matching call is
          // instantiated. Names need the call of their own because they are text, whereas the
          // other fields are single numbers or logicals.
          if constexpr (std::is_same_v<decltype(p), std::string*>)
            mympi0::bcast_name(*p);
          else
            mympi0::bcast(*p);
        },
        k.field(t));
  }
  // The flags follow in a second pass over the same table. Without it the other ranks would have
  // the value 0 of a missing mute_v but no means of telling that it was not given. A row that is
  // not sent everywhere keeps its flag on the root as well.
  for (const key& k : kKeys)
    if (k.rec == r && k.everywhere && k.given) mympi0::bcast(*k.given(t));
}

// Takes the value as a double so that one function serves all numeric rows: the int8, int32 and
// float fields all convert to double exactly, and the comparisons below lose nothing.
void check(std::string_view name, double value) {
  const key* k = find(name);
  // Asking for a key without a range is an error in the calling code, not in the input. It applies
  // to FREESURF or s1, whose limits are only described in words under allowed, and to a fallback
  // name: vmax has to be checked under its own name even when vmx supplied the value.
  if (!k || !k->check.checked) throw std::logic_error("no plain range for key " + std::string(name));
  const range& c = k->check;
  // A listed value passes whatever the bound says. For FDhalfw, 2 is accepted here although the
  // bound starts at 4.
  bool ok = std::find(c.values.begin(), c.values.end(), value) != c.values.end();
  // Tried only when the list did not match. For FDhalfw = 3 the comparison 3 >= 4 fails and the
  // run stops with "must be 2 or at least 4". NaN fails either comparison; infinity is refused
  // only where the row asks for a finite value.
  if (!ok && c.has_lo) ok = (c.lo_open ? value > c.lo : value >= c.lo) && (!c.finite || std::isfinite(value));
  if (ok) return;
  std::string rule;
  // A rule written in the table takes the place of the derived text completely, so it must state
  // or explain the bound itself and has to be kept in step when the bound changes.
  if (c.rule) {
    rule = c.rule;
  } else {
    // Derived from the same range that has just refused the value, so the message cannot disagree
    // with the test.
    rule = "must be " + range_text(*k);
  }
  // Integer rows are printed in full digits, since %g would shorten large ones. The cast loses
  // nothing as long as the caller passes the integer field of the row.
  const std::string shown = is_integer(k->type) ? ms::decimal_text(static_cast<long long>(value)) : num(value);
  // Unlike the errors in look_up, which arise on the root only, this one is raised through
  // fatal_all, as the values are checked after they have been broadcast.
  fatal_all("bad value for key " + std::string(name) + ": " + shown + " (" + rule + ")");
}

// Describes what may be written in the parameter file, not how the value is stored: a choice is
// kept as an std::int8_t but described by its names.
std::string type_text(const key& k) {
  switch (k.type) {
    case kind::int8:
      // The width is spelled out because it limits the input: a value such as 200 does not fit the
      // field and read_int8 refuses it.
      return "integer (8 bits: -128..127)";
    case kind::int32:
      return "integer";
    case kind::real:
      return "real";
    case kind::logical:
      return "logical (T or F)";
    case kind::name:
      return "text (a file name: the rest of the line, up to 100 characters)";
    case kind::choice: {
      std::string names;
      for (std::size_t i = 0; i < k.choices.size(); ++i) names += (i == 0 ? "" : ", ") + std::string(k.choices[i]);
      // n/a is added by hand, as it is not among the choices; choice_code accepts it and stores 0.
      return "one of the names " + names + ", or n/a";
    }
    case kind::int32_or_na:
      return "integer, or n/a";
  }
  // Reached only by a kind that has no case above. A new kind needs one here and one in look_up,
  // or its description stays empty and its rows are silently not read.
  return {};
}

// Tells which kind of run the key matters to. It is description only: look_up and read do not test
// serves, so a key meant for inversion is read in forward modelling too.
std::string modes_text(const key& k) {
  switch (k.serves) {
    case forward:
      return "forward modelling";
    case inversion:
      return "inversion";
    case both:
      return "forward modelling and inversion";
  }
  return {};
}

// Builds the words from the numbers of the range and ignores rule, so a row with a rule of its own
// still gets a plain range here: smooth_x gives "at least 0, finite".
std::string range_text(const key& k) {
  const range& c = k.check;
  // An empty text means that the row has no plain range, not that any value will do; such a row
  // may describe its limits under allowed.
  if (!c.checked) return {};
  std::string text;
  // The word "or" goes before the last value only when no bound follows, because the bound brings
  // its own. The values 0 and 1 without a bound give "0 or 1"; the single 2 of FDhalfw gives just
  // "2" here and becomes "2 or at least 4" below.
  for (std::size_t i = 0; i < c.values.size(); ++i)
    text += (i == 0 ? "" : (i + 1 == c.values.size() && !c.has_lo ? " or " : ", ")) + std::to_string(c.values[i]);
  if (c.has_lo) {
    if (!text.empty()) text += " or ";
    // An open bound at 0 is worded as "positive". An open bound elsewhere, say at 5, would read
    // "above 5", and a closed one "at least 5". The exact comparison with 0.0 is sound because lo
    // is a constant from the table and not a computed number.
    if (c.lo_open && c.lo == 0.0)
      text += "positive";
    else
      text += (c.lo_open ? "above " : "at least ") + num(c.lo);
    // Inside the branch of the bound, as in check, where finiteness is asked only of values that
    // pass by the bound and not of listed ones.
    if (c.finite) text += ", finite";
  }
  return text;
}

}  // namespace vornal::key_table
