// One level's per-step work on a tile (time_blocks.hpp), right after the tile's cells of the
// level are computed: the sources, the receivers, the edge condition and the ring of the
// forward run; the residual and the edge condition of the adjoint. For every cell the work
// and its order are those of a step over the whole grid: sources, then recording, then the
// edge condition (pass 1 on every row before pass 2 of the top and bottom lines), then the
// ring. Internal to the propagator.
#pragma once

#include "acquisition/records.hpp"
#include "config/params.hpp"
#include "fdtd/copy_part.hpp"
#include "fdtd/fdtd_2d.hpp"
#include "fdtd/time_blocks.hpp"
#include "source/source_multi.hpp"

namespace vornal::fdtd::part {

// The edge condition's share of tile w of level p, once its row j is final: pass 1 on row j
// (the halves of the grid's edges the tile holds); after the row h below the top line, that
// line's pass 1 and pass 2 on the tile's columns (then `top_done`, for the ring row on the
// line); after the last computed row, the same at the bottom line.
template <class TopDone>
inline void edge_of_row(const fdtd_2d& f, Array2& p, int j, const time_blocks::tile& w, TopDone&& top_done) {
  const int h = f.lx - 1, xa = f.x1 - 1, xb = f.x6 + 1, za = f.z1 - 1, zb = f.z6 + 1;
  const int i0 = w.first ? xa : w.ca, i1 = w.last ? xb + 1 : w.cb;
  edge_row(p, j, h, xa, xb, w.first, w.last);
  if (j == f.z1 + h - 1) {
    edge_row(p, za, h, xa, xb, w.first, w.last);
    reflect_cols(p, i0, i1, h, za, -1);
    top_done();
  }
  if (j == f.z6) {
    edge_row(p, zb, h, xa, xb, w.first, w.last);
    reflect_cols(p, i0, i1, h, zb, +1);
  }
}

// Whether a level of f is one tile whose edge condition follows all of its rows (a grid of
// fewer rows than the half-width, time_blocks::fits).
inline bool one_tile(const fdtd_2d& f) { return f.z6 - f.z1 + 1 < f.lx; }

// The edge condition of the whole level, on one thread.
inline void edge_of_level(const fdtd_2d& f, Array2& p) {
  const int h = f.lx - 1, xa = f.x1 - 1, xb = f.x6 + 1, za = f.z1 - 1, zb = f.z6 + 1;
  edge_rows(p, h, xa, xb, za, zb + 1);
  edge_lines(p, h, za, zb, xa, xb + 1);
}

// Forward step it on tile w of p: sources, recording into the gather (slot u), edge
// condition, ring (slot u when kept). Without a bundle (b null) the edge condition alone.
inline void finish_forward(fdtd_2d& f, Array2& p, int it, const time_blocks::tile& w, const bund* b,
                           const entire_param* ep, Array2* gather) {
  const bool whole = one_tile(f);
  if (!b) {
    if (whole)
      edge_of_level(f, p);
    else
      for (int j = w.a; j < w.b; ++j) edge_of_row(f, p, j, w, [] {});
    return;
  }
  const int nt = ep->dm.nt;
  const sr_param& sr = ep->sr;
  const int u = ep->op.MUTE == 2 ? it - nt : it;
  const int ntr = b->rj2 - b->rj1 + 1;
  const bool save = u >= 1 && u <= nt - 2;
  const auto save_free_surface_line = [&] {
    if (save && f.zb1 == f.z1 - 1) save_row(f, p, f.zb1, u, w.ca, w.cb);
  };
  for (int j = w.a; j < w.b; ++j) {
    if (j == sr.zs) inject_sources(p, it, *b, *ep, f.vdt2, false, w.ca, w.cb - 1);
    if (j == sr.zg && u >= 1) {
      const float* row = p.row(sr.zg) - p.xlo();
      for (int k = 1; k <= ntr; ++k) {
        const int x = sr.g1 + (b->rj1 + k - 2) * sr.dg;
        if (x >= w.ca && x < w.cb) (*gather)(u, k) = row[x];
      }
    }
    if (whole) continue;
    edge_of_row(f, p, j, w, save_free_surface_line);
    if (save) save_row(f, p, j, u, w.ca, w.cb);
  }
  if (!whole) return;
  edge_of_level(f, p);
  save_free_surface_line();
  if (save)
    for (int j = w.a; j < w.b; ++j) save_row(f, p, j, u, w.ca, w.cb);
}

// Adjoint step it on tile w of p: the residual of step it, then the edge condition.
inline void finish_adjoint(const fdtd_2d& f, Array2& p, int it, const time_blocks::tile& w, const bund& b,
                           const Array2& res, const entire_param& ep) {
  const bool whole = one_tile(f);
  for (int j = w.a; j < w.b; ++j) {
    if (j == ep.sr.zg) inject_misfit(p, it, b, res, ep, f.vdt2, w.ca, w.cb - 1);
    if (!whole) edge_of_row(f, p, j, w, [] {});
  }
  if (whole) edge_of_level(f, p);
}

}  // namespace vornal::fdtd::part
