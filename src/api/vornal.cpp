// The library's functions: the arguments become the records the program runs on (parameters,
// bundles, gathers, the velocity model), and the shots go through the shared set-up and
// bundle work (api/problem.hpp) as the program's do.
#include "vornal/vornal.hpp"

#include <omp.h>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "acquisition/layout.hpp"
#include "api/problem.hpp"
#include "config/setup.hpp"
#include "core/fatal.hpp"
#include "fdtd/simd.hpp"
#include "fdtd/time_blocks.hpp"
#include "objective/objective.hpp"
#include "source/encoding.hpp"

namespace vornal::api {

namespace {

std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}
std::string num(int v) { return std::to_string(v); }

[[noreturn]] void fail(const std::string& line) { throw error(line); }

thread_local call_seconds latest;

// The propagator's arrays and boundary for one grid, kept for the next call on the same grid.
struct propagator {
  fdtd::fdtd_2d fd;
  fdtd::mypml pml;
  dm_param dm;
  op_param op;
  float f0 = 0.0f;
  ~propagator() {
    fdtd::kill_pml(pml);
    fdtd::kill_fdtd(fd);
  }
  bool serves(const entire_param& ep) const {
    const dm_param& d = ep.dm;
    return d.lx == dm.lx && d.npml == dm.npml && d.nx == dm.nx && d.nz == dm.nz && d.nt == dm.nt && d.dx == dm.dx &&
           d.dt == dm.dt && d.vmax == dm.vmax && ep.op.FREESURF == op.FREESURF && ep.op.CPML == op.CPML &&
           (ep.op.CPML == 0 || ep.sr.f0 == f0);
  }
};

std::mutex& calls() {
  static std::mutex m;
  return m;
}
std::unique_ptr<propagator>& kept() {
  static std::unique_ptr<propagator> p;
  return p;
}

propagator& propagator_for(const entire_param& ep) {
  std::unique_ptr<propagator>& p = kept();
  if (p && p->serves(ep)) return *p;
  p.reset();  // the arrays of another grid go before the new ones are made
  auto q = std::make_unique<propagator>();
  q->dm = ep.dm;
  q->op = ep.op;
  q->f0 = ep.sr.f0;
  problem::init_boundary(q->pml, ep);
  fdtd::init_fdtd(q->fd, ep.dm);
  p = std::move(q);
  return *p;
}

// Denormals flush to zero on every thread while the library computes, as in the program (the
// absorbing layer drives amplitudes towards zero, and the results depend on the mode); the
// caller's mode comes back afterwards.
class float_mode {
 public:
  float_mode() {
#if defined(__x86_64__) || defined(__i386__)
    saved_ = _mm_getcsr();
    const unsigned int on = saved_ | kFlushZero | kDenormalsZero;
    _mm_setcsr(on);
#pragma omp parallel
    _mm_setcsr(on);
#endif
  }
  ~float_mode() {
#if defined(__x86_64__) || defined(__i386__)
    const unsigned int back = saved_;
#pragma omp parallel
    _mm_setcsr(back);
    _mm_setcsr(back);
#endif
  }
  float_mode(const float_mode&) = delete;
  float_mode& operator=(const float_mode&) = delete;

 private:
#if defined(__x86_64__) || defined(__i386__)
  static constexpr unsigned int kFlushZero = 0x8000, kDenormalsZero = 0x0040;
  unsigned int saved_ = 0;
#endif
};

// One call: one at a time, its seconds, the floating-point mode, and the vector unit and time
// blocking that the environment asks for.
class call {
 public:
  call() : lock_(calls()), t0_(omp_get_wtime()) {
    latest = {};
    const char* simd = std::getenv("VORNAL_SIMD");
    if (std::string why = fdtd::simd::choose(simd ? simd : ""); !why.empty()) fail(why);
    const char* blocks = std::getenv("VORNAL_TIME_BLOCK");
    if (std::string why = fdtd::time_blocks::choose(blocks ? blocks : ""); !why.empty()) fail(why);
  }
  ~call() { latest.total = omp_get_wtime() - t0_; }
  template <class F>
  auto timed(F&& f) {
    const double t = omp_get_wtime();
    struct add {
      double t;
      ~add() { latest.propagation += omp_get_wtime() - t; }
    } a{t};
    return f();
  }

