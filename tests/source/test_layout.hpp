// Small hand-built acquisition shares for the source and encoding tests: bundles and clans
// split the way the layout does (extra sources to the first bundles and clans), every source
// recording on receivers 1..ng, encoders neutral until drawn.
#pragma once

#include <algorithm>

#include "acquisition/records.hpp"
#include "config/params.hpp"

namespace vornal::testing {

// A grid x = -3..20, z = -3..12 (lx = 2), sources on row zs = 2 from column s1 = 2 every ds = 3,
// receivers on row zg = 5 from column g1 = 1 every dg = 2.
inline entire_param small_param(int ns, int nbtot, int ncb, int nt, int nw, bool sinu) {
  entire_param ep;
  ep.op.SINU = sinu ? 1 : 0;
  ep.op.TOW = sinu ? 1 : 0;
  ep.op.Derr_mode = 1;
  ep.dm.lx = 2;
  ep.dm.x1 = -3;
  ep.dm.x6 = 20;
  ep.dm.z1 = -3;
  ep.dm.z6 = 12;
  ep.dm.nt = nt;
  ep.dm.dt = 0.002f;
  ep.sr.ns = ns;
  ep.sr.nbtot = nbtot;
  ep.sr.ncb = ncb;
  ep.sr.nw = nw;
  ep.sr.w1 = ep.sr.dw = 6.2831855f / (static_cast<float>(nt) * ep.dm.dt);
  ep.sr.s1 = 2;
  ep.sr.ds = 3;
  ep.sr.zs = 2;
  ep.sr.ng = 6;
  ep.sr.g1 = 1;
  ep.sr.dg = 2;
  ep.sr.zg = 5;
  ep.io.csgin_file = "n/a";
  ep.io.csgfile_ext = ".bin";
  ep.io.freq_encod_file = "n/a";
  ep.sr.s.allocate(1, nt);
  for (int i = 1; i <= nt; ++i) ep.sr.s(i) = 0.5f + 0.25f * static_cast<float>(i);
  return ep;
}

inline void split(int n, int parts, int part, int first, int& lo, int& hi) {
  const int q = n / parts, r = n % parts, k = part - 1;
  lo = k < r ? first + q * k + k : first + q * k + r;
  hi = lo + (k < r ? q : q - 1);
}

inline bund make_bund(int ib, const entire_param& ep) {
  bund b;
  split(ep.sr.ns, ep.sr.nbtot, ib, 1, b.si1, b.si2);
  b.nc = std::min(b.si2 - b.si1 + 1, ep.sr.ncb);
  b.clan.allocate(1, b.nc);
  for (int ic = 1; ic <= b.nc; ++ic) {
    clan& c = b.clan(ic);
    split(b.si2 - b.si1 + 1, b.nc, ic, b.si1, c.si1, c.si2);
    c.src.allocate(c.si1, c.si2);
    for (int is = c.si1; is <= c.si2; ++is) {
      c.src(is).ri1 = 1;
      c.src(is).ri2 = ep.sr.ng;
      if (ep.op.SINU) {
        c.src(is).csgobs.allocate(1, 2 * ep.sr.nw, 1, ep.sr.ng);
        c.src(is).csgobs.fill(0.0f);
      }
    }
    c.ri1 = c.rj1 = 1;
    c.ri2 = c.rj2 = ep.sr.ng;
  }
  b.ri1 = b.rj1 = 1;
  b.ri2 = b.rj2 = ep.sr.ng;
  if (ep.op.SINU) {
    b.ci_von_nw.allocate(1, ep.sr.nw);
    b.ci_von_nw.fill(0);
  }
  b.polarity.allocate(b.si1, b.si2);
  b.polarity.fill(1);
  b.delay.allocate(b.si1, b.si2);
  b.delay.fill(0);
  b.enc_rand.allocate(b.si1, b.si2);
  b.enc_rand.fill(0.0f);
  return b;
}

// Bundles bi1..bi2 (none when bi2 < bi1) and gather arrays of nt rows by ng traces.
inline pr make_pr(const entire_param& ep, int bi1, int bi2) {
  pr p;
  p.bi1 = bi1;
  p.bi2 = bi2;
  if (bi2 < bi1) return p;
  p.bund.allocate(bi1, bi2);
  for (int ib = bi1; ib <= bi2; ++ib) p.bund(ib) = make_bund(ib, ep);
  const int nt = ep.dm.nt, ntr = ep.sr.ng;
  p.csg.c.allocate(1, nt, 1, ntr);
  p.csg.c.fill(0.0f);
  if (!ep.op.SINU) {
    p.csg.o.allocate(1, nt, 1, ntr);
    p.csg.o.fill(0.0f);
  }
  p.csg.e.allocate(1, ep.op.SINU ? 2 * ep.sr.nw : nt, 1, ntr);
  p.csg.e.fill(0.0f);
  return p;
}

}  // namespace vornal::testing
