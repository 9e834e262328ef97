// The propagation blocked in time against single steps (the plan of T = 1): every result byte
// for byte; and a fatal condition on a tile.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/fatal.hpp"
#include "core/float_mode.hpp"
#include "fdtd/fdtd_2d.hpp"
#include "fdtd/fixture.hpp"
#include "fdtd/mypml.hpp"
#include "fdtd/time_blocks.hpp"

namespace vornal::testing {
namespace {

namespace tb = fdtd::time_blocks;

// Every float of a (padded) array's cells, row by row.
void append(std::vector<float>& out, const Array2& a) {
  for (int z = a.zlo(); z <= a.zhi(); ++z) out.insert(out.end(), a.row(z), a.row(z) + a.nx());
}
void append(std::vector<float>& out, const Array3& a) { out.insert(out.end(), a.data(), a.data() + a.size()); }

// Denormals flushed on every thread, as the program does, so that the sources, added by
// whichever thread holds their tile, see the same arithmetic.
void flush_denormals() { float_mode::flush_denormals(); }

// The state a bundle's forward run and gradient leave, as raw floats in a fixed order: the
// gather, every ring slot, the two full-grid levels (as p1 and p2 name them) and the boundary's
// state after the forward run; then grad, Green2, laplac, the box levels (pa, pb), the
// adjoint levels and the boundary's state after the gradient.
struct outcome {
  std::vector<float> forward, gradient;
};

outcome run(const shot_spec& c, const tb::setting& s, int threads, int precnd = 2) {
  omp_set_num_threads(threads);
  flush_denormals();
  tb::force(s);
  shot sh(c);
  sh.ep.op.PRECND = static_cast<std::int8_t>(precnd);
  fdtd::fdtd_2d& f = sh.f();
  fdtd::mypml& pml = sh.pml();
  const int N = c.mute == 2 ? 2 * c.nt : c.nt;
  Array2 gather(1, c.nt, 1, c.ntr);
  gather.fill(-1.0f);
  for (Array3* a : {&f.bnd.top, &f.bnd.bottom, &f.bnd.left, &f.bnd.right})
    std::fill(a->data(), a->data() + a->size(), -7.0f);  // a cell the ring save misses shows
  auto boundary = [&](std::vector<float>& v) {
    if (pml.cpml)
      for (const Array2* a :
           {&pml.psi_l, &pml.zeta_l, &pml.psi_r, &pml.zeta_r, &pml.psi_t, &pml.zeta_t, &pml.psi_b, &pml.zeta_b})
        append(v, *a);
    else
      append(v, pml.phi);
  };
  outcome o;
  fdtd::forward_a_bundle(f, pml, gather, N, sh.b, sh.ep);
  append(o.forward, gather);
  for (const Array3* a : {&f.bnd.top, &f.bnd.bottom, &f.bnd.left, &f.bnd.right}) append(o.forward, *a);
  append(o.forward, *f.p1);
  append(o.forward, *f.p2);
  boundary(o.forward);

  Array2 res(1, c.sinu ? 2 * sh.ep.sr.nw : c.nt, 1, c.ntr);
  fill_random(res, 11);
  Array2 grad(f.x3, f.x4, f.z3, f.z4), green2(f.x3, f.x4, f.z3, f.z4);
  fdtd::init_gradient(grad, sh.ep, &green2);
  if (precnd != 2) green2.fill(0.0f);
  Array2* lapref = nullptr;
  fdtd::gradient_a_bundle(f, pml, grad, lapref, N, res, sh.b, sh.ep, &green2);
  append(o.gradient, grad);
  append(o.gradient, green2);
  append(o.gradient, f.laplac);
  append(o.gradient, *f.pa);
  append(o.gradient, *f.pb);
  append(o.gradient, *f.p1);
  append(o.gradient, *f.p2);
  boundary(o.gradient);
  tb::force(tb::setting{});
  omp_set_num_threads(2);
  return o;
}

// The first float that differs, or -1.
long first_difference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return static_cast<long>(i);
  return -1;
}

// The tiling a run of c with setting s on `threads` threads uses.
tb::plan plan_of(const shot_spec& c, const tb::setting& s, int threads, tb::kind k) {
  tb::force(s);
  shot sh(c);
  const int levels = c.mute == 2 ? 2 * c.nt - 1 : c.nt - 1;
  const tb::plan p = tb::make_plan(tb::grid_of(sh.f(), sh.pml()), k, threads, levels);
  tb::force(tb::setting{});
  return p;
}

struct block_case {
  const char* name;
  shot_spec c;
  tb::setting s;
  int threads;
  bool tiled;  // the case must have several strips and several bands
};

shot_spec shot_with(void (*tweak)(shot_spec&)) {
  shot_spec c;
  c.nt = 40;
  tweak(c);
  return c;
}

TEST(TimeBlocks, SameBitsAsSingleSteps) {
  // Catches a cell computed from a level not yet final or already overwritten (a tile order,
  // a slope or a wait too small), a per-step operation done at the wrong step or twice
  // (sources, recording, edge condition, ring save and restore, residual, the sources taken
  // out of the rebuilt wavefield), an image summed out of order, a tile edge that drops or
  // repeats cells, and results that depend on the number of threads: any of these changes
  // some bit of the gather, the ring, the gradient, the illumination or a final level. Exact
  // equality with single steps on one thread, since every cell gets the single step's
  // operations in its order.
  const block_case cases[] = {
      {"strips and bands", shot_with([](shot_spec& c) { c.nz = 60; }), {3, 4, 10}, 4, true},
      {"fourth order", shot_with([](shot_spec& c) { c.lx = 2, c.nz = 50; }), {4, 4, 9}, 3, true},
      {"free surface",
       shot_with([](shot_spec& c) { c.freesurf = true, c.zs = 1, c.zg = 2, c.nz = 50; }),
       {3, 4, 11},
       3,
       true},
      {"C-PML", shot_with([](shot_spec& c) { c.cpml = true, c.nz = 60; }), {2, 4, 12}, 3, true},
      {"C-PML, thick layers",
       shot_with([](shot_spec& c) { c.cpml = true, c.npml = 14, c.nz = 60, c.zs = 20; }),
       {2, 4, 16},
       5,
       true},
      {"C-PML under a free surface",
       shot_with([](shot_spec& c) { c.cpml = c.freesurf = true, c.zs = 2, c.nz = 50; }),
       {2, 4, 9},
       3,
       true},
      {"frequency selection, MUTE 2",
       shot_with([](shot_spec& c) { c.sinu = true, c.mute = 2, c.nt = 24, c.nz = 50; }),
       {5, 4, 8},
       2,
       true},
      {"sources and receivers in the ring",
       shot_with([](shot_spec& c) { c.xs = 2, c.zs = 2, c.g1 = 1, c.zg = 3; }),
       {3, 4, 7},
       2,
       false},
      {"grid smaller than a tile",
       shot_with([](shot_spec& c) { c.nx = 13, c.nz = 11, c.npml = 5, c.xs = 6, c.zs = 5, c.g1 = 1, c.ntr = 6, c.zg = 3; }),
       {6, 64, 4096},
       2,
       false},
      {"T above nt", shot_with([](shot_spec& c) { c.nt = 9; }), {16, 8, 20}, 2, false},
      {"delayed, reversed source", shot_with([](shot_spec& c) { c.polarity = -1, c.delay = 5; }), {4, 3, 6}, 1, false},
      {"from the cache size, 7 threads", shot_with([](shot_spec& c) { c.nz = 90; }), {}, 7, false},
  };
  for (const block_case& k : cases) {
    if (k.tiled)
      for (tb::kind kind : {tb::kind::forward, tb::kind::gradient}) {
        const tb::plan p = plan_of(k.c, k.s, k.threads, kind);
        EXPECT_GT(p.strips(), 1) << k.name;
        EXPECT_GT(p.bands(), 1) << k.name;
      }
    const outcome ref = run(k.c, tb::setting{0, 0, 0}, 1);
    const outcome blk = run(k.c, k.s, k.threads);
    EXPECT_EQ(first_difference(ref.forward, blk.forward), -1) << k.name << ": forward";
    EXPECT_EQ(first_difference(ref.gradient, blk.gradient), -1) << k.name << ": gradient";
  }
}

TEST(TimeBlocks, SourcesAndReceiversOnTileEdges) {
  // Catches a source added, or a receiver read, by the tile on the wrong side of an edge, or
  // by both: the source and the receivers sit on the first row of the second strip (the
  // middle of a valley) and the source on the first column of the second band.
  for (bool cpml : {false, true}) {
    shot_spec c = shot_with([](shot_spec& c) { c.nz = 60; });
    c.cpml = cpml;
    const tb::setting s{3, 4, 10};
    const tb::plan p = plan_of(c, s, 3, tb::kind::gradient);
    ASSERT_GT(p.strips(), 1);
    ASSERT_GT(p.bands(), 1);
    c.zs = c.zg = p.strip[1];
    c.xs = p.band[1];
    c.g1 = p.band[1] - 8, c.dg = 1, c.ntr = 16;
    const outcome ref = run(c, tb::setting{0, 0, 0}, 1);
    const outcome blk = run(c, s, 3);
    EXPECT_EQ(first_difference(ref.forward, blk.forward), -1) << "forward, C-PML " << cpml;
    EXPECT_EQ(first_difference(ref.gradient, blk.gradient), -1) << "gradient, C-PML " << cpml;
  }
}

TEST(TimeBlocks, FatalOnATileStopsTheWalkAndIsRaisedAfterIt) {
  // Catches an exception let out of the parallel region (std::terminate would end the test
  // program), a thread left waiting for a tile that will never be done (the test would hang)
  // and a failure that leaves the engine unusable: with a frequency line given to a clan the
  // bundle does not have, the first injection, which runs on a tile, stops with the
  // iterator's line; mended, the next run gives the bits of a run that never failed.
  const shot_spec c = shot_with([](shot_spec& c) { c.sinu = true, c.nz = 60; });
  for (const tb::setting& s : {tb::setting{0, 0, 0}, tb::setting{3, 4, 10}}) {
    const outcome ref = run(c, s, 3);
    omp_set_num_threads(3);
    flush_denormals();
    tb::force(s);
    shot sh(c);
    Array2 gather(1, c.nt, 1, c.ntr);
    gather.fill(-1.0f);
    sh.b.ci_von_nw(2) = 2;
    try {
      fdtd::forward_a_bundle(sh.f(), sh.pml(), gather, c.nt, sh.b, sh.ep);
      ADD_FAILURE() << "T=" << s.steps << ": no stop";
    } catch (const Fatal& e) {
      EXPECT_EQ(e.message().rfind("iter_src_in_bund: frequency index 2 of the bundle of sources 1..1 is given to clan 2", 0),
                0u)
          << e.message();
    }
    sh.b.ci_von_nw(2) = 1;
    gather.fill(-1.0f);
    fdtd::forward_a_bundle(sh.f(), sh.pml(), gather, c.nt, sh.b, sh.ep);
    std::vector<float> g;
    append(g, gather);
    ASSERT_GE(ref.forward.size(), g.size());
    EXPECT_EQ(first_difference(std::vector<float>(ref.forward.begin(), ref.forward.begin() + g.size()), g), -1)
        << "T=" << s.steps;
  }
  tb::force(tb::setting{});
  omp_set_num_threads(2);
}

TEST(TimeBlocks, ChoiceOfVornalTimeBlock) {
  // Catches a value read wrongly or let through: each one either sets the path and the sizes
  // it names or is refused with the line that names the value and what is accepted.
  struct {
    const char* value;
    int steps, rows, cols;
  } good[] = {{"", -1, 0, 0}, {"auto", -1, 0, 0}, {"0", 0, 0, 0},
              {"8", 8, 0, 0}, {"12,4", 12, 4, 0}, {"3,4,100", 3, 4, 100}};
  for (const auto& g : good) {
    EXPECT_EQ(tb::choose(g.value), "") << g.value;
    EXPECT_EQ(tb::in_use().steps, g.steps) << g.value;
    EXPECT_EQ(tb::in_use().rows, g.rows) << g.value;
    EXPECT_EQ(tb::in_use().cols, g.cols) << g.value;
  }
  for (const char* bad : {"x", "-1", "65", "8,", "8,0", "8,4,0", "1,2,3,4", " 8", "8x", "00x"}) {
    const std::string why = tb::choose(bad);
    EXPECT_EQ(why.rfind(std::string("VORNAL_TIME_BLOCK=") + bad + " is not a time blocking: give auto, 0", 0), 0u)
        << bad << ": " << why;
  }
  tb::force(tb::setting{});
}

}  // namespace
}  // namespace vornal::testing