 private:
  std::lock_guard<std::mutex> lock_;
  double t0_;
  float_mode mode_;
};

// The engine's stops become the library's errors, with the same line.
template <class F>
auto guarded(F&& f) {
  try {
    return f();
  } catch (const Fatal& e) {
    throw error(e.message().empty() ? e.stop() : e.message());
  }
}

// The line of cells, one row at one column step: its first column and row (1-based, as the
// program numbers them) and its step. what: "source" or "receiver".
struct line {
  int first = 1, step = 0, row = 1;
};
line line_of(const std::vector<cell>& c, const std::string& what, int nx, int nz, int least_step) {
  if (c.empty()) fail("no " + what + ": give at least one " + what + " cell");
  auto at = [&](std::size_t i) { return what + " " + std::to_string(i); };
  for (std::size_t i = 0; i < c.size(); ++i)
    if (c[i].x < 0 || c[i].x >= nx || c[i].z < 0 || c[i].z >= nz)
      fail(at(i) + " stands at (z, x) = (" + num(c[i].z) + ", " + num(c[i].x) + "), outside the model's " + num(nz) +
           " rows and " + num(nx) + " columns");
  const line l{c[0].x + 1, c.size() > 1 ? c[1].x - c[0].x : least_step, c[0].z + 1};
  if (l.step < least_step)
    fail("the " + what + "s must stand at increasing columns" + (least_step == 0 ? " (or all at one)" : "") + ": " +
         at(1) + " is at column " + num(c[1].x) + ", " + at(0) + " at column " + num(c[0].x));
  for (std::size_t i = 1; i < c.size(); ++i) {
    if (c[i].z != c[0].z)
      fail("the propagator fires and records along rows: every " + what + " must stand on row " + num(c[0].z) +
           " as " + at(0) + " does; " + at(i) + " is on row " + num(c[i].z));
    if (c[i].x - c[i - 1].x != l.step)
      fail("the " + what + "s must stand at one column step, " + num(l.step) + " from " + at(0) + " to 1; " + at(i) +
           " is " + num(c[i].x - c[i - 1].x) + " columns from the one before");
  }
  return l;
}

// The index of the first value of p that is not finite, or p.size().
std::size_t first_bad(std::span<const float> p) {
  for (std::size_t i = 0; i < p.size(); ++i)
    if (!std::isfinite(p[i])) return i;
  return p.size();
}

// The run's records from the arguments: the parameters, every bundle with its encoders, the
// gathers, and the velocity model on the program's grid.
struct records {
  entire_param ep;
  pr p;
  Array2 vel;  // 1..nx by 1..nz
  int ns = 0, ng = 0, nt = 0;
  int shots() const { return ep.sr.nbtot; }
  ~records() {
    kill_pr(p);
    kill_entire_param(ep);
  }
};

void build(records& r, const model& m, const acquisition& a, const wavelet& w, const options& o, bool fwi) {
  if (m.nx < 1 || m.nz < 1) fail("the model needs nx >= 1 and nz >= 1, got nx = " + num(m.nx) + ", nz = " + num(m.nz));
  if (m.v.size() != static_cast<std::size_t>(m.nx) * static_cast<std::size_t>(m.nz))
    fail("the velocity model holds " + std::to_string(m.v.size()) + " values, nz * nx = " + num(m.nz) + " * " +
         num(m.nx) + " expected");
  if (!(m.dx > 0.0f) || !std::isfinite(m.dx)) fail("bad value for dx: " + num(m.dx) + " (must be positive)");
  if (!(w.dt > 0.0f) || !std::isfinite(w.dt)) fail("bad value for dt: " + num(w.dt) + " (must be positive)");
  const int nt = static_cast<int>(std::min<std::size_t>(w.s.size(), 1u << 30));
  if (nt < 3) fail("bad value for nt: " + num(nt) + " (must be at least 3): the wavelet holds the nt samples of a trace");
  if (const std::size_t bad = first_bad(w.s); bad < w.s.size())
    fail("the wavelet holds a non-finite value (" + num(w.s[bad]) + ") at sample " + std::to_string(bad));
  if (o.order != 4 && o.order != 8) fail("bad value for order: " + num(o.order) + " (must be 4 or 8)");
  if (o.npml < 1) fail("bad value for npml: " + num(o.npml) + " (must be at least 1)");
  if (!(o.vmax >= 0.0f) || !std::isfinite(o.vmax))
    fail("bad value for vmax: " + num(o.vmax) + " (must be positive, or 0 for the model's largest velocity)");
  if (o.boundary == boundary::cpml && !(o.f0 > 0.0f && std::isfinite(o.f0)))
    fail("bad value for f0: " + num(o.f0) + " (the C-PML needs the peak frequency of the wavelet, Hz)");

  const line s = line_of(a.sources, "source", m.nx, m.nz, 0);
  const line g = line_of(a.receivers, "receiver", m.nx, m.nz, 1);
  const int ns = static_cast<int>(a.sources.size()), ng = static_cast<int>(a.receivers.size());
  const int nb = o.bundles == 0 ? ns : o.bundles;
  if (nb < 1 || nb > ns)
    fail("bad value for bundles: " + num(o.bundles) + " (must lie in 1.." + num(ns) + ", the sources, or be 0)");
  for (const auto& [v, what] : {std::pair{&o.polarity, "polarity"}, std::pair{&o.delay, "delay"}})
    if (!v->empty() && v->size() != a.sources.size())
      fail(std::string(what) + " holds " + std::to_string(v->size()) + " values, one per source (" + num(ns) +
           ") expected");
  for (std::size_t i = 0; i < o.polarity.size(); ++i)
    if (o.polarity[i] != 1 && o.polarity[i] != -1)
      fail("polarity " + num(o.polarity[i]) + " of source " + std::to_string(i) + ": must be +1 or -1");
  for (std::size_t i = 0; i < o.delay.size(); ++i)
    if (o.delay[i] < 0) fail("delay " + num(o.delay[i]) + " of source " + std::to_string(i) + ": must be 0 or more");

  entire_param& ep = r.ep;
  op_param& op = ep.op;
  op.FWI = fwi ? 1 : 0;
  op.FREESURF = o.free_surface ? 1 : 0;
  op.CPML = o.boundary == boundary::cpml ? 1 : 0;
  op.FWD_sbsmp = 1;
  op.CGreset = op.CGresetBlock = 1;

  dm_param& dm = ep.dm;
  dm.lx = o.order == 4 ? 2 : 4;
  dm.npml = o.npml;
  dm.nx = m.nx;
  dm.nz = m.nz;
  dm.nt = nt;
  dm.dx = m.dx;
  dm.dt = w.dt;
  set_breakpoints(dm, op.FREESURF);

  r.vel.allocate(dm.x3, dm.x4, dm.z3, dm.z4);
  std::memcpy(r.vel.data(), m.v.data(), m.v.size() * sizeof(float));
  float vtop = 0.0f, vlow = 0.0f;
  for (float v : m.v)
    if (v > 0.0f && std::isfinite(v)) vtop = std::max(vtop, v), vlow = vlow > 0.0f ? std::min(vlow, v) : v;
  dm.vmax = o.vmax > 0.0f ? o.vmax : vtop;
  dm.vmin = vlow;
  guarded([&] { problem::check_velocity(r.vel, ep, "the velocity model v", 0); });

  sr_param& sr = ep.sr;
  sr.f0 = o.f0;
  sr.ns = ns, sr.s1 = s.first, sr.ds = s.step, sr.zs = s.row;
  sr.ng = ng, sr.g1 = g.first, sr.dg = g.step, sr.zg = g.row;
  sr.nbtot = nb;
  sr.ncb = 1;
  sr.s.allocate(1, nt);
  std::copy(w.s.begin(), w.s.begin() + nt, sr.s.data());

  float bytes = 0.0f;
  guarded([&] { init_bundles(r.p, ep, 1, nb, bytes); });
  for (int ib = 1; ib <= nb; ++ib) {
    bund& b = r.p.bund(ib);
    for (int i = b.si1; i <= b.si2; ++i) {
      b.polarity(i) = o.polarity.empty() ? 1 : o.polarity[static_cast<std::size_t>(i - 1)];
      b.delay(i) = o.delay.empty() ? 0 : o.delay[static_cast<std::size_t>(i - 1)];
    }
  }
  r.ns = ns, r.ng = ng, r.nt = nt;
}

// A gather-shaped argument: `count` traces of every receiver, nt samples each, all finite.
void check_gathers(std::span<const float> d, const records& r, int count, const char* what, const char* unit) {
  const std::size_t want = static_cast<std::size_t>(count) * r.ng * r.nt;
  if (d.size() != want)
    fail(std::string(what) + " holds " + std::to_string(d.size()) + " values, " + unit + " * receivers * nt = " +
         num(count) + " * " + num(r.ng) + " * " + num(r.nt) + " expected");
  if (const std::size_t bad = first_bad(d); bad < d.size()) {
    const std::size_t per = static_cast<std::size_t>(r.ng) * r.nt;
    fail(std::string(what) + " holds a non-finite value (" + num(d[bad]) + ") at " + unit + " " +
         std::to_string(bad / per) + ", receiver " + std::to_string(bad % per / r.nt) + ", sample " +
         std::to_string(bad % r.nt));
  }
}

// The gradient file's -(1/2) dJ/ds (or, for an adjoint source dL/dc, -dL/ds) as the caller
// asked for it: `per_velocity` dJ/dv = per_velocity * G / v^2 (2 for the misfit's gradient, whose
// adjoint source is (1/2) dJ/dc; 1 for an adjoint source dL/dc); `per_slowness` for the slowness.
std::vector<float> as_asked(const Array2& G, const Array2& vel, gradient_of wrt, float per_velocity,
                            float per_slowness) {
  std::vector<float> out(G.size());
  std::size_t i = 0;
  for (int z = G.zlo(); z <= G.zhi(); ++z)
    for (int x = G.xlo(); x <= G.xhi(); ++x, ++i) {
      const float v = vel(x, z);
      out[i] = wrt == gradient_of::velocity ? per_velocity * G(x, z) / (v * v) : per_slowness * G(x, z);
    }
  return out;
}

}  // namespace

