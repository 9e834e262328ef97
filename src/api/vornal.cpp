// The library's functions: the arguments become the records the program runs on (parameters,
// bundles, gathers, the velocity model), and the shots go through the shared set-up and
// bundle work (api/problem.hpp) as the program's do.
#include "vornal/vornal.hpp"

#include <omp.h>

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
#include "core/float_mode.hpp"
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

// What one call builds and the next call on the same problem finds ready: the propagator's
// arrays for a grid, the absorbing boundary, the bundles with their gathers, the model's and
// the gradient's arrays and the misfit's scratch. Each part is made again only when what it
// depends on changes; everything a call reads is written by the call (the engine starts every
// shot from rest), so a kept part never changes a result.
struct session {
  std::unique_ptr<fdtd::fdtd_2d> fd;
  dm_param fd_dm;
  std::int8_t fd_FREESURF = 0;
  std::unique_ptr<fdtd::mypml> pml;
  dm_param pml_dm;
  op_param pml_op;
  float pml_f0 = 0.0f;
  pr p;  // every bundle, the gathers c, o and e sized for the receivers
  int p_ns = 0, p_ng = 0, p_nt = 0, p_nbtot = 0;
  objective::workspace ws;
  int ws_nt = 0, ws_ng = 0, ws_nbtot = 0;
  Array2 vel;  // 1..nx by 1..nz: the model as the program holds it
  Array2 G;    // the same: the summed image, then the gradient file's -(1/2) dJ/ds
  ~session() {
    kill_pr(p);
    if (pml) fdtd::kill_pml(*pml);
    if (fd) fdtd::kill_fdtd(*fd);
  }
};

std::mutex& calls() {
  static std::mutex m;
  return m;
}
std::unique_ptr<session>& kept() {
  static std::unique_ptr<session> s;
  return s;
}

bool same_grid(const dm_param& a, const dm_param& b) {
  return a.lx == b.lx && a.npml == b.npml && a.nx == b.nx && a.nz == b.nz && a.nt == b.nt && a.dx == b.dx;
}

// The session's propagator and boundary for ep, made or remade as needed.
void prepare_engine(session& s, const entire_param& ep) {
  if (!s.fd || !same_grid(s.fd_dm, ep.dm) || s.fd_FREESURF != ep.op.FREESURF) {
    if (s.fd) fdtd::kill_fdtd(*s.fd);
    s.fd.reset();  // the arrays of another grid go before the new ones are made
    auto fd = std::make_unique<fdtd::fdtd_2d>();
    fdtd::init_fdtd(*fd, ep.dm);
    s.fd = std::move(fd);
    s.fd_dm = ep.dm;
    s.fd_FREESURF = ep.op.FREESURF;
  }
  const bool same_boundary = s.pml && same_grid(s.pml_dm, ep.dm) && s.pml_dm.dt == ep.dm.dt &&
                             s.pml_dm.vmax == ep.dm.vmax && s.pml_op.FREESURF == ep.op.FREESURF &&
                             s.pml_op.CPML == ep.op.CPML && (ep.op.CPML == 0 || s.pml_f0 == ep.sr.f0);
  if (!same_boundary) {
    if (s.pml) fdtd::kill_pml(*s.pml);
    s.pml.reset();
    auto pml = std::make_unique<fdtd::mypml>();
    problem::init_boundary(*pml, ep);
    s.pml = std::move(pml);
    s.pml_dm = ep.dm;
    s.pml_op = ep.op;
    s.pml_f0 = ep.sr.f0;
  }
}

// The session's bundles and gathers for ep (its sources, receivers, bundles and nt).
void prepare_bundles(session& s, const entire_param& ep) {
  const sr_param& sr = ep.sr;
  if (s.p.bund.allocated() && s.p_ns == sr.ns && s.p_ng == sr.ng && s.p_nt == ep.dm.nt && s.p_nbtot == sr.nbtot) return;
  kill_pr(s.p);
  s.p = pr{};
  s.p_ns = 0;
  float bytes = 0.0f;
  init_bundles(s.p, ep, 1, sr.nbtot, bytes);
  s.p_ns = sr.ns, s.p_ng = sr.ng, s.p_nt = ep.dm.nt, s.p_nbtot = sr.nbtot;
}

