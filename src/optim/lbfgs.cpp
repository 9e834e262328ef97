// Limited-memory BFGS directions: the two-loop recursion over the last m pairs, with the
// preconditioner scaled by gamma = s.y / (y.P y) of the newest pair as the first inverse
// Hessian (Nocedal's recursion: H_k g = V_k' ... V_1' H0 V_1 ... V_k g + the pairs' terms).
#include "optim/lbfgs.hpp"

#include <cmath>
#include <cstddef>

namespace vornal::myoptim {

namespace {

std::size_t cells(const Array2& a) { return static_cast<std::size_t>(a.nx()) * static_cast<std::size_t>(a.nz()); }

// The sum over rows of f(z), each row's value formed by one thread, the rows added in order.
template <class F>
double row_sum(std::vector<double>& rows, int zlo, int nz, F&& f) {
  rows.assign(static_cast<std::size_t>(nz), 0.0);
#pragma omp parallel for schedule(static)
  for (int k = 0; k < nz; ++k) rows[static_cast<std::size_t>(k)] = f(zlo + k);
  double sum = 0.0;
  for (double r : rows) sum += r;
  return sum;
}

double dot(lbfgs_state& st, const Array2& a, const Array2& b) {
  return row_sum(st.rows, a.zlo(), a.nz(), [&](int z) {
    const float* pa = a.row(z);
    const float* pb = b.row(z);
    double s = 0.0;
    for (int i = 0; i < a.nx(); ++i) s += static_cast<double>(pa[i]) * static_cast<double>(pb[i]);
    return s;
  });
}

// <a, q> with q the recursion's vector.
double dot_q(lbfgs_state& st, const Array2& a) {
  const int nx = a.nx();
  return row_sum(st.rows, a.zlo(), a.nz(), [&](int z) {
    const float* pa = a.row(z);
    const double* pq = st.q.data() + static_cast<std::size_t>(z - a.zlo()) * nx;
    double s = 0.0;
    for (int i = 0; i < nx; ++i) s += static_cast<double>(pa[i]) * pq[i];
    return s;
  });
}

// q := q + c a.
void axpy_q(lbfgs_state& st, double c, const Array2& a) {
  const int nx = a.nx();
#pragma omp parallel for schedule(static)
  for (int z = a.zlo(); z <= a.zhi(); ++z) {
    const float* pa = a.row(z);
    double* pq = st.q.data() + static_cast<std::size_t>(z - a.zlo()) * nx;
    for (int i = 0; i < nx; ++i) pq[i] += c * static_cast<double>(pa[i]);
  }
}

// Between q (double) and a model-shaped float array, element by element: to_q q := c v,
// from_q v := q rounded.
void to_q(lbfgs_state& st, double c, const Array2& v) {
  const int nx = v.nx();
#pragma omp parallel for schedule(static)
  for (int z = v.zlo(); z <= v.zhi(); ++z) {
    const float* pv = v.row(z);
    double* pq = st.q.data() + static_cast<std::size_t>(z - v.zlo()) * nx;
    for (int i = 0; i < nx; ++i) pq[i] = c * static_cast<double>(pv[i]);
  }
}
void from_q(const lbfgs_state& st, Array2& v) {
  const int nx = v.nx();
#pragma omp parallel for schedule(static)
  for (int z = v.zlo(); z <= v.zhi(); ++z) {
    float* pv = v.row(z);
    const double* pq = st.q.data() + static_cast<std::size_t>(z - v.zlo()) * nx;
    for (int i = 0; i < nx; ++i) pv[i] = static_cast<float>(pq[i]);
  }
}

// The slot of the k-th newest pair (k = 0 the newest).
int slot(const lbfgs_state& st, int k) { return ((st.newest - k) % st.m + st.m) % st.m; }

}  // namespace

double lbfgs_floats(int m, double cells) { return (2.0 * m + 2.0) * cells; }

double init_lbfgs(lbfgs_state& st, int m, const Array2& shape, bool allocate) {
  st = lbfgs_state{};
  st.m = m;
  st.rho.assign(static_cast<std::size_t>(m), 0.0);
  st.alpha.assign(static_cast<std::size_t>(m), 0.0);
  if (allocate) {
    st.s.resize(static_cast<std::size_t>(m));
    st.y.resize(static_cast<std::size_t>(m));
    for (int k = 0; k < m; ++k) {
      st.s[k].allocate(shape.xlo(), shape.xhi(), shape.zlo(), shape.zhi());
      st.y[k].allocate(shape.xlo(), shape.xhi(), shape.zlo(), shape.zhi());
      // Written before they are read, but never bytes of undefined value in a slot.
      st.s[k].fill(0.0f);
      st.y[k].fill(0.0f);
    }
    st.q.assign(cells(shape), 0.0);
  }
  return 4.0 * lbfgs_floats(m, static_cast<double>(cells(shape)));
}

void kill_lbfgs(lbfgs_state& st) { st = lbfgs_state{}; }

void lbfgs_clear(lbfgs_state& st) {
  st.count = 0;
  st.newest = -1;
  ++st.clears;
}

bool lbfgs_add_pair(lbfgs_state& st, const Array2& x_new, const Array2& x_old, const Array2& g_old,
                    const Array2& g_new) {
  // The three sums of the pair as it will be stored, before any slot is touched: a pair that
  // is skipped leaves the memory as it was. Per row s.y, s.s and y.y, then the rows in order.
  const int nx = x_new.nx(), nz = x_new.nz();
  st.rows.assign(3 * static_cast<std::size_t>(nz), 0.0);
#pragma omp parallel for schedule(static)
  for (int k = 0; k < nz; ++k) {
    const int z = x_new.zlo() + k;
    const float *xn = x_new.row(z), *xo = x_old.row(z), *go = g_old.row(z), *gn = g_new.row(z);
    double sy = 0.0, ss = 0.0, yy = 0.0;
    for (int i = 0; i < nx; ++i) {
      const double s = static_cast<float>(xn[i] - xo[i]), y = static_cast<float>(go[i] - gn[i]);
      sy += s * y;
      ss += s * s;
      yy += y * y;
    }
    double* r = st.rows.data() + 3 * static_cast<std::size_t>(k);
    r[0] = sy, r[1] = ss, r[2] = yy;
  }
  double sums[3] = {0.0, 0.0, 0.0};  // s.y, s.s, y.y
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < 3; ++j) sums[j] += st.rows[3 * static_cast<std::size_t>(k) + j];
  st.sy = sums[0];
  st.s_norm = std::sqrt(sums[1]);
  st.y_norm = std::sqrt(sums[2]);
  // Curvature not positive (a step the bounds clamped, a misfit that is not convex along it):
  // the pair would make H indefinite.
  if (!(st.sy > kCurvature * st.s_norm * st.y_norm)) {
    ++st.skipped;
    return false;
  }
  st.newest = (st.newest + 1) % st.m;
  if (st.count < st.m) ++st.count;
  Array2& s = st.s[st.newest];
  Array2& y = st.y[st.newest];
#pragma omp parallel for schedule(static)
  for (int z = x_new.zlo(); z <= x_new.zhi(); ++z) {
    const float *xn = x_new.row(z), *xo = x_old.row(z), *go = g_old.row(z), *gn = g_new.row(z);
    float* ps = s.row(z);
    float* py = y.row(z);
    for (int i = 0; i < nx; ++i) {
      ps[i] = xn[i] - xo[i];
      py[i] = go[i] - gn[i];
    }
  }
  st.rho[st.newest] = 1.0 / st.sy;
  ++st.kept;
  return true;
}