std::vector<cell> cells_at(std::span<const double> z, std::span<const double> x, float dx, double snap,
                           const std::string& what) {
  if (z.size() != x.size())
    fail(what + ": " + std::to_string(z.size()) + " depths and " + std::to_string(x.size()) + " positions along x");
  if (!(dx > 0.0f) || !std::isfinite(dx)) fail("bad value for dx: " + num(dx) + " (must be positive)");
  const double h = dx;
  if (!(snap >= 0.0) || !(snap < 0.5 * h))
    fail("snap " + num(snap) + ": the snapping tolerance must lie in [0, dx/2) = [0, " + num(0.5 * h) +
         "): a position could be taken for either of two cells");
  const double tol = std::max(0.01 * h, snap);
  std::vector<cell> cells(z.size());
  for (std::size_t i = 0; i < z.size(); ++i) {
    int k[2] = {0, 0};
    double far = 0.0;
    const double p[2] = {z[i], x[i]};
    for (int d = 0; d < 2; ++d) {
      if (!std::isfinite(p[d]) || std::fabs(p[d] / h) > 1e9)
        fail(what + " " + std::to_string(i) + ": (z, x) = (" + num(z[i]) + ", " + num(x[i]) + ") is no position");
      k[d] = static_cast<int>(std::lround(p[d] / h));
      far = std::max(far, std::fabs(std::fma(-static_cast<double>(k[d]), h, p[d])));
    }
    if (far > tol)
      fail(what + " " + std::to_string(i) + " at (z, x) = (" + num(z[i]) + ", " + num(x[i]) +
           ") is at no cell within " + num(tol) + " (the nearest is (" + num(k[0]) + ", " + num(k[1]) + ") at (" +
           num(k[0] * h) + ", " + num(k[1] * h) + "), " + num(far) + " away)");
    cells[i] = {k[0], k[1]};
  }
  return cells;
}

