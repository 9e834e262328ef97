// The propagation engine: the walk of every stencil sweep over tiles of rows, columns and
// time levels.
//
// A single step reads and writes the whole wavefield once, so it runs at the bandwidth of the
// memory level that holds the grid. The walk advances T levels (time steps) of the
// propagation while a tile of the grid stays in a core's cache, and does every per-step
// operation of a level (injection, recording, the edge condition, the ring, the rebuild of
// the source wavefield, the imaging) on the tile at that level. It is the only path: a single
// time step is the plan with T = 1 (VORNAL_TIME_BLOCK=0), and so is a sweep of the box alone.
//
// The contract: every cell gets the same operations in the same order, whatever the vector
// target, the number of threads, the tiles or T, so every result is the same to the bit.
//
// How a block walks through its levels. The two time levels of a wavefield are updated in
// place (level n+1 overwrites level n-1), and level n+1 at row j reads level n at rows j-K..j+K
// (K: the stencil's reach). So a tile of level t may be computed once level t-1 is final
// S >= K rows beyond it on both sides, and before level t+1 has touched the rows it reads.
// Rows (z):
//   - every thread owns a strip of rows; in the first phase of a block it computes its
//     mountain: level t of the block on its strip narrowed by (t-1)S rows on each side that
//     has a neighbour (a trapezoid; the top and bottom strips keep the grid's edge);
//   - the second phase fills the valleys: around each boundary between two strips, level t
//     on the 2(t-1)S rows the mountains left out (an inverted trapezoid); a tile waits for
//     the tiles it reads alone (progress), never for every thread;
//   - within a trapezoid, a wavefront: chunks of B rows going down, level t's chunk S rows
//     behind level t-1's, so that a chunk finds everything it reads final and in cache.
// Columns (x), for grids whose rows do not fit the cache: a trapezoid is walked in bands of
// columns, left to right, band c at level t shifted left by (t-1)Sx columns (Sx >= K), the
// first band starting at the grid's left edge and the last ending at its right edge.
// The edge condition of a level is done by the tiles at the grid's edges (the top and bottom
// strips, the first and last bands), which are made wide enough to hold it; a grid of fewer
// rows than the stencil's half-width is one tile a level, whose edge condition follows all
// of its rows.
// Within a tile (block_part-inl.hpp) rows go in groups of up to kern::group_rows rows that
// load each column of the level they read once for the whole group.
//
// A fatal condition raised on a tile (an injection's check) stops the walk of every thread:
// the waits give up, the other tiles are skipped, and the caller raises it again once the
// parallel region has ended, so no exception ever leaves the region.
#pragma once

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "config/params.hpp"

namespace vornal::fdtd {
struct fdtd_2d;
struct mypml;
}  // namespace vornal::fdtd

