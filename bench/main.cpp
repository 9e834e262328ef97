// vornal-bench <mode> [--n N] [--order O] [--steps S] [--reps R]
//
// Times the propagator's kernels and bundle operations and prints cell-update rates; every
// mode ends with one summary line naming the mode, the grid, the order and the threads.
#include <omp.h>
#include <pmmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "bench.hpp"
#include "fdtd/simd.hpp"
#include "fdtd/time_blocks.hpp"

namespace vornal::bench {

namespace {
// Mode files add themselves to a name-keyed table during static initialisation, and main looks its
// first argument up there. Before it calls the mode, main settles the vector target and then the
// time blocking, each from an environment variable, and keeps a copy of the blocking. That copy is
// shared state: the modes switch to single steps and back to it, and the tile summary is planned
// from it. The remaining functions build the test grid and turn measurements into the words of the
// summary lines.
struct mode {
  std::string help;
  mode_fn run;
};
// The map is built on the first call, so a mode can register from another file's static
// initialiser whatever order the files are initialised in.
std::map<std::string, mode>& modes() {
  static std::map<std::string, mode> m;
  return m;
}
}  // namespace

// A second registration under the same name replaces the first. The constant true only gives the
// caller's static bool an initialiser, which is what makes the call run.
bool add_mode(const char* name, const char* help, mode_fn run) {
  modes()[name] = {help, run};
  return true;
}

int run_mode(const std::string& name, const options& o) {
  const auto m = modes().find(name);
  return m == modes().end() ? 2 : m->second.run(o);
}

// Sorts its own copy. An even count averages the two middle samples: 1, 2, 4, 10 gives 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0.0 : (n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]));
}

grid::grid(int n, int npml, int order, int nt) {
  dm.lx = order == 4 ? 2 : 4;
  dm.npml = npml;
  dm.nx = dm.nz = n;
  dm.nt = nt;
  // With n = 1000 and npml = 25, x runs from -24 to 1025 and the model from 1 to 1000, so a side
  // has 1050 cells.
  dm.x1 = 1 - npml, dm.x2 = 0, dm.x3 = 1, dm.x4 = n, dm.x5 = n + 1, dm.x6 = n + npml;
  dm.z1 = 1 - npml, dm.z2 = 0, dm.z3 = 1, dm.z4 = n, dm.z5 = n + 1, dm.z6 = n + npml;
  dm.dx = 10.0f;
  dm.dt = 1.0e-3f;
  dm.vmax = dm.vmin = 3000.0f;
  float mem = 0.0f;
  fdtd::init_pml(pml, dm.vmax, dm.dx, dm.dt, n, n, npml, false, mem);
  fdtd::init_cpml(cpml, dm.vmax, dm.dx, dm.dt, 15.0f, n, n, npml, dm.lx, false, mem);
  fdtd::init_fdtd(f, dm);
  Array2 v(1, n, 1, n);
  v.fill(dm.vmax);
  fdtd::update_vdt2(f, v, dm.dt, npml, n, n, 0);
  // A smooth field without denormals, so that every cell does real work.
  for (Array2* p : {&f.wvext1, &f.wvext2}) {
    const float s = p == &f.wvext1 ? 1.0f : 0.9f;
#pragma omp parallel for schedule(static)
    for (int z = p->zlo(); z <= p->zhi(); ++z)
      for (int x = p->xlo(); x <= p->xhi(); ++x) (*p)(x, z) = s * std::sin(0.05f * x) * std::cos(0.07f * z);
  }
  pml.phi.fill(0.0f);
}

// The cast comes before the product, so the multiplication is done in long.
long grid::cells() const { return static_cast<long>(f.x6 - f.x1 + 1) * (f.z6 - f.z1 + 1); }

namespace {
fdtd::time_blocks::setting asked;
}

// Must run after the blocking is chosen and before any on_path, which forces other settings;
// called inside a single-step run it would keep {0, 0, 0}.
void keep_blocks_asked() { asked = fdtd::time_blocks::in_use(); }
const fdtd::time_blocks::setting& blocks_asked() { return asked; }

