// A process's share of the acquisition: bundles over processes, sources over bundles and
// clans, receiver windows over sources, and the gather work arrays.
#include "acquisition/layout.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "config/lowpass.hpp"
#include "config/mystring_mod.hpp"
#include "core/fatal.hpp"
#include "core/mympi0.hpp"
#include "io/myio.hpp"
#include "source/myrand.hpp"

namespace vornal {

namespace {

// Memory of an array of `count` 4-byte elements, as the byte reports count it.
float bytes_of(long long count) { return 4.0f * static_cast<float>(count); }

// Frequency continuation: rows 1..2*nw of every trace of a frequency-domain gather file, each
// line multiplied by the low-pass filter's gain. fmax may have capped nw below the lines of
// the file, so its rows per trace come from its size.
void read_lines_filtered(Array2& obs, const std::string& name, int nw) {
  const int ntr = obs.nz(), rows = 2 * nw;
  if (ntr < 1 || rows < 1) return;
  std::error_code ec;
  const std::uintmax_t values = std::filesystem::file_size(name, ec) / 4;
  const std::uintmax_t per_trace = ec ? 0 : values / static_cast<std::uintmax_t>(ntr);
  if (ec || values % static_cast<std::uintmax_t>(ntr) != 0 || per_trace % 2 != 0 ||
      per_trace < static_cast<std::uintmax_t>(rows)) {
    if (ec) myio::read_record(name, obs.data(), obs.size());  // the reader's own message
    fatal("frequency-domain gather file " + name + " holds " + std::to_string(values) + " values: not " +
          std::to_string(ntr) + " traces of an even number of rows, at least 2*nw = " + std::to_string(rows));
  }
  std::vector<float> all(static_cast<std::size_t>(values));
  myio::read_record(name, all.data(), all.size(), static_cast<std::size_t>(per_trace), "value");
  for (int j = 0; j < ntr; ++j) {
    float* col = obs.data() + static_cast<std::size_t>(j) * rows;
    std::copy_n(all.data() + static_cast<std::size_t>(j) * per_trace, rows, col);
    lowpass::apply_lines(col, nw);
  }
}

}  // namespace

void partitionbegend(int& beg, int& end, int n, int nproc, int rank, bool fromEnd) {
  const int q = n / nproc, r = n % nproc, k = rank;
  if (fromEnd) {
    // The last r ranks take one extra item each.
    if (k < nproc - r) {
      beg = q * k + 1;
      end = q * (k + 1);
    } else {
      const int m = k - (nproc - r);
      beg = q * k + m + 1;
      end = q * (k + 1) + m + 1;
    }
  } else {
    // The first r ranks take one extra item each.
    if (k < r) {
      beg = q * k + k + 1;
      end = q * (k + 1) + k + 1;
    } else {
      beg = q * k + r + 1;
      end = q * (k + 1) + r;
    }
  }
}

int ridx1(int isrc, const entire_param& ep) {
  const sr_param& sr = ep.sr;
  const int xs = sr.s1 + (isrc - 1) * sr.ds;  // source column
  // The first receiver at or beyond column xs + slead, but not before receiver 1.
  const float q = std::ceil(static_cast<float>(xs + sr.slead - sr.g1) / static_cast<float>(sr.dg));
  return std::max(static_cast<int>(q), 0) + 1;
}

int ridx2(int isrc, const entire_param& ep) { return std::min(ridx1(isrc, ep) + ep.sr.saptr - 1, ep.sr.ng); }

void init_src(src& s, int isrc, const entire_param& ep, float& bytes) {
  if (ep.op.TOW != 0) {
    s.ri1 = ridx1(isrc, ep);
    s.ri2 = ridx2(isrc, ep);
  } else {
    s.ri1 = 1;
    s.ri2 = ep.sr.ng;
  }
  if (ep.op.SINU == 0) {
    s.csgobs.allocate(1, 0, 1, 0);
    return;
  }
  // Recorded spectra: rows 1..2*nw (re, im per frequency index) by the source's receivers.
  const int nw = ep.sr.nw;
  s.csgobs.allocate(1, 2 * nw, s.ri1, s.ri2);
  bytes += bytes_of(static_cast<long long>(s.csgobs.size()));  // an empty window costs nothing
  if (is_na(ep.io.csgin_file)) {
    std::printf("csgin_file inexistent for FWI, SINU !!!\n");
    std::fflush(stdout);
    s.csgobs.fill(0.0f);
    return;
  }
  const std::string name = myio::gather_name(ep.io.csgin_file, "", isrc, ep.io.csgfile_ext);
  if (lowpass::active()) {
    read_lines_filtered(s.csgobs, name, nw);
    return;
  }
  myio::read_record(name, s.csgobs.data(), s.csgobs.size(), static_cast<std::size_t>(2 * nw), "value");
}

void init_clan(clan& c, int ic, int nc, int si1, int si2, const entire_param& ep, float& bytes) {
  // The bundle's n sources split into nc runs; the first r clans take one more.
  const int n = si2 - si1 + 1, q = n / nc, r = n % nc, k = ic - 1;
  if (k < r) {
    c.si1 = si1 + q * k + k;
    c.si2 = c.si1 + q;
  } else {
    c.si1 = si1 + q * k + r;
    c.si2 = c.si1 + q - 1;
  }
  c.src.allocate(c.si1, c.si2);
  for (int isrc = c.si1; isrc <= c.si2; ++isrc) init_src(c.src(isrc), isrc, ep, bytes);
  c.ri1 = c.src(c.si1).ri1;
  c.ri2 = c.src(c.si2).ri2;
  c.rj1 = c.src(c.si2).ri1;
  c.rj2 = c.src(c.si1).ri2;
}

void init_bund(bund& b, int ib, const entire_param& ep, float& bytes) {
  // The ns sources split into nbtot runs; the first r bundles take one more.
  const int ns = ep.sr.ns, nbtot = ep.sr.nbtot;
  const int q = ns / nbtot, r = ns % nbtot, k = ib - 1;
  if (k < r) {
    b.si1 = q * k + k + 1;
    b.si2 = b.si1 + q;
  } else {
    b.si1 = q * k + r + 1;
    b.si2 = b.si1 + q - 1;
  }
  b.nc = std::min(b.si2 - b.si1 + 1, static_cast<int>(ep.sr.ncb));
  if (b.nc < 1)
    fatal("bundle " + std::to_string(ib) + " has no clan: nclans_per_bundle is " + std::to_string(ep.sr.ncb) +
          ", it must be at least 1");
  b.clan.allocate(1, b.nc);
  for (int ic = 1; ic <= b.nc; ++ic) init_clan(b.clan(ic), ic, b.nc, b.si1, b.si2, ep, bytes);
  b.ri1 = b.clan(1).ri1;
  b.rj1 = b.clan(1).rj1;
  b.ri2 = b.clan(b.nc).ri2;
  b.rj2 = b.clan(b.nc).rj2;
  if (ep.op.SINU != 0) {
    b.ci_von_nw.allocate(1, ep.sr.nw);
    bytes += bytes_of(ep.sr.nw);
  }
  b.polarity.allocate(b.si1, b.si2);
  b.delay.allocate(b.si1, b.si2);
  b.enc_rand.allocate(b.si1, b.si2);
  bytes += bytes_of(3LL * (b.si2 - b.si1 + 1));
}

void init_csg(csg& g, const entire_param& ep, int maxnr, float& bytes) {
  const int nt = ep.dm.nt, nw = ep.sr.nw;
  const bool SINU = ep.op.SINU != 0;
  bytes = 0.0f;
  int rows = nt;
  g.c.allocate(1, nt, 1, maxnr);
  bytes += bytes_of(static_cast<long long>(g.c.size()));
  if (SINU) {
    g.o.allocate(1, 0, 1, 0);
    rows = 2 * nw;
  } else {
    g.o.allocate(1, nt, 1, maxnr);
    bytes += bytes_of(static_cast<long long>(g.o.size()));
  }
  if (ep.op.TOW != 0 && ep.op.FWI == 0 && !SINU) {
    g.e.allocate(1, 2 * nw, 1, maxnr);  // frequency-domain traces of forward modelling
  } else if (ep.op.FWI != 0) {
    g.e.allocate(1, rows, 1, maxnr);  // residual and read buffer of the inversion
  } else {
    g.e.allocate(1, 0, 1, 0);
  }
  bytes += bytes_of(static_cast<long long>(g.e.size()));
  // The gathers start at zero: the traces past a bundle's own (a bundle with a narrower
  // window than the widest) are never written, and the spectra are scaled as a whole.
  g.c.fill(0.0f);
  g.o.fill(0.0f);
  g.e.fill(0.0f);
}

void init_pr(pr& p, const entire_param& ep, float& bytes) {
  if (ep.sr.seed_given) {
    myrand::init_random_seed(mympi0::rank, ep.sr.seed);
  } else {
    myrand::init_random_seed(mympi0::rank);
  }
  int bi1 = 1, bi2 = 0;
  partitionbegend(bi1, bi2, ep.sr.nbtot, mympi0::nsize, mympi0::rank, true);
  init_bundles(p, ep, bi1, bi2, bytes);
}

void init_bundles(pr& p, const entire_param& ep, int bi1, int bi2, float& bytes) {
  p.bi1 = bi1;
  p.bi2 = bi2;
  bytes = 0.0f;
  if (p.bi1 > p.bi2) return;  // no bundle, no gather arrays

  p.bund.allocate(p.bi1, p.bi2);
  int maxnr = 0;  // widest receiver range of the process's bundles
  for (int ib = p.bi1; ib <= p.bi2; ++ib) {
    bund& b = p.bund(ib);
    init_bund(b, ib, ep, bytes);
    maxnr = std::max(maxnr, b.ri2 - b.ri1 + 1);
  }
  float b = 0.0f;
  init_csg(p.csg, ep, maxnr, b);
  bytes += b;
}

void init_sources_alone(pr& p, const entire_param& ep, float& bytes) {
  // The bundles of a run of nbundles = ns: bundle isrc holds source isrc, one clan, its receivers.
  entire_param one = ep;
  one.sr.nbtot = one.sr.ns;
  one.sr.ncb = 1;
  partitionbegend(p.bi1, p.bi2, one.sr.ns, mympi0::nsize, mympi0::rank, true);
  bytes = 0.0f;
  if (p.bi1 > p.bi2) return;
  p.bund.allocate(p.bi1, p.bi2);
  for (int isrc = p.bi1; isrc <= p.bi2; ++isrc) {
    bund& b = p.bund(isrc);
    init_bund(b, isrc, one, bytes);
    b.polarity.fill(1);
    b.delay.fill(0);
    b.enc_rand.fill(0.0f);
    if (b.ci_von_nw.allocated()) b.ci_von_nw.fill(1);
  }
}

void kill_bund(bund& b) {
  for (clan& c : b.clan) {
    for (src& s : c.src) s.csgobs.release();
    c.src.release();
  }
  b.clan.release();
  b.polarity.release();
  b.delay.release();
  b.ci_von_nw.release();
  b.enc_rand.release();
}

void kill_csg(csg& g) {
  g.c.release();
  g.o.release();
  g.e.release();
}

void kill_pr(pr& p) {
  if (!p.bund.allocated()) return;
  for (bund& b : p.bund) kill_bund(b);
  p.bund.release();
  kill_csg(p.csg);
}

}  // namespace vornal
