// L-BFGS directions called directly: on a quadratic with exact line searches the memory of one
// pair gives the preconditioned conjugate gradient's iterates and its finite termination; the
// two-loop recursion equals the BFGS update of the inverse Hessian written out as matrices; on
// the Rosenbrock function with the program's line search it reaches the minimiser; skipped
// pairs, the ring of m pairs and clears; the same bits on any number of threads.
#include "optim/lbfgs.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "optim/myoptim.hpp"

namespace vornal::myoptim {
namespace {

constexpr int kNx = 4, kNz = 2, kN = kNx * kNz;  // vectors as 4 x 2 model-shaped arrays

using vec = std::vector<double>;
using mat = std::vector<vec>;

Array2 array_of(const vec& v) {
  Array2 a(1, kNx, 1, kNz);
  for (int k = 0; k < kN; ++k) a(1 + k % kNx, 1 + k / kNx) = static_cast<float>(v[k]);
  return a;
}
vec vec_of(const Array2& a) {
  vec v(kN);
  for (int k = 0; k < kN; ++k) v[k] = a(1 + k % kNx, 1 + k / kNx);
  return v;
}
double dot(const vec& a, const vec& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}
vec mul(const mat& A, const vec& x) {
  vec y(x.size(), 0.0);
  for (std::size_t i = 0; i < x.size(); ++i) y[i] = dot(A[i], x);
  return y;
}
vec axpy(double a, const vec& x, const vec& y) {  // a x + y
  vec r(y);
  for (std::size_t i = 0; i < y.size(); ++i) r[i] += a * x[i];
  return r;
}
double norm(const vec& a) { return std::sqrt(dot(a, a)); }

// A symmetric positive definite matrix with eigenvalues 1..20, and a diagonal preconditioner.
struct quadratic {
  mat A;
  vec b, p;  // f(x) = x.A x / 2 - b.x; P = diag(p)
  explicit quadratic(unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> n01;
    // Q from Gram-Schmidt of random vectors; A = Q diag(lambda) Q'.
    mat Q(kN, vec(kN));
    for (auto& q : Q)
      for (auto& v : q) v = n01(gen);
    for (int i = 0; i < kN; ++i) {
      for (int j = 0; j < i; ++j) Q[i] = axpy(-dot(Q[i], Q[j]), Q[j], Q[i]);
      const double l = norm(Q[i]);
      for (auto& v : Q[i]) v /= l;
    }
    A.assign(kN, vec(kN, 0.0));
    for (int k = 0; k < kN; ++k) {
      const double lambda = 1.0 + 19.0 * k / (kN - 1);
      for (int i = 0; i < kN; ++i)
        for (int j = 0; j < kN; ++j) A[i][j] += lambda * Q[k][i] * Q[k][j];
    }
    b.resize(kN);
    p.resize(kN);
    std::uniform_real_distribution<double> u(0.5, 2.0);
    for (int i = 0; i < kN; ++i) b[i] = n01(gen), p[i] = u(gen);
  }
  vec descent(const vec& x) const { return axpy(-1.0, mul(A, x), b); }  // -grad f = b - A x
  inverse_hessian0 h0() const {
    return [this](Array2& v) {
      for (int k = 0; k < kN; ++k) v(1 + k % kNx, 1 + k / kNx) *= static_cast<float>(p[k]);
    };
  }
};

// Catches a recursion that is not BFGS (wrong loop order, a missing term, the wrong sign of y,
// the preconditioner in the wrong place) and a memory of one pair that is not memoryless BFGS:
// with exact line searches on a quadratic, the memoryless BFGS direction with H0 = gamma P is
// the preconditioned conjugate-gradient direction times gamma, so the iterates are those of
// preconditioned CG, which reaches the minimiser in n = 8 steps. Tolerance: the arrays are
// single precision (the steps 1e-5 relative, the final error 1e-4 of |x*|).
TEST(Lbfgs, OnePairWithExactSearchesFollowsPreconditionedConjugateGradients) {
  const quadratic q(3);
  lbfgs_state st;
  init_lbfgs(st, 1, array_of(vec(kN, 0.0)));
  vec x(kN, 0.0);                          // L-BFGS
  vec xc(kN, 0.0), r = q.b, z(kN), d(kN);  // preconditioned CG, in double
  for (int i = 0; i < kN; ++i) z[i] = q.p[i] * r[i];
  d = z;
  for (int it = 0; it < kN; ++it) {
    // Preconditioned CG: the known sequence.
    const vec Ad = mul(q.A, d);
    const double a = dot(r, z) / dot(d, Ad);
    xc = axpy(a, d, xc);
    const vec r1 = axpy(-a, Ad, r);
    vec z1(kN);
    for (int i = 0; i < kN; ++i) z1[i] = q.p[i] * r1[i];
    d = axpy(dot(r1, z1) / dot(r, z), d, z1);
    r = r1, z = z1;

    // L-BFGS with one pair and the exact step along its direction.
    const Array2 g = array_of(q.descent(x));
    Array2 dir(1, kNx, 1, kNz);
    lbfgs_direction(st, dir, g, q.h0());
    EXPECT_EQ(st.steepest, it == 0);
    const vec dl = vec_of(dir), gl = vec_of(g);
    const double step = dot(gl, dl) / dot(dl, mul(q.A, dl));
    const vec x1 = axpy(step, dl, x);
    const Array2 xa = array_of(x), x1a = array_of(x1), g1 = array_of(q.descent(vec_of(x1a)));
    ASSERT_TRUE(lbfgs_add_pair(st, x1a, xa, g, g1));
    x = vec_of(x1a);
    for (int i = 0; i < kN; ++i) EXPECT_NEAR(x[i], xc[i], 1e-4 * norm(xc)) << "iteration " << it + 1 << ", x" << i;
  }
  EXPECT_EQ(st.count, 1);
  EXPECT_EQ(st.kept, kN);
  // The minimiser A x* = b after n steps.
  EXPECT_LT(norm(q.descent(x)), 1e-4 * norm(q.b));
}

// The dense BFGS update of the inverse Hessian, H := (I - rho s y') H (I - rho y s') + rho s s',
// from H0 = gamma P with gamma = s.y / y.P y of the newest pair.
mat bfgs_inverse(const std::vector<vec>& s, const std::vector<vec>& y, const vec& p) {
  const std::size_t k = s.size();
  vec Py(kN);
  for (int i = 0; i < kN; ++i) Py[i] = p[i] * y[k - 1][i];
  const double gamma = dot(s[k - 1], y[k - 1]) / dot(y[k - 1], Py);
  mat H(kN, vec(kN, 0.0));
  for (int i = 0; i < kN; ++i) H[i][i] = gamma * p[i];
  for (std::size_t j = 0; j < k; ++j) {
    const double rho = 1.0 / dot(s[j], y[j]);
    mat V(kN, vec(kN));  // I - rho y s'
    for (int a = 0; a < kN; ++a)
      for (int c = 0; c < kN; ++c) V[a][c] = (a == c) - rho * y[j][a] * s[j][c];
    mat T(kN, vec(kN, 0.0)), N(kN, vec(kN, 0.0));
    for (int a = 0; a < kN; ++a)
      for (int c = 0; c < kN; ++c)
        for (int e = 0; e < kN; ++e) T[a][c] += H[a][e] * V[e][c];  // H V
    for (int a = 0; a < kN; ++a)
      for (int c = 0; c < kN; ++c) {
        for (int e = 0; e < kN; ++e) N[a][c] += V[e][a] * T[e][c];  // V' H V
        N[a][c] += rho * s[j][a] * s[j][c];
      }
    H = N;
  }
  return H;
}

// Random pairs of positive curvature: y = B s for a random positive definite B.
struct pairs {
  std::vector<vec> s, y;
  pairs(unsigned seed, int n) {
    const quadratic q(seed);
    std::mt19937 gen(seed + 100);
    std::normal_distribution<double> n01;
    for (int j = 0; j < n; ++j) {
      vec sj(kN);
      for (auto& v : sj) v = n01(gen);
      // Rounded to single precision, as the memory stores them.
      sj = vec_of(array_of(sj));
      s.push_back(sj);
      y.push_back(vec_of(array_of(mul(q.A, sj))));
    }
  }
  // Offers pair j to the memory as x_new - x_old and g_old - g_new with x_old = g_new = 0.
  bool offer(lbfgs_state& st, int j) const {
    const Array2 zero = array_of(vec(kN, 0.0));
    return lbfgs_add_pair(st, array_of(s[j]), zero, array_of(y[j]), zero);
  }
};

// Catches a two-loop recursion that drops or misorders a pair, applies gamma to the wrong pair
// or P on the wrong side, and a ring that keeps the wrong m pairs: the direction with 2 and 5
// pairs in memories of 2 and 5 against H g of the dense update over the pairs held (with 5 pairs
// offered to a memory of 2, the newest 2). Tolerance: single-precision arrays.
TEST(Lbfgs, TwoLoopRecursionIsTheBfgsInverseOverThePairsHeld) {
  const pairs pr(7, 5);
  const quadratic q(11);  // for P and g only
  std::mt19937 gen(5);
  std::normal_distribution<double> n01;
  vec gv(kN);
  for (auto& v : gv) v = n01(gen);
  const Array2 g = array_of(gv);
  gv = vec_of(g);
  struct memory_case {
    int m, offered;
  };
  for (const memory_case c : {memory_case{2, 2}, memory_case{5, 5}, memory_case{2, 5}, memory_case{5, 3}}) {
    SCOPED_TRACE("memory " + std::to_string(c.m) + ", pairs offered " + std::to_string(c.offered));
    lbfgs_state st;
    init_lbfgs(st, c.m, g);
    for (int j = 0; j < c.offered; ++j) ASSERT_TRUE(pr.offer(st, j));
    EXPECT_EQ(st.count, std::min(c.m, c.offered));
    Array2 dir(1, kNx, 1, kNz);
    lbfgs_direction(st, dir, g, q.h0());
    const int first = std::max(0, c.offered - c.m);
    const mat H = bfgs_inverse({pr.s.begin() + first, pr.s.begin() + c.offered},
                               {pr.y.begin() + first, pr.y.begin() + c.offered}, q.p);
    const vec want = mul(H, gv), got = vec_of(dir);
    for (int i = 0; i < kN; ++i) EXPECT_NEAR(got[i], want[i], 2e-5 * norm(want)) << "component " << i;
  }
}

// Catches a pair of non-positive curvature that enters the memory (H then indefinite), a skip
// that spoils the pairs already held, a skip not counted, and a clear that leaves pairs behind.
TEST(Lbfgs, SkippedPairsAndClears) {
  const pairs pr(7, 3);
  const quadratic q(11);
  const Array2 g = array_of(q.b);
  lbfgs_state st;
  init_lbfgs(st, 3, g);
  ASSERT_TRUE(pr.offer(st, 0));
  ASSERT_TRUE(pr.offer(st, 1));
  Array2 before(1, kNx, 1, kNz), after(1, kNx, 1, kNz);
  lbfgs_direction(st, before, g, q.h0());
  const Array2 zero = array_of(vec(kN, 0.0));
  // y = -s (negative curvature), y orthogonal to s (zero curvature), y = 0: all skipped.
  vec s = pr.s[2], orth(kN, 0.0);
  orth[0] = s[1], orth[1] = -s[0];
  vec neg(s);
  for (auto& v : neg) v = -v;
  int skipped = 0;
  for (const vec& y : {neg, orth, vec(kN, 0.0)}) {
    EXPECT_FALSE(lbfgs_add_pair(st, array_of(s), zero, array_of(y), zero));
    EXPECT_EQ(st.skipped, ++skipped);
    EXPECT_LE(st.sy, kCurvature * st.s_norm * st.y_norm);
  }
  EXPECT_EQ(st.count, 2);
  lbfgs_direction(st, after, g, q.h0());
  EXPECT_EQ(vec_of(after), vec_of(before)) << "a skipped pair changed the direction";
  // Just above the threshold: kept.
  vec tilt(orth);
  for (int i = 0; i < kN; ++i) tilt[i] += 1e-6 * s[i];
  EXPECT_TRUE(lbfgs_add_pair(st, array_of(s), zero, array_of(tilt), zero));
  EXPECT_EQ(st.count, 3);

  lbfgs_clear(st);
  EXPECT_EQ(st.count, 0);
  EXPECT_EQ(st.clears, 1);
  lbfgs_direction(st, after, g, q.h0());
  EXPECT_TRUE(st.steepest);
  Array2 pg(1, kNx, 1, kNz);
  pg.copy_from(g);
  q.h0()(pg);
  EXPECT_EQ(vec_of(after), vec_of(pg)) << "after a clear the direction is the preconditioned gradient";
}

// Catches sums whose order depends on the threads: the direction from 5 pairs on a model of
// 37 x 29 cells, bit for bit on 1 and 3 threads.
TEST(Lbfgs, SameBitsOnAnyNumberOfThreads) {
  auto direction = [](int threads) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    std::mt19937 gen(9);
    std::normal_distribution<float> n01;
    auto random = [&](Array2& a) {
      for (int z = a.zlo(); z <= a.zhi(); ++z)
        for (int x = a.xlo(); x <= a.xhi(); ++x) a(x, z) = n01(gen);
    };
    Array2 g(1, 37, 1, 29), x_old(1, 37, 1, 29), x_new(1, 37, 1, 29), g_new(1, 37, 1, 29);
    lbfgs_state st;
    init_lbfgs(st, 5, g);
    for (int j = 0; j < 5; ++j) {
      random(x_old), random(g);
      // g_old - g_new = s + noise: positive curvature.
      for (int z = 1; z <= 29; ++z)
        for (int x = 1; x <= 37; ++x) {
          x_new(x, z) = x_old(x, z) + 0.1f * n01(gen);
          g_new(x, z) = g(x, z) - (x_new(x, z) - x_old(x, z)) * (1.0f + 0.1f * n01(gen));
        }
      EXPECT_TRUE(lbfgs_add_pair(st, x_new, x_old, g, g_new));
    }
    random(g);
    Array2 dir(1, 37, 1, 29);
    lbfgs_direction(st, dir, g, [](Array2& v) {
      for (int z = v.zlo(); z <= v.zhi(); ++z)
        for (int x = v.xlo(); x <= v.xhi(); ++x) v(x, z) *= 1.0f / static_cast<float>(z * z);
    });
    omp_set_num_threads(saved);
    std::vector<float> out(dir.data(), dir.data() + dir.size());
    return out;
  };
  EXPECT_EQ(direction(1), direction(3));
}

// The Rosenbrock function 100 (x2 - x1^2)^2 + (1 - x1)^2 from (-1.2, 1), the classical test of
// a quasi-Newton method, with the program's parabola search: the quasi-Newton step 1 first once
// a pair is held (taken at its first trial on sufficient decrease), a short steepest step while
// the memory is empty. Catches a direction that is not a quasi-Newton one (steepest descent
// needs thousands of iterations here) and a sufficient-decrease rule that accepts poor steps.
// Published runs of L-BFGS with m = 5 take 30 to 40 iterations; the bound leaves room for the
// single precision of the arrays. Most iterations take the step 1 at one evaluation.
TEST(Lbfgs, RosenbrockReachesTheMinimiser) {
  auto f = [](const vec& x) { return 100.0 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1.0 - x[0], 2); };
  auto descent = [](const vec& x) {  // -grad f
    const double t = x[1] - x[0] * x[0];
    return vec{400.0 * t * x[0] + 2.0 * (1.0 - x[0]), -200.0 * t};
  };
  auto arr = [](const vec& v) {
    Array2 a(1, 2, 1, 1);
    a(1, 1) = static_cast<float>(v[0]), a(2, 1) = static_cast<float>(v[1]);
    return a;
  };
  auto back = [](const Array2& a) { return vec{a(1, 1), a(2, 1)}; };
  lbfgs_state st;
  init_lbfgs(st, 5, arr({0, 0}));
  vec x{-1.2, 1.0};
  int iterations = 0, unit_steps = 0, evaluations = 0;
  for (; iterations < 200 && norm(axpy(-1.0, x, {1.0, 1.0})) > 1e-3; ++iterations) {
    const Array2 g = arr(descent(x));
    Array2 d(1, 2, 1, 1);
    lbfgs_direction(st, d, g, [](Array2&) {});
    const vec dv = back(d), gv = back(g);
    const bool newton = !st.steepest;
    const float stp = newton ? 1.0f : static_cast<float>(1e-3 / norm(dv));
    const float f0 = static_cast<float>(f(x)), g0 = static_cast<float>(-dot(gv, dv));
    ASSERT_LT(g0, 0.0f) << "not a descent direction at iteration " << iterations;
    const objective phi = [&](float& a) {
      ++evaluations;
      return static_cast<float>(f(back(arr(axpy(a, dv, x)))));
    };
    float a = 0.0f;
    const int before = evaluations;
    optimz_parabola(a, stp, f0, g0, phi, 0.01f, std::nullopt, false, 0.0f, newton ? 1e-4f : 0.0f);
    if (a == 0.0f) {
      lbfgs_clear(st);
      continue;
    }
    unit_steps += newton && a == 1.0f && evaluations - before == 1;
    const Array2 xo = arr(x), xn = arr(axpy(a, dv, x));
    lbfgs_add_pair(st, xn, xo, g, arr(descent(back(xn))));
    x = back(xn);
  }
  EXPECT_LE(iterations, 60) << "x = " << x[0] << ", " << x[1];
  EXPECT_LT(norm(axpy(-1.0, x, {1.0, 1.0})), 1e-3);
  EXPECT_GE(2 * unit_steps, iterations) << "the step 1 should be taken at once in most iterations";
  std::printf("Rosenbrock: %d iterations, %d evaluations, %d unit steps at one evaluation\n", iterations, evaluations,
              unit_steps);
}

}  // namespace
}  // namespace vornal::myoptim