namespace vornal::fdtd::time_blocks {

// What the run asks for (VORNAL_TIME_BLOCK).
struct setting {
  int steps = -1;  // time steps per pass: -1 from the cache size, 0 single steps (T = 1), T >= 1
  int rows = 0;    // rows of a wavefront chunk (0: the rule's)
  int cols = 0;    // columns of a band (0: the rule's)
};

// Parses a value of VORNAL_TIME_BLOCK ("" or "auto", "0", "T", "T,ROWS", "T,ROWS,COLUMNS") and
// makes it the setting in use. Returns the empty string, or the one line that says why not.
std::string choose(const std::string& value);
// Makes s the setting in use (tests and benchmarks).
void force(const setting& s);
const setting& in_use();

// The unified level-2 cache of one core, bytes (the cache files of cpu0, else sysconf, else
// 512 KiB).
long l2_bytes();

// The grid as the tiling sees it: the computed grid x1..x6 by z1..z6, the model's columns
// x3..x4 and rows z3..z4, the half-width and the boundary.
struct grid {
  int x1 = 0, x2 = 0, x3 = 0, x4 = 0, x5 = 0, x6 = 0;
  int z1 = 0, z3 = 0, z4 = 0, z6 = 0;
  int lx = 4;
  bool cpml = false;
};
grid grid_of(const fdtd_2d& f, bool cpml);
grid grid_of(const fdtd_2d& f, const mypml& pml);
grid grid_of(const dm_param& dm, const op_param& op);

// What one cell of a propagation's rows carries: the forward run (two levels and vdt2) or the
// gradient (also the two levels of the box and the gradient).
enum class kind { forward, gradient };

// The tiling of one propagation.
struct plan {
  int T = 1;               // levels per block
  int S = 1;               // rows a trapezoid's sides move from one level to the next
  int Sx = 1;              // columns a band moves from one level to the next
  int B = 8;               // rows of a wavefront chunk
  int z_lo = 0, z_hi = 0;  // the computed rows z1..z6 as [z_lo, z_hi)
  int x_lo = 0, x_hi = 0;  // the computed columns x1..x6 as [x_lo, x_hi)
  std::vector<int> strip;  // strip[0] = z_lo < ... < strip[p] = z_hi: the threads' strips
  std::vector<int> band;   // band[0] = x_lo < ... < band[nb] = x_hi: the column bands
  int strips() const { return static_cast<int>(strip.size()) - 1; }
  int bands() const { return static_cast<int>(band.size()) - 1; }
};

// Whether the grid can be tiled at all: with fewer than lx computed rows the edge condition's
// top and bottom parts overlap, and a level is one tile (T = 1, one strip, one band).
bool fits(const grid& g);

// The tiling for `levels` levels on nth threads. The rule: chunks of B = 8 rows; T = 8, less
// (down to 2) while a band of 256 columns would not fit; on several threads T-1 at most
// rows / (4S nth), so that a mountain keeps at least half of its strip; T lowered further (to
// 2) until every thread gets a strip (fewer strips than threads when even T = 2 leaves too few
// rows); T at most `levels`. Band columns such that the wavefront's rows ((T-1)S + B + 2K of
// them, every array of the kind: 3 for the forward run, 6 for the gradient) take twice the
// level-2 cache, in multiples of 16 columns and at least 256. Forced values of the setting
// replace the rule's; VORNAL_TIME_BLOCK=0 is T = 1.
plan make_plan(const grid& g, kind k, int nth, int levels);

// The line the start-up report and the run log give: the path and its T for this grid.
std::string describe(const grid& g, int nth);

// One tile of a level: rows [a, b) and columns [ca, cb) of level `level` (counted from 0 in
// the walk); lo is the first row of the level in this trapezoid; first and last say that the
// tile's band is the first (last) one, at the grid's left (right) edge.
struct tile {
  int level;
  int a, b, lo;
  int ca, cb;
  bool first, last;
};

namespace detail {

// A trapezoid of rows: level t (0-based in the block) holds rows [lo0 + t dlo, hi0 + t dhi);
// its wavefront starts at row base.
struct trapezoid {
  int base, lo0, dlo, hi0, dhi;
};

// The wavefront through one trapezoid, band by band: at step q, level t's chunk is the rows
// [base + qB - tS, + B) of the trapezoid's rows at that level, levels in order.
template <class F>
void walk_trapezoid(const plan& p, int m0, int T, const trapezoid& z, const F& run) {
  const int nb = p.bands();
  for (int c = 0; c < nb; ++c) {
    for (int q = 0;; ++q) {
      bool more = false;
      for (int t = 0; t < T; ++t) {
        const int lo = z.lo0 + t * z.dlo, hi = z.hi0 + t * z.dhi;
        if (hi <= lo) continue;
        const int top = z.base + q * p.B - t * p.S, bot = top + p.B;
        more = more || bot < hi;
        const int a = std::clamp(top, lo, hi), b = std::clamp(bot, lo, hi);
        if (a >= b) continue;
        const int ca = c == 0 ? p.x_lo : p.band[c] - t * p.Sx;
        const int cb = c == nb - 1 ? p.x_hi : p.band[c + 1] - t * p.Sx;
        run(tile{m0 + t, a, b, lo, ca, cb, c == 0, c == nb - 1});
      }
      if (!more) break;
    }
  }
}

}  // namespace detail

// How far the tiles of a walk have come: for every strip, the last block whose mountain is
// done, and for every boundary between strips, the last block whose valley is done. A tile
// waits for its neighbours alone, not for every thread. Made by the caller before the
// parallel region of the walk.
class progress {
 public:
  explicit progress(int strips)
      : mountain_(static_cast<std::size_t>(strips)), valley_(static_cast<std::size_t>(strips)) {
    for (auto& a : mountain_) a.store(-1, std::memory_order_relaxed);
    for (auto& a : valley_) a.store(-1, std::memory_order_relaxed);
  }
  // Strip r's mountain of block b may start once the tiles of block b-1 around it are done:
  // the mountains of its neighbours and the valleys at its two edges.
  void before_mountain(int r, int b) const {
    const int n = static_cast<int>(mountain_.size());
    if (r > 0) wait(mountain_[r - 1], b - 1), wait(valley_[r], b - 1);
    if (r + 1 < n) wait(mountain_[r + 1], b - 1), wait(valley_[r + 1], b - 1);
  }
  void mountain_done(int r, int b) { mountain_[r].store(b, std::memory_order_release); }
  // The valley at boundary r (between strips r-1 and r) of block b may start once the
  // mountains on both sides of it are done.
  void before_valley(int r, int b) const {
    wait(mountain_[r - 1], b);
    wait(mountain_[r], b);
  }
  void valley_done(int r, int b) { valley_[r].store(b, std::memory_order_release); }