wavelet ricker(float f0, float dt, int nt) {
  if (!(f0 > 0.0f) || !std::isfinite(f0)) fail("bad value for f0: " + num(f0) + " (must be positive)");
  if (!(dt > 0.0f) || !std::isfinite(dt)) fail("bad value for dt: " + num(dt) + " (must be positive)");
  if (nt < 1) fail("bad value for nt: " + num(nt) + " (must be at least 1)");
  OffVec<float> s(1, nt);
  ricker_t(s, f0, dt);
  return {dt, std::vector<float>(s.begin(), s.end())};
}

gathers forward(const model& m, const acquisition& a, const wavelet& w, const options& o) {
  call c;
  records r;
  build(r, m, a, w, o, false);
  propagator& P = propagator_for(r.ep);
  problem::set_velocity(P.fd, r.vel, r.ep);
  gathers out{r.shots(), r.ng, r.nt, {}};
  out.data.resize(static_cast<std::size_t>(out.shots) * r.ng * r.nt);
  const std::size_t per = static_cast<std::size_t>(r.ng) * r.nt;
  csg& g = r.p.csg;
  for (int ib = 1; ib <= r.shots(); ++ib) {
    c.timed([&] { guarded([&] { problem::propagate(P.fd, P.pml, g, r.p.bund(ib), r.ep); }); });
    std::memcpy(out.data.data() + (ib - 1) * per, g.c.data(), per * sizeof(float));
  }
  return out;
}