std::string tiles_word(const grid& g, fdtd::time_blocks::kind k, int levels, int threads) {
  namespace tb = fdtd::time_blocks;
  const tb::grid gr = tb::grid_of(g.f, g.pml);
  if (asked.steps == 0 || !tb::fits(gr)) return "T=1 off";
  // The plan is made under the asked setting, which stays in force after the return.
  fdtd::time_blocks::force(asked);
  const tb::plan p = tb::make_plan(gr, k, threads > 0 ? threads : omp_get_max_threads(), levels);
  char s[160];
  std::snprintf(s, sizeof s, "T=%d strips=%d bands=%d columns=%d rows=%d", p.T, p.strips(), p.bands(),
                (p.x_hi - p.x_lo) / p.bands(), p.B);
  return s;
}

const char* simd_word() {
  // The static string keeps the returned pointer valid, and the first call fixes the word, so the
  // target must be chosen before it.
  static const std::string word = fdtd::simd::in_use();
  return word.c_str();
}

double clock_hz() {
#if defined(__x86_64__)
  static const double hz = [] {
    constexpr long n = 10'000'000;
    double best = 0.0;
    for (int r = 0; r < 3; ++r) {
      long x = 0;
      const double t0 = omp_get_wtime();
      // Each addition needs the previous result, so the four cannot overlap; volatile keeps the
      // compiler from dropping them.
      for (long i = 0; i < n; ++i) asm volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0" : "+r"(x));
      // Interruptions only lower a measured rate, so the highest of the three is kept.
      best = std::max(best, 4.0 * n / (omp_get_wtime() - t0));
    }
    return best;
  }();
  return hz;
#else
  return 0.0;
#endif
}

std::string loads_word(double mcells, int lx, bool gradient, int cores) {
  const double per_cell = fdtd::simd::loads_per_cell(lx, gradient);
  char s[96];
  // At 3.9 GHz, one core and 0.69 loads per cell the bound is about 11300 Mcells/s, so a rate of
  // 5426 prints as 48%.
  const double bound = 2.0 * clock_hz() * cores / per_cell * 1e-6;  // Mcells/s
  if (bound > 0)
    std::snprintf(s, sizeof s, "loads/cell=%.2f load-bound=%.0f%% clock=%.2fGHz", per_cell, 100.0 * mcells / bound,
                  clock_hz() * 1e-9);
  else
    std::snprintf(s, sizeof s, "loads/cell=%.2f", per_cell);
  return s;
}

}  // namespace vornal::bench

namespace {

void usage() {
  std::printf("usage: vornal-bench <mode> [--n N] [--order 4|8] [--steps S] [--reps R]\nmodes:\n");
  for (const auto& [name, m] : vornal::bench::modes()) std::printf("  %-10s %s\n", name.c_str(), m.help.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vornal::bench;
  // As the program does: denormals flushed, on this thread and the threads it starts.
  _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
  _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
  if (argc < 2 || !modes().count(argv[1])) {
    usage();
    return argc < 2 ? 0 : 2;
  }
  // The kernels' vector target, as the program chooses it.
  const char* forced = std::getenv("VORNAL_SIMD");
  if (const std::string why = vornal::fdtd::simd::choose(forced ? forced : ""); !why.empty()) {
    std::fprintf(stderr, "vornal-bench: %s\n", why.c_str());
    return 2;
  }
  const char* blocks = std::getenv("VORNAL_TIME_BLOCK");
  if (const std::string why = vornal::fdtd::time_blocks::choose(blocks ? blocks : ""); !why.empty()) {
    std::fprintf(stderr, "vornal-bench: %s\n", why.c_str());
    return 2;
  }
  keep_blocks_asked();
  options o;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    int* target = a == "--n"       ? &o.n
                  : a == "--order" ? &o.order
                  : a == "--steps" ? &o.steps
                  : a == "--reps"  ? &o.reps
                                   : nullptr;
    if (!target || i + 1 >= argc) {
      std::fprintf(stderr, "vornal-bench: unknown or incomplete option %s\n", a.c_str());
      usage();
      return 2;
    }
    *target = std::atoi(argv[++i]);
  }
  // atoi gives 0 for text that is not a number, and 0 fails each of these checks.
  if ((o.order != 4 && o.order != 8) || o.n < 16 || o.steps < 1 || o.reps < 1) {
    std::fprintf(stderr, "vornal-bench: need --order 4 or 8, --n >= 16, --steps >= 1, --reps >= 1\n");
    return 2;
  }
  return modes()[argv[1]].run(o);
}
