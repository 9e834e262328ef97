// The source iterator and the injection of encoded sources and residuals into a wavefield.
#include "source/source_multi.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/fatal.hpp"

namespace vornal {

namespace {

// Frequency selection needs a frequency axis and, for every frequency index, an existing clan
// that holds at least one source; otherwise the walk below would read past its arrays or
// yield a source of the wrong clan.
[[noreturn]] void bad_assignment(const bund& b, int iw, const std::string& what) {
  fatal("iter_src_in_bund: frequency index " + std::to_string(iw) + " of the bundle of sources " +
        std::to_string(b.si1) + ".." + std::to_string(b.si2) + " " + what);
}

void check_frequency_assignment(const bund& b, const entire_param& ep) {
  const int nw = ep.sr.nw;
  if (nw < 1) fatal("iter_src_in_bund: frequency selection needs nw >= 1, found nw = " + std::to_string(nw));
  if (!b.ci_von_nw.allocated() || b.ci_von_nw.lo() > 1 || b.ci_von_nw.hi() < nw)
    bad_assignment(b, std::max(b.ci_von_nw.hi() + 1, 1), "has no clan assigned");
  for (int iw = 1; iw <= nw; ++iw) {
    const int ic = b.ci_von_nw(iw);
    if (ic < 1 || ic > b.nc || !b.clan.allocated() || ic < b.clan.lo() || ic > b.clan.hi())
      bad_assignment(b, iw, "is given to clan " + std::to_string(ic) + ", outside 1.." + std::to_string(b.nc));
    if (b.clan(ic).si1 > b.clan(ic).si2)
      bad_assignment(b, iw, "is given to clan " + std::to_string(ic) + ", which holds no source");
  }
}

}  // namespace

bool iter_src_in_bund::next(int& isrc, const bund& b, const entire_param& ep, int& iclan, int& iw0) {
  if (!ep.op.SINU) {
    // Time encoding: one loop over the bundle's sources.
    if (d0_initial_) {
      d0_I_ = b.si1;
      d0_initial_ = false;
    }
    isrc = d0_I_;
    if (d0_I_ > b.si2) {
      d0_initial_ = true;
      return false;
    }
    ++d0_I_;
    return true;
  }

  // Frequency selection: outer loop over the frequency indices 1..nw, inner loop over the
  // sources of the clan that emits the current one.
  const int nw = ep.sr.nw;
  auto advance_outer = [&](int& value) {  // false when exhausted
    if (d0_initial_) {
      d0_I_ = 1;
      d0_initial_ = false;
    }
    value = d0_I_;
    if (d0_I_ > nw) {
      d0_initial_ = true;
      return false;
    }
    ++d0_I_;
    return true;
  };
  auto advance_inner = [&](int ic, int& value) {
    const vornal::clan& c = b.clan(ic);
    if (d1_initial_) {
      d1_I_ = c.si1;
      d1_initial_ = false;
    }
    value = d1_I_;
    if (d1_I_ > c.si2) {
      d1_initial_ = true;
      return false;
    }
    ++d1_I_;
    return true;
  };

  if (own_initial_) {
    check_frequency_assignment(b, ep);
    advance_outer(IW0_);
    own_initial_ = false;
  }
  int ic = b.ci_von_nw(IW0_);
  int value = 0;
  if (advance_inner(ic, value)) {
    isrc = value;
    iclan = ic;
    iw0 = IW0_;
    return true;
  }
  if (!advance_outer(IW0_)) {
    own_initial_ = true;
    iw0 = IW0_;
    return false;
  }
  ic = b.ci_von_nw(IW0_);
  advance_inner(ic, value);  // the clan is not empty (checked above): yields its si1
  isrc = value;
  iclan = ic;
  iw0 = IW0_;
  return true;
}

void inject_sources(Array2& wvfld, int it, const bund& b, const entire_param& ep, const Array2& vdt2, bool reverse) {
  inject_sources(wvfld, it, b, ep, vdt2, reverse, vdt2.xlo(), vdt2.xhi());
}

void inject_sources(Array2& wvfld, int it, const bund& b, const entire_param& ep, const Array2& vdt2, bool reverse,
                    int xlo, int xhi) {
  const sr_param& sr = ep.sr;
  const float sign = reverse ? -1.0f : 1.0f;
  // Rows at the source depth; element x is at offset x - xlo.
  float* w = wvfld.row(sr.zs);
  const float* v = vdt2.row(sr.zs);
  const int wx0 = wvfld.xlo(), vx0 = vdt2.xlo();

  iter_src_in_bund iter;
  int isrc = 0, iclan = 0, iw0 = 0;
  if (!ep.op.SINU) {
    while (iter.next(isrc, b, ep)) {
      const int n = it - b.delay(isrc);
      const int x = sr.s1 + (isrc - 1) * sr.ds;
      if (n < 1 || x < xlo || x > xhi) continue;  // still silent at this step, or elsewhere
      const float a = static_cast<float>(b.polarity(isrc)) * strength_of(sr, isrc) * sr.s(n);
      w[x - wx0] = std::fma(a, sign * v[x - vx0], w[x - wx0]);
    }
    return;
  }

  const float t = static_cast<float>(it - 1) * ep.dm.dt;
  while (iter.next(isrc, b, ep, iclan, iw0)) {
    const int x = sr.s1 + (isrc - 1) * sr.ds;
    if (x < xlo || x > xhi) continue;
    const float omega = std::fma(static_cast<float>(iw0 - 1), sr.dw, sr.w1);
    const float theta = std::fma(omega, t, sr.phw(iw0));
    const float q = std::cos(theta);
    const float ph = static_cast<float>(b.polarity(isrc)) * strength_of(sr, isrc);
    w[x - wx0] = std::fma(q * sr.sw(iw0), ph * v[x - vx0] * sign, w[x - wx0]);
  }
}

void inject_misfit(Array2& wvfld, int it, const bund& b, const Array2& res, const entire_param& ep,
                   const Array2& vdt2) {
  inject_misfit(wvfld, it, b, res, ep, vdt2, vdt2.xlo(), vdt2.xhi());
}

void inject_misfit(Array2& wvfld, int it, const bund& b, const Array2& res, const entire_param& ep, const Array2& vdt2,
                   int xlo, int xhi) {
  const sr_param& sr = ep.sr;
  float* w = wvfld.row(sr.zg);
  const float* v = vdt2.row(sr.zg);
  const int wx0 = wvfld.xlo(), vx0 = vdt2.xlo();

  if (!ep.op.SINU) {
    // Rows of res are time samples; trace k belongs to receiver rj1 + k - 1.
    const int nb = b.rj2 - b.rj1 + 1;
    for (int k = 1; k <= nb; ++k) {
      const int x = sr.g1 + (b.rj1 + k - 2) * sr.dg;
      if (x < xlo || x > xhi) continue;
      w[x - wx0] = std::fma(res(it, k), v[x - vx0], w[x - wx0]);
    }
    return;
  }

  // Rows 2*iw0-1 and 2*iw0 of res: amplitude and phase of the residual line iw0, added at
  // the receivers of the clan that emits it, once per source of that clan.
  const float t = static_cast<float>(it - 1) * ep.dm.dt;
  iter_src_in_bund iter;
  int isrc = 0, iclan = 0, iw0 = 0;
  while (iter.next(isrc, b, ep, iclan, iw0)) {
    const vornal::clan& c = b.clan(iclan);
    const float omega = std::fma(static_cast<float>(iw0 - 1), sr.dw, sr.w1);
    for (int rj = c.rj1; rj <= c.rj2; ++rj) {
      const int k = rj - b.rj1 + 1;
      const int x = sr.g1 + (rj - 1) * sr.dg;
      if (x < xlo || x > xhi) continue;
      w[x - wx0] = std::fma(v[x - vx0], res(2 * iw0 - 1, k) * std::cos(omega * t + res(2 * iw0, k)), w[x - wx0]);
    }
  }
}

}  // namespace vornal
