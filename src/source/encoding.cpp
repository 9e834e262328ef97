// Encoded observed supergathers and the drawing of encoders (polarities, delays, frequency
// assignments) from the quasi-random table.
#include "source/encoding.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "config/lowpass.hpp"
#include "config/mystring_mod.hpp"
#include "core/fatal.hpp"
#include "core/mympi0.hpp"
#include "io/myio.hpp"

namespace vornal {

namespace {

constexpr float kGuard = 0.00001f;  // 9.999999747e-06: keeps the extreme draws inside the range

// enc_rand(si1..si2) := the next values of this process's walk through the table.
void draw(bund& b, myrand::quasi_table& t) {
  for (int i = b.si1; i <= b.si2; ++i) b.enc_rand(i) = myrand::rand_quasi(t);
}

struct draw_range {
  float lo, span;  // lo: just below the smallest draw; span: (hi + guard) - lo
};
draw_range range_of(const bund& b) {
  float mn = b.enc_rand(b.si1), mx = b.enc_rand(b.si1);
  for (int i = b.si1; i <= b.si2; ++i) {
    mn = std::min(mn, b.enc_rand(i));
    mx = std::max(mx, b.enc_rand(i));
  }
  const float lo = mn - kGuard;
  return {lo, (mx + kGuard) - lo};
}

// Floor of a normalised draw as an integer in 0..top. Where the draws are so large that the
// guard vanishes in rounding, the largest draw lands exactly on top + 1, and a bundle of one
// such draw gives 0/0; both are kept inside the range.
int bin_of(float scaled, int top) {
  const float f = std::floor(scaled);
  if (!(f >= 0.0f)) return 0;
  if (f > static_cast<float>(top)) return top;
  return static_cast<int>(f);
}

void report_assignment(int ib, const bund& b, const entire_param& ep) {
  using mystring_mod::fmt_int;
  std::string out = "rank, ib, Encoders: MaxSrcDelay, ...ci_von_nw " + std::to_string(mympi0::rank) + " " +
                    std::to_string(ib) + " " + std::to_string(ep.sr.MaxSrcDelay) + "\n";
  const int nw = ep.sr.nw;
  std::string line;
  for (int iw = 1; iw <= nw; ++iw) {
    line += fmt_int(b.ci_von_nw(iw), 4);
    if (iw % 500 == 0 || iw == nw) {
      out += line + "\n";
      line.clear();
    }
  }
  if (nw < 1) out += "\n";
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

void load_intv_perbun(std::vector<int>& buf, const std::string& fname, int n, int nb, int ib, int k) {
  buf.assign(static_cast<std::size_t>(std::max(n, 0)), 0);
  std::FILE* f = std::fopen(fname.c_str(), "rb");
  if (!f) {
    const int code = errno;
    fatal("fname, shape(Buf), ierr " + fname + " " + std::to_string(buf.size()) + " " + std::to_string(code), "");
  }
  // Block k holds nb bundles of n integers; bundle ib's integers follow those of bundles 1..ib-1.
  const std::int64_t position = static_cast<std::int64_t>(n) * ((static_cast<std::int64_t>(k) - 1) * nb + ib - 1);
  const std::int64_t offset = 4 * position;
  const std::size_t want = buf.size();
  std::size_t got = 0;
  if (std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0 && want > 0)
    got = std::fread(buf.data(), sizeof(std::int32_t), want, f);
  std::fclose(f);
  if (got != want) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(fname, ec);
    fatal("frequency-assignment file " + fname + " is too short for bundle " + std::to_string(ib) + ", block " +
          std::to_string(k) + ": expected " + std::to_string(offset + 4 * static_cast<std::int64_t>(want)) +
          " bytes, found " + std::to_string(ec ? 0 : size));
  }
}

std::string freq_encod_file_problem(const entire_param& ep, int nblocks) {
  const std::string& fname = ep.io.freq_encod_file;
  const int nw = ep.sr.nw, nb = ep.sr.nbtot, ns = ep.sr.ns;
  std::error_code ec;
  std::FILE* f = std::filesystem::is_directory(fname, ec) ? nullptr : std::fopen(fname.c_str(), "rb");
  if (!f) return "frequency-assignment file " + fname + " (freq_encod_file) cannot be opened: " + std::strerror(errno);
  const std::uintmax_t size = std::filesystem::file_size(fname, ec);
  const std::int64_t per_block = static_cast<std::int64_t>(nw) * nb;
  const std::int64_t need = 4 * per_block * nblocks;
  if (ec || static_cast<std::int64_t>(size) < need) {
    std::fclose(f);
    return "frequency-assignment file " + fname + " is too short: the run reads " + std::to_string(nblocks) +
           " blocks of " + std::to_string(nb) + " bundles x " + std::to_string(nw) + " integers, " +
           std::to_string(need) + " bytes; the file holds " + std::to_string(ec ? 0 : size);
  }
  // Clans of bundle ib: its sources (the split of init_bund), at most nclans_per_bundle.
  const int q = ns / nb, r = ns % nb;
  std::vector<std::int32_t> block(static_cast<std::size_t>(per_block));
  std::string problem;
  for (int k = 1; k <= nblocks && problem.empty(); ++k) {
    if (std::fread(block.data(), sizeof(std::int32_t), block.size(), f) != block.size()) {
      problem = "frequency-assignment file " + fname + " cannot be read (block " + std::to_string(k) + ")";
      break;
    }
    for (int ib = 1; ib <= nb && problem.empty(); ++ib) {
      const int nc = std::min(q + (ib - 1 < r ? 1 : 0), static_cast<int>(ep.sr.ncb));
      for (int iw = 1; iw <= nw; ++iw) {
        const int ic = block[static_cast<std::size_t>(ib - 1) * nw + (iw - 1)];
        if (ic < 1 || ic > nc) {
          problem = "frequency-assignment file " + fname + ": bundle " + std::to_string(ib) + ", block " +
                    std::to_string(k) + ", frequency index " + std::to_string(iw) + " names clan " +
                    std::to_string(ic) + ", outside 1.." + std::to_string(nc);
          break;
        }
      }
    }
  }
  std::fclose(f);
  return problem;
}

void randomize_encoder(pr& p, const entire_param& ep, encoder_state& st) {
  const sr_param& sr = ep.sr;
  for (int ib = p.bi1; ib <= p.bi2; ++ib) {
    bund& b = p.bund(ib);

    // One source per bundle: nothing to encode.
    if (sr.nbtot >= sr.ns) {
      b.polarity.fill(1);
      b.delay.fill(0);
      continue;
    }

    // Each process walks its own interleaved stream: rank r reads entries r+1, r+1+nsize, ...
    // With the key seed every walk starts at an offset derived from it.
    if (!st.table.rands_read_already) {
      myrand::read_quasi_random_numbers(st.table, st.table_path);
      const int offset = sr.seed_given ? myrand::quasi_offset(sr.seed) : 0;
      st.table.PTR = (mympi0::rank + offset) % myrand::kQuasiCount + 1;
      st.table.rands_read_already = true;
    }

    // Polarities: the lower half of the drawn range gives -1, the upper half +1.
    draw(b, st.table);
    {
      const draw_range r = range_of(b);
      const float scale = 2.0f / r.span;
      for (int i = b.si1; i <= b.si2; ++i) b.polarity(i) = 2 * bin_of(scale * (b.enc_rand(i) - r.lo), 1) - 1;
    }
    b.delay.fill(0);

    if (ep.op.SINU) {
      // Frequency selection: a clan for every frequency index, drawn or prescribed.
      const int nw = sr.nw;
      if (is_na(ep.io.freq_encod_file)) {
        myrand::rand_unif_spread(std::span<int>(b.ci_von_nw.data(), static_cast<std::size_t>(nw)), b.nc, nw);
      } else {
        std::vector<int> buf;
        load_intv_perbun(buf, ep.io.freq_encod_file, nw, sr.nbtot, ib, st.KIT);
        for (int iw = 1; iw <= nw; ++iw) {
          const int ic = buf[static_cast<std::size_t>(iw - 1)];
          if (ic < 1 || ic > b.nc)
            fatal("frequency-assignment file " + ep.io.freq_encod_file + ": bundle " + std::to_string(ib) + ", block " +
                  std::to_string(st.KIT) + ", frequency index " + std::to_string(iw) + " names clan " +
                  std::to_string(ic) + ", outside 1.." + std::to_string(b.nc));
          b.ci_von_nw(iw) = ic;
        }
      }
      if (st.KIT == 1) report_assignment(ib, b, ep);
      continue;
    }

    // Time encoding: delays 0..MaxSrcDelay from a second draw.
    const int maxd = sr.MaxSrcDelay;
    if (maxd > 0) {
      draw(b, st.table);
      const draw_range r = range_of(b);
      const float m1 = static_cast<float>(maxd + 1);
      for (int i = b.si1; i <= b.si2; ++i) b.delay(i) = bin_of(m1 * (b.enc_rand(i) - r.lo) / r.span, maxd);
    }
  }
  ++st.KIT;
}

void add_encoded(Array2& o, const float* gather, int ntr, int nt, int polarity, int delay) {
  const float pol = static_cast<float>(polarity);
  for (int j = 1; j <= ntr; ++j) {
    const float* ej = gather + static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(nt);
    float* oj = o.row(j);
    for (int k = 0; k < nt - delay; ++k) oj[k + delay] = std::fma(pol, ej[k], oj[k + delay]);
  }
}

void load_n_encode_csg(int ib, pr& p, const entire_param& ep) {
  if (ep.op.SINU) fatal("freq. selec. should not call load_n_encode_csg");
  if (p.bi2 < p.bi1) {
    p.csg.o.fill(0.0f);
    return;
  }
  load_n_encode_csg(p.bund(ib), ib, p.csg, ep);
}

void load_n_encode_csg(const bund& b, int ib, csg& g, const entire_param& ep) {
  if (ep.op.SINU) fatal("freq. selec. should not call load_n_encode_csg");
  g.o.fill(0.0f);
  if (is_na(ep.io.csgin_file)) return;

  const int nt = ep.dm.nt;
  if (ep.op.TOW == 0) {
    // Every source records on all receivers: trace j of each gather adds to trace j.
    const int ntr = g.o.nz();
    for (int isrc = b.si1; isrc <= b.si2; ++isrc) {
      const std::string name = myio::gather_name(ep.io.csgin_file, "", isrc, ep.io.csgfile_ext);
      myio::read_record(name, g.e.data(), static_cast<std::size_t>(nt) * static_cast<std::size_t>(ntr),
                        static_cast<std::size_t>(nt));
      add_encoded(g.o, g.e.data(), ntr, nt, b.polarity(isrc), b.delay(isrc));
    }
    // Frequency continuation. The filter is causal and linear, so filtering the supergather
    // equals encoding the filtered gathers, at a fraction of the cost.
    if (lowpass::active())
      for (int j = 1; j <= ntr; ++j) lowpass::apply(g.o.row(j));
    return;
  }
  // A moving receiver window: one source per bundle, its gather read as it is.
  const int n = std::max(b.rj2 - b.rj1 + 1, 0);
  const std::string name = myio::gather_name(ep.io.csgin_file, "", ib, ep.io.csgfile_ext);
  myio::read_record(name, g.o.data(), static_cast<std::size_t>(nt) * static_cast<std::size_t>(n),
                    static_cast<std::size_t>(nt));
  if (lowpass::active())
    for (int j = 1; j <= n; ++j) lowpass::apply(g.o.row(j));
}

}  // namespace vornal
