// A process's share of the acquisition: its bundles, their clans and sources, the receiver
// ranges they record on, the encoders, and the gather work arrays.
//
// Numbering: sources 1..ns, receivers 1..ng, bundles 1..nbtot, clans 1..nc of a bundle.
// Source isrc stands at column s1 + (isrc-1)*ds, receiver j at column g1 + (j-1)*dg.
#pragma once

#include "core/array.hpp"
#include "core/offvec.hpp"

namespace vornal {

struct src {
  int ri1 = 0, ri2 = 0;  // first and last receiver that records this source
  Array2 csgobs;         // rows 1..2*nw by receivers ri1..ri2: recorded spectra (re, im per
                         // frequency index); empty (0 x 0) unless SINU
};

struct clan {
  OffVec<vornal::src> src;  // its sources, indexed by global source number si1..si2
  int si1 = 0, si2 = 0;     // first and last source of the clan
  int ri1 = 0, ri2 = 0;     // union of its sources' receiver windows
  int rj1 = 0, rj2 = 0;     // receivers common to all its sources
};

struct bund {
  int si1 = 0, si2 = 0;  // first and last source of the bundle
  int ri1 = 0, ri2 = 0;  // receivers covering all its sources
  int rj1 = 0, rj2 = 0;  // receivers of its traces: trace k is receiver rj1 + k - 1
  int nc = 0;            // number of clans
  OffVec<vornal::clan> clan;  // 1..nc
  OffVec<int> polarity;       // si1..si2: +1 or -1
  OffVec<int> delay;          // si1..si2: delay in time steps, 0..MaxSrcDelay
  OffVec<int> ci_von_nw;      // 1..nw: clan emitting each frequency index (SINU only)
  OffVec<float> enc_rand;     // si1..si2: quasi-random numbers last drawn
};

// Gather work arrays, (row, trace) from 1, rows fastest; traces 1..maxnr.
struct csg {
  Array2 c;  // simulated, nt rows
  Array2 o;  // observed (encoded), nt rows; 0 x 0 when SINU
  Array2 e;  // residual / read buffer / frequency-domain traces (nt or 2*nw rows, or empty)
};

struct pr {
  int bi1 = 1, bi2 = 0;      // this process's bundles; bi1 > bi2 when it owns none
  OffVec<vornal::bund> bund;  // bi1..bi2
  vornal::csg csg;
};

}  // namespace vornal