// The misfit's scratch for ep.
void prepare_misfit(session& s, const entire_param& ep) {
  const bool envelope = objective::kind_of(ep) == objective::kind::envelope;
  if (s.ws_nt == ep.dm.nt && s.ws_ng == ep.sr.ng && s.ws_nbtot == ep.sr.nbtot && (!envelope || s.ws.transform)) return;
  s.ws_nt = 0;
  objective::init(s.ws, ep, ep.sr.ng, ep.sr.nbtot);
  s.ws_nt = ep.dm.nt, s.ws_ng = ep.sr.ng, s.ws_nbtot = ep.sr.nbtot;
}

// Denormals flush to zero on every thread while the library computes, as in the program (the
// absorbing layer drives amplitudes towards zero, and the results depend on the mode); the
// caller's mode comes back afterwards.
class flushed_mode {
 public:
  flushed_mode() : saved_(float_mode::get()) { float_mode::set_everywhere(float_mode::flushing(saved_)); }
  ~flushed_mode() { float_mode::set_everywhere(saved_); }
  flushed_mode(const flushed_mode&) = delete;
  flushed_mode& operator=(const flushed_mode&) = delete;

 private:
  float_mode::state saved_;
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
  flushed_mode mode_;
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
      fail("the propagator fires and records along rows: every " + what + " must stand on row " + num(c[0].z) + " as " +
           at(0) + " does; " + at(i) + " is on row " + num(c[i].z));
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

// The run's records from the arguments: the parameters, every bundle with its encoders and
// its gathers, and the velocity model on the program's grid, all in the session.
struct problem_of {
  entire_param ep;
  int ns = 0, ng = 0, nt = 0;
  int shots() const { return ep.sr.nbtot; }
  ~problem_of() { kill_entire_param(ep); }
};

void build(problem_of& r, session& ss, const model& m, const acquisition& a, const wavelet& w, const options& o) {
  if (m.nx < 1 || m.nz < 1) fail("the model needs nx >= 1 and nz >= 1, got nx = " + num(m.nx) + ", nz = " + num(m.nz));
  if (m.v.size() != static_cast<std::size_t>(m.nx) * static_cast<std::size_t>(m.nz))
    fail("the velocity model holds " + std::to_string(m.v.size()) + " values, nz * nx = " + num(m.nz) + " * " +
         num(m.nx) + " expected");
  if (!(m.dx > 0.0f) || !std::isfinite(m.dx)) fail("bad value for dx: " + num(m.dx) + " (must be positive)");
  if (!(w.dt > 0.0f) || !std::isfinite(w.dt)) fail("bad value for dt: " + num(w.dt) + " (must be positive)");
  const int nt = static_cast<int>(std::min<std::size_t>(w.s.size(), 1u << 30));
  if (nt < 3)
    fail("bad value for nt: " + num(nt) + " (must be at least 3): the wavelet holds the nt samples of a trace");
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

  // The records as the program's set-up leaves them for this problem: an inversion's (its
  // gathers c, o and e), time encoding, every receiver recording every source.
  entire_param& ep = r.ep;
  op_param& op = ep.op;
  op.FWI = 1;
  op.FREESURF = o.free_surface ? 1 : 0;
  op.CPML = o.boundary == boundary::cpml ? 1 : 0;

  dm_param& dm = ep.dm;
  dm.lx = o.order == 4 ? 2 : 4;
  dm.npml = o.npml;
  dm.nx = m.nx;
  dm.nz = m.nz;
  dm.nt = nt;
  dm.dx = m.dx;
  dm.dt = w.dt;
  dm.vmax = o.vmax;
  set_breakpoints(dm, op.FREESURF);

  if (!ss.vel.allocated() || ss.vel.nx() != m.nx || ss.vel.nz() != m.nz) {
    ss.vel.allocate(dm.x3, dm.x4, dm.z3, dm.z4);
    ss.G.allocate(dm.x3, dm.x4, dm.z3, dm.z4);
  }
  const std::size_t row = static_cast<std::size_t>(m.nx);
#pragma omp parallel for schedule(static)
  for (int z = 0; z < m.nz; ++z) std::memcpy(ss.vel.row(z + 1), m.v.data() + z * row, row * sizeof(float));
  const float vtop = guarded([&] { return problem::check_velocity(ss.vel, ep, "the velocity model v", 0); });
  if (o.vmax == 0.0f) dm.vmax = vtop;

  sr_param& sr = ep.sr;
  sr.f0 = o.f0;
  sr.ns = ns, sr.s1 = s.first, sr.ds = s.step, sr.zs = s.row;
  sr.ng = ng, sr.g1 = g.first, sr.dg = g.step, sr.zg = g.row;
  sr.nbtot = nb;
  sr.ncb = 1;
  sr.s.allocate(1, nt);
  std::copy(w.s.begin(), w.s.begin() + nt, sr.s.data());

  guarded([&] { prepare_bundles(ss, ep); });
  for (int ib = 1; ib <= nb; ++ib) {
    bund& b = ss.p.bund(ib);
    for (int i = b.si1; i <= b.si2; ++i) {
      b.polarity(i) = o.polarity.empty() ? 1 : o.polarity[static_cast<std::size_t>(i - 1)];
      b.delay(i) = o.delay.empty() ? 0 : o.delay[static_cast<std::size_t>(i - 1)];
    }
  }
  r.ns = ns, r.ng = ng, r.nt = nt;
}

// The session, made on the first call; a call that fails while it builds it leaves none.
session& the_session() {
  std::unique_ptr<session>& s = kept();
  if (!s) s = std::make_unique<session>();
  return *s;
}

// A gather-shaped argument: `count` traces of every receiver, nt samples each, all finite.
void check_gathers(std::span<const float> d, const problem_of& r, int count, const char* what, const char* unit) {
  const std::size_t want = static_cast<std::size_t>(count) * r.ng * r.nt;
  if (d.size() != want)
    fail(std::string(what) + " holds " + std::to_string(d.size()) + " values, " + unit +
         " * receivers * nt = " + num(count) + " * " + num(r.ng) + " * " + num(r.nt) + " expected");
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
  const int z0 = G.zlo(), z1 = G.zhi(), x0 = G.xlo(), n = G.nx();
  const bool velocity = wrt == gradient_of::velocity;
#pragma omp parallel for schedule(static)
  for (int z = z0; z <= z1; ++z) {
    float* o = out.data() + static_cast<std::size_t>(z - z0) * n;
    for (int i = 0; i < n; ++i) {
      const float g = G(x0 + i, z), v = vel(x0 + i, z);
      o[i] = velocity ? per_velocity * g / (v * v) : per_slowness * g;
    }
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
  session& ss = the_session();
  problem_of r;
  build(r, ss, m, a, w, o);
  prepare_engine(ss, r.ep);
  problem::set_velocity(*ss.fd, ss.vel, r.ep);
  gathers out{r.shots(), r.ng, r.nt, {}};
  out.data.resize(static_cast<std::size_t>(out.shots) * r.ng * r.nt);
  const std::size_t per = static_cast<std::size_t>(r.ng) * r.nt;
  csg& g = ss.p.csg;
  for (int ib = 1; ib <= r.shots(); ++ib) {
    c.timed([&] { guarded([&] { problem::propagate(*ss.fd, *ss.pml, g, ss.p.bund(ib), r.ep); }); });
    std::memcpy(out.data.data() + (ib - 1) * per, g.c.data(), per * sizeof(float));
  }
  return out;
}

misfit_gradient gradient(const model& m, const acquisition& a, const wavelet& w, std::span<const float> observed,
                         const misfit& k, gradient_of wrt, const options& o) {
  call c;
  session& ss = the_session();
  problem_of r;
  build(r, ss, m, a, w, o);
  check_gathers(observed, r, r.ns, "observed", "source");
  if (!(k.eps >= 0.0f) || !std::isfinite(k.eps))
    fail("bad value for eps: " + num(k.eps) + " (must be a finite fraction of 0 or more)");
  entire_param& ep = r.ep;
  // The key misfit's code of every kind, in the order of misfit_kind; the gain as written is
  // the program's without the key, with Derr_mode = 1.
  constexpr std::int8_t code[] = {kMisfitDifference, kMisfitGain, kMisfitCorrelation, kMisfitEnvelope, kMisfitUnset};
  ep.op.misfit = code[static_cast<int>(k.kind)];
  ep.op.Derr_mode = k.kind == misfit_kind::gain_as_written ? 1 : 0;
  ep.sr.eps_misfit = k.eps;
  prepare_misfit(ss, ep);
  prepare_engine(ss, ep);
  problem::set_velocity(*ss.fd, ss.vel, ep);
  guarded([&] { fdtd::init_gradient(ss.G, ep, nullptr); });
  const std::size_t per = static_cast<std::size_t>(r.ng) * r.nt;
  csg& g = ss.p.csg;
  // The misfits of the shots, added in shot order in double precision as the program adds its
  // bundles'.
  double J = 0.0;
  for (int ib = 1; ib <= r.shots(); ++ib) {
    const bund& b = ss.p.bund(ib);
    g.o.fill(0.0f);
    for (int i = b.si1; i <= b.si2; ++i)
      add_encoded(g.o, observed.data() + (i - 1) * per, r.ng, r.nt, b.polarity(i), b.delay(i));
    J += c.timed([&] {
      return guarded([&] { return problem::bundle_misfit(*ss.fd, *ss.pml, ss.ws, g, b, ep, &ss.G, nullptr); });
    });
  }
  problem::scale_gradient(ss.G, ss.G, ss.vel);
  return {J, as_asked(ss.G, ss.vel, wrt, 2.0f, 1.0f)};
}

std::vector<float> backward(const model& m, const acquisition& a, const wavelet& w, std::span<const float> adjoint,
                            gradient_of wrt, const options& o) {
  call c;
  session& ss = the_session();
  problem_of r;
  build(r, ss, m, a, w, o);
  check_gathers(adjoint, r, r.shots(), "adjoint", "shot");
  const entire_param& ep = r.ep;
  prepare_engine(ss, ep);
  problem::set_velocity(*ss.fd, ss.vel, ep);
  guarded([&] { fdtd::init_gradient(ss.G, ep, nullptr); });
  const std::size_t per = static_cast<std::size_t>(r.ng) * r.nt;
  csg& g = ss.p.csg;
  for (int ib = 1; ib <= r.shots(); ++ib) {
    const bund& b = ss.p.bund(ib);
    std::memcpy(g.e.data(), adjoint.data() + (ib - 1) * per, per * sizeof(float));
    c.timed([&] {
      guarded([&] {
        problem::propagate(*ss.fd, *ss.pml, g, b, ep);
        problem::backpropagate(*ss.fd, *ss.pml, ss.G, g.e, b, ep, nullptr);
      });
    });
  }
  problem::scale_gradient(ss.G, ss.G, ss.vel);
  // The image of the adjoint source dL/dc is -dL/ds (the residual of the misfit being (1/2) dJ/dc).
  return as_asked(ss.G, ss.vel, wrt, 1.0f, -1.0f);
}

call_seconds last_call() { return latest; }

void release() {
  std::lock_guard<std::mutex> lock(calls());
  kept().reset();
}

}  // namespace vornal::api