void lbfgs_direction(lbfgs_state& st, Array2& dir, const Array2& g, const inverse_hessian0& h0) {
  st.steepest = st.count == 0;
  st.gamma = 1.0;
  if (st.steepest) {
    dir.copy_from(g);
    h0(dir);
    return;
  }
  // gamma from the newest pair, with the preconditioner as it is now. A y that the
  // preconditioner does not see (y.P y not positive) leaves P unscaled.
  {
    const int k = st.newest;
    dir.copy_from(st.y[k]);
    h0(dir);
    const double yPy = dot(st, st.y[k], dir);
    if (yPy > 0.0 && std::isfinite(yPy)) st.gamma = (1.0 / st.rho[k]) / yPy;
  }
  // First loop, newest to oldest: alpha_i = rho_i s_i.q, q := q - alpha_i y_i.
  to_q(st, 1.0, g);
  for (int k = 0; k < st.count; ++k) {
    const int i = slot(st, k);
    st.alpha[i] = st.rho[i] * dot_q(st, st.s[i]);
    axpy_q(st, -st.alpha[i], st.y[i]);
  }
  // r := gamma P q.
  from_q(st, dir);
  h0(dir);
  to_q(st, st.gamma, dir);
  // Second loop, oldest to newest: beta = rho_i y_i.r, r := r + (alpha_i - beta) s_i.
  for (int k = st.count - 1; k >= 0; --k) {
    const int i = slot(st, k);
    const double beta = st.rho[i] * dot_q(st, st.y[i]);
    axpy_q(st, st.alpha[i] - beta, st.s[i]);
  }
  from_q(st, dir);
}

}  // namespace vornal::myoptim