misfit_gradient gradient(const model& m, const acquisition& a, const wavelet& w, std::span<const float> observed,
                         const misfit& k, gradient_of wrt, const options& o) {
  call c;
  records r;
  build(r, m, a, w, o, true);
  check_gathers(observed, r, r.ns, "observed", "source");
  if (!(k.eps >= 0.0f) || !std::isfinite(k.eps))
    fail("bad value for eps: " + num(k.eps) + " (must be a finite fraction of 0 or more)");
  entire_param& ep = r.ep;
  switch (k.kind) {
    case misfit_kind::difference:
      ep.op.misfit = kMisfitDifference;
      break;
    case misfit_kind::gain:
      ep.op.misfit = kMisfitGain;
      break;
    case misfit_kind::correlation:
      ep.op.misfit = kMisfitCorrelation;
      break;
    case misfit_kind::envelope:
      ep.op.misfit = kMisfitEnvelope;
      break;
    case misfit_kind::gain_as_written:
      ep.op.misfit = kMisfitUnset;
      ep.op.Derr_mode = 1;
      break;
  }
  ep.sr.eps_misfit = k.eps;
  objective::workspace ws;
  objective::init(ws, ep, r.ng, r.shots());

  propagator& P = propagator_for(ep);
  problem::set_velocity(P.fd, r.vel, ep);
  Array2 G(ep.dm.x3, ep.dm.x4, ep.dm.z3, ep.dm.z4);
  guarded([&] { fdtd::init_gradient(G, ep, nullptr); });
  const std::size_t per = static_cast<std::size_t>(r.ng) * r.nt;
  csg& g = r.p.csg;
  // The misfits of the shots, added in shot order in double precision as the program adds its
  // bundles'.
  double J = 0.0;
  for (int ib = 1; ib <= r.shots(); ++ib) {
    const bund& b = r.p.bund(ib);
    g.o.fill(0.0f);
    for (int i = b.si1; i <= b.si2; ++i)
      add_encoded(g.o, observed.data() + (i - 1) * per, r.ng, r.nt, b.polarity(i), b.delay(i));
    J += c.timed([&] { return guarded([&] { return problem::bundle_misfit(P.fd, P.pml, ws, g, b, ep, &G, nullptr); }); });
  }
  problem::scale_gradient(G, G, r.vel);
  return {J, as_asked(G, r.vel, wrt, 2.0f, 1.0f)};
}

std::vector<float> backward(const model& m, const acquisition& a, const wavelet& w, std::span<const float> adjoint,
                            gradient_of wrt, const options& o) {
  call c;
  records r;
  build(r, m, a, w, o, true);
  check_gathers(adjoint, r, r.shots(), "adjoint", "shot");
  const entire_param& ep = r.ep;
  propagator& P = propagator_for(ep);
  problem::set_velocity(P.fd, r.vel, ep);
  Array2 G(ep.dm.x3, ep.dm.x4, ep.dm.z3, ep.dm.z4);
  guarded([&] { fdtd::init_gradient(G, ep, nullptr); });
  const std::size_t per = static_cast<std::size_t>(r.ng) * r.nt;
  csg& g = r.p.csg;
  for (int ib = 1; ib <= r.shots(); ++ib) {
    const bund& b = r.p.bund(ib);
    std::memcpy(g.e.data(), adjoint.data() + (ib - 1) * per, per * sizeof(float));
    c.timed([&] {
      guarded([&] {
        problem::propagate(P.fd, P.pml, g, b, ep);
        problem::backpropagate(P.fd, P.pml, G, g.e, b, ep, nullptr);
      });
    });
  }
  problem::scale_gradient(G, G, r.vel);
  // The image of the adjoint source dL/dc is -dL/ds (the residual of the misfit being (1/2) dJ/dc).
  return as_asked(G, r.vel, wrt, 1.0f, -1.0f);
}

call_seconds last_call() { return latest; }

void release() {
  std::lock_guard<std::mutex> lock(calls());
  kept().reset();
}

}  // namespace vornal::api