  // A tile's failure: the first one is kept, and every wait and tile after it gives up.
  void fail(std::exception_ptr e) {
    bool no = false;
    if (failed_.compare_exchange_strong(no, true, std::memory_order_acq_rel)) error_ = std::move(e);
  }
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  // After the parallel region: raises the failure of a tile again, on the calling thread.
  void rethrow() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  // Spins a while (a neighbour on another core is usually a few chunks away), then yields the
  // core at every look: when threads share cores (a process bound to fewer cores than it has
  // threads, or more threads than cores) the tile waited for may belong to a thread that
  // cannot run until this one lets it.
  void wait(const std::atomic<int>& a, int b) const {
    for (int k = 0; a.load(std::memory_order_acquire) < b && !failed(); ++k) {
      if (k < spins)
        spin_pause();
      else
        std::this_thread::yield();
    }
  }
  static constexpr int spins = 2000;
  static void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
  std::vector<std::atomic<int>> mountain_, valley_;
  std::atomic<bool> failed_{false};
  std::exception_ptr error_;
};

// Levels 0..levels-1 of a propagation, tile by tile: run(tile) computes the tile's cells of its
// level and does that level's per-step work on them. Call from every thread of a parallel
// region (t of nth) with the same `done`; a strip of the plan and the valley below it go to
// thread (strip mod nth). Each block of T levels is a phase of mountains, then one of valleys;
// a tile waits only for the tiles it depends on (progress). An exception of run() ends the
// walk of every thread (progress::fail); the caller raises it after the region.
template <class F>
void walk(const plan& p, int levels, int t, int nth, progress& done, F&& run) {
  const int ns = p.strips();
  const int S = p.S;
  const auto guarded = [&](const tile& w) {
    if (done.failed()) return;
    try {
      run(w);
    } catch (...) {
      done.fail(std::current_exception());
    }
  };
  for (int m0 = 0, b = 0; m0 < levels; m0 += p.T, ++b) {
    const int T = std::min(p.T, levels - m0);
    for (int r = t; r < ns; r += nth) {
      done.before_mountain(r, b);
      const detail::trapezoid z{p.strip[r], p.strip[r], r == 0 ? 0 : S, p.strip[r + 1], r == ns - 1 ? 0 : -S};
      detail::walk_trapezoid(p, m0, T, z, guarded);
      done.mountain_done(r, b);
    }
    for (int r = t + 1; r < ns; r += nth) {
      done.before_valley(r, b);
      const detail::trapezoid z{p.strip[r], p.strip[r], -S, p.strip[r], S};
      detail::walk_trapezoid(p, m0, T, z, guarded);
      done.valley_done(r, b);
    }
  }
}

}  // namespace vornal::fdtd::time_blocks
