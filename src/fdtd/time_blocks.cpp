// The choice of the time blocking, its rule for T and the tile sizes, and the tiling of a
// propagation (the walk itself is in time_blocks.hpp).
#include "fdtd/time_blocks.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fdtd/fdtd_2d.hpp"
#include "fdtd/mypml.hpp"
#include "fdtd/stencil_order.hpp"

namespace vornal::fdtd::time_blocks {

namespace {

setting current;  // chosen at start-up (choose), or by a test or a benchmark (force)

constexpr int max_steps = 64;
constexpr int default_steps = 8;
constexpr int default_rows = 8;
constexpr int least_cols = 256;  // narrower bands spend more in their ends than they save

// A whole number in [lo, hi] spelt in decimal digits alone, or -1.
int number(const std::string& s, int lo, int hi) {
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return -1;
  const int v = std::stoi(s);
  return v >= lo && v <= hi ? v : -1;
}

// The size of a cache file ("1024K", "32M"), bytes; 0 when unreadable.
long cache_file_bytes(const std::string& file) {
  std::ifstream in(file);
  std::string s;
  if (!(in >> s) || s.empty()) return 0;
  const char unit = s.back();
  const long mult = unit == 'K' ? 1024L : unit == 'M' ? 1024L * 1024 : unit == 'G' ? 1024L * 1024 * 1024 : 1;
  if (mult != 1) s.pop_back();
  const int v = number(s, 1, 1 << 30);
  return v > 0 ? v * mult : 0;
}

long read_l2() {
  for (int i = 0; i < 8; ++i) {
    const std::string d = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(i) + "/";
    std::ifstream level(d + "level"), type(d + "type");
    int lv = 0;
    std::string ty;
    if (!(level >> lv) || !(type >> ty)) continue;
    if (lv == 2 && ty != "Instruction") {
      const long b = cache_file_bytes(d + "size");
      if (b > 0) return b;
    }
  }
#ifdef _SC_LEVEL2_CACHE_SIZE
  const long b = ::sysconf(_SC_LEVEL2_CACHE_SIZE);
  if (b > 0) return b;
#endif
  return 512L * 1024;
}

// Work of a row of the grid in one level, in interior cells: a cell of the absorbing layer
// costs 1.85 of them (the damping layer's two divisions), a model cell of the gradient 0.7
// more for the box sweep (as measured on 15 cores at n = 1000).
std::vector<double> row_work(const grid& g, kind k) {
  const double layer = 1.85, box = 0.7;
  const double nxg = g.x6 - g.x1 + 1, nm = g.x4 - g.x3 + 1;
  std::vector<double> w;
  for (int j = g.z1; j <= g.z6; ++j) {
    if (j < g.z3 || j > g.z4)
      w.push_back(layer * nxg);
    else
      w.push_back(nm + layer * (nxg - nm) + (k == kind::gradient ? box * nm : 0.0));
  }
  return w;
}

// The strips of p threads for T levels: boundaries balancing the mountains' work, each strip
// at least as high as its place needs. False when p strips do not fit.
bool place_strips(plan& pl, const grid& g, kind k, int p, int T) {
  const int K = order_of(g.lx).reach, h = g.lx - 1;
  const int R = pl.z_hi - pl.z_lo, S = pl.S;
  pl.strip.assign(1, pl.z_lo);
  if (p <= 1) {
    pl.strip.push_back(pl.z_hi);
    return true;
  }
  // The top (bottom) strip keeps at level T the rows that the edge condition reads, and K
  // rows more, so that the valley next to it never reads the lines the edge condition
  // writes; with the C-PML also the whole top (bottom) layer, whose memory variables a tile
  // computes up to K rows past its last row. A strip between two others keeps at level T at
  // least K rows, so that the valleys on both sides never meet.
  const int top = (T - 1) * S + std::max(K, h) + (g.cpml ? g.z3 - g.z1 : 0);
  const int bottom = (T - 1) * S + std::max(K, h) + (g.cpml ? g.z6 - g.z4 : 0);
  const int inner = 2 * (T - 1) * S + K;
  if (static_cast<long>(top) + bottom + static_cast<long>(p - 2) * inner > R) return false;

  const std::vector<double> w = row_work(g, k);
  std::vector<double> sum(R + 1, 0.0);  // sum[i]: work of rows z_lo .. z_lo+i-1
  for (int i = 0; i < R; ++i) sum[i + 1] = sum[i] + w[i];
  // Work of the mountain of rows [s, e) (offsets from z_lo), walled at the grid's top or bottom.
  auto work = [&](int s, int e, bool walled_top, bool walled_bottom) {
    double x = 0.0;
    for (int t = 0; t < T; ++t) {
      const int lo = s + (walled_top ? 0 : t * S), hi = e - (walled_bottom ? 0 : t * S);
      if (hi > lo) x += sum[hi] - sum[lo];
    }
    return x;
  };
  auto least = [&](int r) { return r == 0 ? top : r == p - 1 ? bottom : inner; };
  // Greedy placement under a bound tau on every mountain's work; the cuts, or empty.
  auto cuts = [&](double tau) {
    std::vector<int> c(1, 0);
    int rest = 0;  // rows the strips after the current one need at least
    for (int r = 1; r < p; ++r) rest += least(r);
    for (int r = 0; r < p - 1; ++r) {
      const int s = c.back();
      int lo = s + least(r), hi = R - rest;  // the cut lies in [lo, hi]
      if (lo > hi || work(s, lo, r == 0, false) > tau) return std::vector<int>();
      while (lo < hi) {  // the last cut keeping the mountain within tau
        const int mid = lo + (hi - lo + 1) / 2;
        if (work(s, mid, r == 0, false) <= tau)
          lo = mid;
        else
          hi = mid - 1;
      }
      c.push_back(lo);
      rest -= least(r + 1);
    }
    if (work(c.back(), R, false, true) > tau) return std::vector<int>();
    c.push_back(R);
    return c;
  };
  // One level (a single step, a sweep of the box): its mountains are its strips, so the cuts
  // that share the work evenly, moved where a strip would be too thin, are the best ones;
  // found at once, since single steps plan every call.
  if (T == 1) {
    std::vector<int> c(1, 0);
    int rest = 0;
    for (int r = 1; r < p; ++r) rest += least(r);
    bool ok = true;
    for (int r = 1; r < p && ok; ++r) {
      const double share = sum[R] * r / p;
      int x = static_cast<int>(std::lower_bound(sum.begin(), sum.end(), share) - sum.begin());
      x = std::min(std::max(x, c.back() + least(r - 1)), R - rest);
      ok = x >= c.back() + least(r - 1);
      c.push_back(x);
      rest -= least(r);
    }
    if (ok && R - c.back() >= least(p - 1)) {
      c.push_back(R);
      pl.strip.clear();
      for (int x : c) pl.strip.push_back(pl.z_lo + x);
      return true;
    }
  }
  double lo = 0.0, hi = work(0, R, true, true);
  std::vector<int> best = cuts(hi);
  if (best.empty()) return false;
  for (int it = 0; it < 50; ++it) {
    const double mid = 0.5 * (lo + hi);
    std::vector<int> c = cuts(mid);
    if (c.empty()) {
      lo = mid;
    } else {
      hi = mid;
      best = std::move(c);
    }
  }
  pl.strip.clear();
  for (int c : best) pl.strip.push_back(pl.z_lo + c);
  return true;
}

// The column bands for a target width: evenly spaced, shifted right by half the skew, the
// first band wide enough to hold at every level the columns the edge condition reads (and
// with the C-PML the left layer, whose memory variables are read along the row), the last
// one likewise on the right.
void place_bands(plan& pl, const grid& g, int cols, int T) {
  const int h = g.lx - 1;
  const int nxg = pl.x_hi - pl.x_lo;
  const int left = pl.x_lo + std::max(h, g.cpml ? g.x2 - g.x1 + 1 : 0) + (T - 1) * pl.Sx;  // band[1] at least
  const int right = pl.x_hi - std::max(h, g.cpml ? g.x6 - g.x5 + 1 : 0);                   // band[nb-1] at most
  for (int nb = std::max(1, (nxg + cols / 2) / std::max(cols, 1)); nb > 1; --nb) {
    pl.band.assign(1, pl.x_lo);
    for (int c = 1; c < nb; ++c) {
      int x = pl.x_lo + static_cast<int>(static_cast<long>(c) * nxg / nb) + (T - 1) * pl.Sx / 2;
      if (c == 1) x = std::max(x, left);
      if (c == nb - 1) x = std::min(x, right);
      pl.band.push_back(x);
    }
    pl.band.push_back(pl.x_hi);
    bool ok = pl.band[1] >= left && pl.band[nb - 1] <= right;
    for (int c = 1; c <= nb; ++c) ok = ok && pl.band[c] > pl.band[c - 1];
    if (ok) return;
  }
  pl.band = {pl.x_lo, pl.x_hi};
}

}  // namespace

std::string choose(const std::string& value) {
  setting s;
  if (value.empty() || value == "auto") {
    current = s;
    return {};
  }
  if (value == "0") {
    s.steps = 0;
    current = s;
    return {};
  }
  std::vector<std::string> parts(1);
  for (char ch : value) {
    if (ch == ',')
      parts.emplace_back();
    else
      parts.back() += ch;
  }
  const int T = number(parts[0], 1, max_steps);
  const int rows = parts.size() > 1 ? number(parts[1], 1, 1 << 20) : 0;
  const int cols = parts.size() > 2 ? number(parts[2], 1, 1 << 30) : 0;
  if (parts.size() > 3 || T < 0 || rows < 0 || cols < 0)
    return "VORNAL_TIME_BLOCK=" + value +
           " is not a time blocking: give auto, 0 (single time steps) or T[,ROWS[,COLUMNS]] (T = 1.." +
           std::to_string(max_steps) + " time steps per pass, ROWS >= 1 rows per chunk, COLUMNS >= 1 columns per band)";
  s.steps = T, s.rows = rows, s.cols = cols;
  current = s;
  return {};
}

void force(const setting& s) { current = s; }
const setting& in_use() { return current; }

long l2_bytes() {
  static const long bytes = read_l2();
  return bytes;
}

grid grid_of(const fdtd_2d& f, bool cpml) {
  return grid{f.x1, f.x2, f.x3, f.x4, f.x5, f.x6, f.z1, f.z3, f.z4, f.z6, f.lx, cpml};
}
grid grid_of(const fdtd_2d& f, const mypml& pml) { return grid_of(f, pml.cpml); }

grid grid_of(const dm_param& dm, const op_param& op) {
  return grid{dm.x1, dm.x2, dm.x3, dm.x4, dm.x5, dm.x6, dm.z1, dm.z3, dm.z4, dm.z6, dm.lx, op.CPML == 1};
}

bool fits(const grid& g) { return g.z6 - g.z1 + 1 >= g.lx && g.x6 - g.x1 + 1 >= 1; }

plan make_plan(const grid& g, kind k, int nth, int levels) {
  const int K = order_of(g.lx).reach, h = g.lx - 1;
  const setting& s = current;
  plan pl;
  pl.Sx = K;
  // The memory variables of the C-PML's top and bottom layers are read K rows away in the
  // step that writes them, so there a level reaches 2K rows into the one before.
  pl.S = g.cpml ? std::max(2 * K, h) : std::max(K, h);
  pl.B = s.rows > 0 ? s.rows : default_rows;
  pl.z_lo = g.z1, pl.z_hi = g.z6 + 1, pl.x_lo = g.x1, pl.x_hi = g.x6 + 1;
  if (!fits(g)) {  // one tile a level
    pl.B = std::max(1, pl.z_hi - pl.z_lo);
    pl.strip = {pl.z_lo, pl.z_hi};
    pl.band = {pl.x_lo, pl.x_hi};
    return pl;
  }

  const bool rule = s.steps < 0;
  const long bytes_per_column = 4L * (k == kind::forward ? 3 : 6);
  auto cols_fitting = [&](int T) {
    const long rows = static_cast<long>(T - 1) * pl.S + pl.B + 2 * K;
    return static_cast<int>(std::min<long>(INT_MAX, 2 * l2_bytes() / (bytes_per_column * rows)));
  };
  int T = rule ? default_steps : s.steps;
  if (rule)
    while (T > 2 && cols_fitting(T) < least_cols) --T;
  const int threads = std::max(1, nth);
  // Strips of few rows: by the top level a mountain's sides have left 2(T-1)S rows of its strip
  // to the valleys, which walk them in a second pass after waiting for both neighbours; keep
  // that within half of a strip's share of the rows: T-1 <= rows / (4S threads). (Measured on
  // 15 threads at n = 1000, 70 rows a strip: T = 5 ran 1.6 times the single step, T = 8 1.47.)
  if (rule && threads > 1) T = std::min(T, std::max(2, 1 + (pl.z_hi - pl.z_lo) / (4 * pl.S * threads)));
  T = std::clamp(T, 1, std::max(levels, 1));
  if (rule)
    while (T > 2 && !place_strips(pl, g, k, threads, T)) --T;
  pl.T = T;
  int p = threads;
  while (p > 1 && !place_strips(pl, g, k, p, T)) --p;
  if (p <= 1) place_strips(pl, g, k, 1, T);

  int cols = s.cols;
  if (cols <= 0) cols = std::max(least_cols, cols_fitting(T) / 16 * 16);
  place_bands(pl, g, cols, T);
  return pl;
}

std::string describe(const grid& g, int nth) {
  if (current.steps == 0) return "off: single time steps (VORNAL_TIME_BLOCK=0)";
  if (!fits(g)) return "off: single time steps (the grid has fewer rows than the stencil's half-width)";
  std::string text;
  for (kind k : {kind::forward, kind::gradient}) {
    const plan p = make_plan(g, k, nth, INT_MAX);
    const int cols = (p.x_hi - p.x_lo) / p.bands();
    text += (text.empty() ? "" : "; ") + std::string("T=") + std::to_string(p.T) +
            (k == kind::forward ? " forward" : " gradient") + ", " + std::to_string(p.strips()) +
            (p.strips() == 1 ? " strip" : " strips") + " by " + std::to_string(p.bands()) +
            (p.bands() == 1 ? " band of " : " bands of about ") + std::to_string(cols) + " columns";
  }
  const plan p = make_plan(g, kind::forward, nth, INT_MAX);
  text += "; chunks of " + std::to_string(p.B) + " rows; level-2 cache " + std::to_string(l2_bytes() / 1024) + " KiB";
  if (current.steps > 0) text += " (VORNAL_TIME_BLOCK)";
  return text;
}

}  // namespace vornal::fdtd::time_blocks
