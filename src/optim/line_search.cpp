// One-dimensional line search along a search direction: bracketing from step 0, then a few
// iterations of Brent's method.
//
// optimz_1d and optimz_parabola search in the variable u = a/a0, a0 the first trial step, so
// that every tolerance (Brent's absolute part, the smallest step, the parabola's ranges) is
// relative to a0: the same problem in other units (data and wavelet scaled, which scales the
// gradient, the direction and so a0) makes the same trials relative to a0 and the same
// decisions. The parabola's floor in the bracketing is relative to the misfit's values.
//
// Every evaluation of the objective is collective over all processes, so the search runs on
// every process. With state codes, rank 0 makes every decision and broadcasts it as a code;
// the other processes follow the codes and evaluate exactly when rank 0 does (the objective
// itself broadcasts the step from rank 0). Without state codes one process searches alone.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "config/mystring_mod.hpp"
#include "core/fatal.hpp"
#include "core/mympi0.hpp"
#include "optim/myoptim.hpp"

namespace vornal::myoptim {

namespace {

constexpr float kShrink = 0.25f;         // bracketing when the first trial step is uphill
constexpr float kGold = 2.6180339f;      // every magnification of the bracket
constexpr float kGlimit = 100.0f;        // largest parabolic extrapolation, in last intervals
constexpr float kTiny = 9.9999997e-21f;  // lower bound of the parabola's denominator
constexpr float kCgold = 0.38196600f;    // golden-section step of Brent's method
constexpr float kZeps = 1.1920929e-10f;  // absolute part of Brent's tolerance
constexpr float kBrentStart = 1e10f;     // starting values of the last two step sizes
constexpr int kBrentEvals = 3;           // evaluations of Brent's method after the bracket
constexpr int kMaxShrinks = 30;          // shrinks of an uphill first step before giving up
constexpr int kMaxGrowths = 30;          // magnifications of a downhill bracket before closing it

// State codes of the bracketing, broadcast by rank 0.
enum code : std::int32_t {
  kGo = 0,           // start: first step downhill / loop top: no bracket yet / Brent: evaluate
  kStop = 1,         // start: first step uphill / loop top: bracket found / Brent: converged
  kInner = 2,        // evaluate a parabolic point between middle and outer point
  kAgain = 3,        // shrinking: evaluate again / after kInner: stop, minimum inside
  kDone = 4,         // shrinking done / after kInner: the parabolic point is the outer point
  kBeyond = 5,       // evaluate a parabolic point beyond the outer point, within the limit
  kBeyondMore = 6,   // after kBeyond: evaluate one magnified point more
  kLimit = 7,        // evaluate at the limit point
  kMagnify = 8,      // evaluate a default magnified point
  kExhausted = 9,    // shrinking: no step below the value at the start; give up
  kNoStep = 10,      // the misfit is flat or not a number along the direction: step 0
  kInnerMore = 40,   // after kInner: evaluate a default magnified point
  kBeyondDone = 60,  // after kBeyond: no further evaluation
  // The parabola's codes, after each of its trials.
  kTakeFirst = 70,   // the first trial step is taken
  kTrySecond = 71,   // evaluate the parabola's minimum
  kTakeSecond = 72,  // the parabola's minimum is taken
  kFallBack = 73,    // bracketing and Brent's method go on from the trials made
};

// How this process takes part in a search.
struct channel {
  bool codes;  // state codes are exchanged
  bool root;   // this process decides (rank 0, or the only process)

  void tell(std::int32_t c) const {
    if (codes) mympi0::bcast(c);
  }
  std::int32_t hear() const {
    std::int32_t c = -1;
    mympi0::bcast(c);
    return c;
  }
};

channel channel_for(std::optional<int> rank) {
  const bool codes = rank.has_value() && *rank >= 0;
  return {codes, !codes || *rank == 0};
}

[[noreturn]] void protocol_fault(std::int32_t c) {
  vornal::fatal("line search: unexpected state code " + std::to_string(c) + " from rank 0");
}

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// Calls the objective, counts the evaluation and records it.
class evaluator {
 public:
  // count: the caller's evaluation count (may be null); it continues from its value.
  evaluator(const objective& f, int* count, Array2* rec, const char* stop_text)
      : f_(f), count_(count), n_(count ? *count : 0), rec_(rec), stop_text_(stop_text) {}

  float operator()(float& x) {
    const float v = f_(x);
    ++n_;
    if (count_) *count_ = n_;
    if (rec_) {
      if (rec_->nx() < n_)
        vornal::fatal("Nfeval, shape(rec) " + std::to_string(n_) + " " + std::to_string(rec_->nx()) + " " +
                          std::to_string(rec_->nz()),
                      stop_text_);
      (*rec_)(rec_->xlo() + n_ - 1, rec_->zlo()) = x;
      (*rec_)(rec_->xlo() + n_ - 1, rec_->zlo() + 1) = v;
    }
    return v;
  }
  int count() const { return n_; }

 private:
  const objective& f_;
  int* count_;
  int n_;
  Array2* rec_;
  const char* stop_text_;
};

enum class bracket_end { found, shrink_exhausted, growth_exhausted, no_step };

// Where a bracketing that ended with no_step stopped (rank 0): at a misfit that is not a
// number (at step[0]), or at three equal values (steps 0..2), in the bracketing's variable.
struct stall {
  bool nan = false;
  float step[3] = {0.0f, 0.0f, 0.0f};
};

bool flat(float fa, float fb, float fc) { return fa == fb && fb == fc; }

// The bracketing as decided on rank 0 (or on the only process). The shrinking of an uphill
// first step gives up after kMaxShrinks, or as soon as the next trial step would fall below
// stp_min (the caller's smallest step that still means something). fb_known: fb already holds
// the value at bx (a trial made before the bracketing), which is not evaluated again.
bracket_end bracket_decide(float& ax, float& bx, float& cx, float& fa, float& fb, float& fc, evaluator& eval,
                           const channel& ch, float stp_min, bool fb_known, stall& why) {
  if (!fb_known) fb = eval(bx);
  // A misfit that is not a number ends the search: no step can be judged against it.
  auto not_a_number = [&](float f, float at) {
    if (!std::isnan(f)) return false;
    ch.tell(kNoStep);
    why.nan = true;
    why.step[0] = at;
    return true;
  };
  if (not_a_number(fb, bx)) return bracket_end::no_step;
  if (fb > fa) {
    // Uphill at once: shrink the step towards ax until the value falls below fa.
    ch.tell(kStop);
    float u = ax;
    float fu = fa;
    for (int shrinks = 1;; ++shrinks) {
      u = std::fma(kShrink, bx - ax, ax);
      fu = eval(u);
      if (not_a_number(fu, u)) return bracket_end::no_step;
      if (fu < fa) break;
      bx = u;
      fb = fu;
      if (shrinks == kMaxShrinks || std::fma(kShrink, bx - ax, ax) < stp_min) {
        // No step along the direction lowers the value: the bracket collapses onto ax.
        ch.tell(kExhausted);
        bx = cx = ax;
        fb = fc = fa;
        return bracket_end::shrink_exhausted;
      }
      ch.tell(kAgain);
    }
    cx = bx;
    fc = fb;
    bx = u;
    fb = fu;
    ch.tell(kDone);
    return bracket_end::found;
  }

  ch.tell(kGo);
  cx = std::fma(kGold, bx - ax, bx);
  fc = eval(cx);
  for (int growths = 0;; ++growths) {
    if (not_a_number(fc, cx)) return bracket_end::no_step;
    if (flat(fa, fb, fc)) {
      // Three equal values: the misfit does not change along the direction (or no longer
      // resolves the steps), and growing the bracket would only take a step that is no lower.
      ch.tell(kNoStep);
      why.nan = false;
      why.step[0] = ax, why.step[1] = bx, why.step[2] = cx;
      return bracket_end::no_step;
    }
    if (fc > fb) {
      ch.tell(kStop);
      return bracket_end::found;
    }
    if (growths == kMaxGrowths) {
      ch.tell(kStop);
      return bracket_end::growth_exhausted;
    }
    ch.tell(kGo);
    // Parabolic extrapolation through a, b, c; ulim bounds how far it may go. The floor of the
    // denominator is relative to the values, whatever their unit.
    const float r = (bx - ax) * (fb - fc);
    const float q = (bx - cx) * (fb - fa);
    const float qr = q - r;
    const float scale = std::fabs(fa) + std::fabs(fb) + std::fabs(fc);
    const float tiny = scale > 0.0f ? kTiny * scale : kTiny;
    const float s = qr < 0.0f ? -std::max(std::fabs(qr), tiny) : std::max(std::fabs(qr), tiny);
    float u = bx - std::fma(bx - cx, q, -((bx - ax) * r)) / (2.0f * s);
    const float ulim = std::fma(kGlimit, cx - bx, bx);
    float fu;
    if ((bx - u) * (u - cx) > 0.0f) {
      ch.tell(kInner);
      fu = eval(u);
      if (fu < fc) {
        ch.tell(kAgain);
        ax = bx;
        fa = fb;
        bx = u;
        fb = fu;
        return bracket_end::found;
      }
      if (fu > fb) {
        ch.tell(kDone);
        cx = u;
        fc = fu;
        return bracket_end::found;
      }
      ch.tell(kInnerMore);
      u = std::fma(kGold, cx - bx, cx);
      fu = eval(u);
    } else if ((cx - u) * (u - ulim) > 0.0f) {
      ch.tell(kBeyond);
      fu = eval(u);
      if (fu < fc) {
        ch.tell(kBeyondMore);
        bx = cx;
        cx = u;
        u = std::fma(kGold, cx - bx, cx);
        fb = fc;
        fc = fu;
        fu = eval(u);
      } else {
        ch.tell(kBeyondDone);
      }
    } else if ((u - ulim) * (ulim - cx) >= 0.0f) {
      ch.tell(kLimit);
      u = ulim;
      fu = eval(u);
    } else {
      ch.tell(kMagnify);
      u = std::fma(kGold, cx - bx, cx);
      fu = eval(u);
    }
    ax = bx;
    bx = cx;
    cx = u;
    fa = fb;
    fb = fc;
    fc = fu;
  }
}

// The bracketing on the other processes: evaluate whenever rank 0's codes say so. The
// bracket variables keep meaningless values (the objective takes the step from rank 0).
bracket_end bracket_follow(float& ax, float& bx, float& cx, float& fa, float& fb, float& fc, evaluator& eval,
                           const channel& ch, bool fb_known) {
  auto trial = [&] {
    float x = bx;
    eval(x);
  };
  if (!fb_known) trial();
  std::int32_t c = ch.hear();
  if (c == kNoStep) return bracket_end::no_step;
  if (c == kStop) {
    for (;;) {
      trial();
      c = ch.hear();
      if (c == kDone) return bracket_end::found;
      if (c == kNoStep) return bracket_end::no_step;
      if (c == kExhausted) {
        bx = cx = ax;
        fb = fc = fa;
        return bracket_end::shrink_exhausted;
      }
      if (c != kAgain) protocol_fault(c);
    }
  }
  if (c != kGo) protocol_fault(c);
  trial();
  for (;;) {
    c = ch.hear();
    if (c == kStop) return bracket_end::found;
    if (c == kNoStep) return bracket_end::no_step;
    if (c != kGo) protocol_fault(c);
    c = ch.hear();
    switch (c) {
      case kInner:
        trial();
        c = ch.hear();
        if (c == kAgain || c == kDone) return bracket_end::found;
        if (c != kInnerMore) protocol_fault(c);
        trial();
        break;
      case kBeyond:
        trial();
        c = ch.hear();
        if (c == kBeyondMore)
          trial();
        else if (c != kBeyondDone)
          protocol_fault(c);
        break;
      case kLimit:
      case kMagnify:
        trial();
        break;
      default:
        protocol_fault(c);
    }
  }
}

bracket_end bracket(float& ax, float& bx, float& cx, float& fa, float& fb, float& fc, const objective& f,
                    std::optional<int> rank, int* nfeval, Array2* rec, float stp_min, stall& why,
                    bool fb_known = false) {
  const channel ch = channel_for(rank);
  evaluator eval(f, nfeval, rec, "dmnbrak: size(rec,1) < Nfeval!!!");
  return ch.root ? bracket_decide(ax, bx, cx, fa, fb, fc, eval, ch, stp_min, fb_known, why)
                 : bracket_follow(ax, bx, cx, fa, fb, fc, eval, ch, fb_known);
}

// |a| with the sign of b (b = 0 counts as positive).
float sign(float a, float b) { return b >= 0.0f ? std::fabs(a) : -std::fabs(a); }

// Brent's method on rank 0 (or on the only process), at most kBrentEvals evaluations.
float brent_decide(float& xmin, float ax, float bx, float cx, float fa, float fb, float fc, evaluator& eval, float tol,
                   const channel& ch) {
  float a = std::min(ax, cx);
  float b = std::max(ax, cx);
  float x = bx, fx = fb;
  float w, fw, v, fv;
  if (fa < fc) {
    w = ax, fw = fa, v = cx, fv = fc;
  } else {
    w = cx, fw = fc, v = ax, fv = fa;
  }
  float d = kBrentStart;  // the last step size
  float e = kBrentStart;  // the step size before it
  for (;;) {
    const float xm = 0.5f * (a + b);
    const float tol1 = std::fma(tol, std::fabs(x), kZeps);
    const float tol2 = 2.0f * tol1;
    if (std::fabs(x - xm) <= tol2 - 0.5f * (b - a)) {
      ch.tell(kStop);
      xmin = x;
      return fx;
    }
    ch.tell(kGo);
    if (std::fabs(e) > tol1) {
      // Parabola through x, w and v.
      const float r = (x - w) * (fx - fv);
      float q = (x - v) * (fx - fw);
      float p = std::fma(x - v, q, -((x - w) * r));
      q = 2.0f * (q - r);
      if (q > 0.0f) p = -p;
      q = std::fabs(q);
      const float etemp = e;
      e = d;
      if (std::fabs(p) >= std::fabs(0.5f * q * etemp) || p <= q * (a - x) || p >= q * (b - x)) {
        e = x >= xm ? a - x : b - x;
        d = kCgold * e;
      } else {
        d = p / q;
        const float u = x + d;
        if (u - a < tol2 || b - u < tol2) d = sign(tol1, xm - x);
      }
    } else {
      e = x >= xm ? a - x : b - x;
      d = kCgold * e;
    }
    float u = std::fabs(d) >= tol1 ? x + d : x + sign(tol1, d);
    const float fu = eval(u);
    if (fu <= fx) {
      if (u >= x)
        a = x;
      else
        b = x;
      v = w, fv = fw;
      w = x, fw = fx;
      x = u, fx = fu;
    } else {
      if (u < x)
        a = u;
      else
        b = u;
      if (fu <= fw || w == x) {
        v = w, fv = fw;
        w = u, fw = fu;
      } else if (fu <= fv || v == x || v == w) {
        v = u, fv = fu;
      }
    }
    if (eval.count() >= kBrentEvals) {
      xmin = x;
      return fx;
    }
  }
}

// Brent's method on the other processes: evaluate on every code 0 from rank 0.
float brent_follow(float& xmin, float bx, float fb, evaluator& eval, const channel& ch) {
  xmin = bx;
  for (;;) {
    const std::int32_t c = ch.hear();
    if (c == kStop) return fb;
    if (c != kGo) protocol_fault(c);
    float x = bx;
    eval(x);
    if (eval.count() >= kBrentEvals) return fb;
  }
}

// The report's counts and steps: "N1,N2, Stp_ini,Stp_fin, ratio" and the five numbers.
std::string report_line(int n1, int n2, float stp, float xmin) {
  using mystring_mod::fmt_es;
  using mystring_mod::fmt_int;
  return "N1,N2, Stp_ini,Stp_fin, ratio" + fmt_int(n1, 3) + fmt_int(n2, 3) + fmt_es(stp, 12, 3) + fmt_es(xmin, 12, 3) +
         fmt_es(xmin / stp, 12, 3);
}

}  // namespace

void dmnbrak(float& ax, float& bx, float& cx, float& fa, float& fb, float& fc, const objective& f,
             std::optional<int> rank, int* nfeval, Array2* rec) {
  stall why;
  if (bracket(ax, bx, cx, fa, fb, fc, f, rank, nfeval, rec, 0.0f, why) == bracket_end::no_step) {
    // No bracket: it collapses onto ax, as when the shrinking finds no decrease.
    bx = cx = ax;
    fb = fc = fa;
  }
}

float my_brent(float& xmin, float ax, float bx, float cx, float fa, float fb, float fc, const objective& f, float tol,
               std::optional<int> rank, int* nfeval, Array2* rec) {
  const channel ch = channel_for(rank);
  if (nfeval) *nfeval = 0;
  evaluator eval(f, nfeval, rec, "dbrent: size(rec,1) < Nfeval!!!");
  return ch.root ? brent_decide(xmin, ax, bx, cx, fa, fb, fc, eval, tol, ch) : brent_follow(xmin, bx, fb, eval, ch);
}

void debug_show(int n1, int n2, float stp, float xmin) { say(report_line(n1, n2, stp, xmin).c_str()); }

namespace {

// Only rank 0's initial step is meaningful: it decides for all whether there is a search.
bool usable_first_step(float stp, const channel& ch) {
  std::int32_t usable = std::isfinite(stp) && stp > 0.0f ? 1 : 0;
  if (ch.codes) mympi0::bcast(usable);
  if (!usable && ch.root) say("line search: the initial step is not a positive finite number; step 0 taken");
  return usable != 0;
}

constexpr const char* kNoDecrease = "line search: the misfit did not decrease along the search direction; step 0 taken";

void say_growth_exhausted() {
  const std::string line = "line search: no minimum bracketed after " + std::to_string(kMaxGrowths) +
                           " magnifications of the step; the last interval is searched";
  say(line.c_str());
}

// What the parabola through f(0) = f0, f'(0) = g0 and f(a0) = f1 says (rank 0).
struct parabola_fit {
  bool usable = false;  // a minimum within kParabolaRange of a0
  bool near = false;    // that minimum within kParabolaNear of a0: no second trial
  float amin = 0.0f;    // the minimum, in units of a0, where there is one
  std::string why;      // why the parabola cannot decide, when it cannot
};

constexpr float kParabolaNear = 0.1f;    // a minimum this close to a0 (relative) is a0
constexpr float kParabolaRange = 10.0f;  // a minimum beyond [a0/10, 10 a0] is not believed

// The parabola in the variable u = a/a0 (its first trial at u = 1), g0u = a0 f'(0) the slope in
// u; g0 and a0 only for the messages, in the units of the step.
parabola_fit fit_parabola(float f0, float g0u, float f1, float g0, float a0) {
  using mystring_mod::fmt_es;
  parabola_fit p;
  if (!(g0u < 0.0f)) {
    p.why = "the slope at step 0, " + fmt_es(g0, 0, 3) + ", is not negative";
    return p;
  }
  // f(u) = f0 + g0u u + c u^2, in double: f1 - f0 may be a small difference of large values.
  const double c = static_cast<double>(f1) - static_cast<double>(f0) - static_cast<double>(g0u);
  if (!(c > 0.0)) {
    p.why = "the parabola has no minimum (curvature " + fmt_es(c / (static_cast<double>(a0) * a0), 0, 3) + ")";
    return p;
  }
  const double umin = -static_cast<double>(g0u) / (2.0 * c);
  p.amin = static_cast<float>(umin);
  if (!(umin >= 1.0 / kParabolaRange && umin <= kParabolaRange)) {
    p.why = "the parabola's minimum " + fmt_es(umin * a0, 0, 3) + " lies outside 0.1..10 times the first step";
    return p;
  }
  p.usable = true;
  p.near = std::fabs(umin - 1.0) <= kParabolaNear;
  return p;
}

// f of the step a = u a0, as a function of u (the step itself is passed on to f).
objective in_units_of(const objective& f, float a0) {
  return [&f, a0](float& u) {
    float x = u * a0;
    return f(x);
  };
}

// The line of a search that ends at step 0 because the bracketing stalled (rank 0).
std::string stall_line(const stall& why, float a0) {
  using mystring_mod::fmt_es;
  if (why.nan) return "line search: the misfit is not a number at step " + fmt_es(why.step[0] * a0, 0, 3) +
                      "; step 0 taken";
  return "line search: the misfit is the same at steps " + fmt_es(why.step[0] * a0, 0, 3) + ", " +
         fmt_es(why.step[1] * a0, 0, 3) + " and " + fmt_es(why.step[2] * a0, 0, 3) +
         " (flat along the search direction); step 0 taken";
}

// How a search ended after its bracketing and Brent's method.
enum class outcome { step, bracket_failed, brent_failed };

// The bracketing from (ax = 0, bx; fb already known when fb_known) and Brent's method, in
// u = a/stp, with the lines rank 0 says: no step is taken whose value is not below f0. Returns
// the value at xmin (f0, with xmin = 0, when the search ends at step 0); n1 and n2 count the
// evaluations of the two.
float bracket_and_brent(float& xmin, float stp, float f0, float bx, float fb, const objective& fu, float tol,
                        std::optional<int> rank, float stp_min, bool fb_known, int& n1, int& n2, outcome& how) {
  const channel ch = channel_for(rank);
  float ax = 0.0f, cx = 0.0f, fa = f0, fc = 0.0f;
  stall why;
  const bracket_end end =
      bracket(ax, bx, cx, fa, fb, fc, fu, rank, &n1, nullptr, ch.root ? stp_min / stp : 0.0f, why, fb_known);
  if (end == bracket_end::shrink_exhausted || end == bracket_end::no_step) {
    if (ch.root) say(end == bracket_end::no_step ? stall_line(why, stp).c_str() : kNoDecrease);
    xmin = 0.0f;
    how = outcome::bracket_failed;
    return f0;
  }
  if (end == bracket_end::growth_exhausted && ch.root) say_growth_exhausted();
  float umin = 0.0f;
  const float fmin = my_brent(umin, ax, bx, cx, fa, fb, fc, fu, tol, rank, &n2, nullptr);
  xmin = umin * stp;
  how = outcome::step;
  if (ch.root && !(fmin < f0)) {
    say(kNoDecrease);
    xmin = 0.0f;
    how = outcome::brent_failed;
    return f0;
  }
  return fmin;
}

}  // namespace

float optimz_1d(float& xmin, float /*start*/, float stp, float f0, const objective& f, float tol,
                std::optional<int> rank, bool report, float stp_min) {
  const channel ch = channel_for(rank);
  if (!usable_first_step(stp, ch)) {
    xmin = 0.0f;
    return f0;
  }

  // In u = a/stp (stp is meaningful on rank 0 alone, which decides).
  const objective fu = in_units_of(f, stp);
  int n1 = 0, n2 = 0;
  outcome how = outcome::step;
  const float fmin = bracket_and_brent(xmin, stp, f0, 1.0f, 0.0f, fu, tol, rank, stp_min, false, n1, n2, how);
  if (report && ch.root) debug_show(n1, n2, stp, xmin);
  return fmin;
}

float optimz_parabola(float& xmin, float stp, float f0, float g0, const objective& f, float tol,
                      std::optional<int> rank, bool report, float stp_min, float sufficient) {
  using mystring_mod::fmt_es;
  const channel ch = channel_for(rank);
  if (!usable_first_step(stp, ch)) {
    xmin = 0.0f;
    return f0;
  }

  std::vector<float> tried;  // every trial step, in order (rank 0's are the report's)
  const objective traced = [&f, &tried](float& x) {
    const float v = f(x);
    tried.push_back(x);
    return v;
  };
  // In u = a/stp (stp is meaningful on rank 0 alone, which decides).
  const objective fu = in_units_of(traced, stp);
  int n1 = 0, n2 = 0;
  evaluator eval(fu, &n1, nullptr, "");
  auto tell_report = [&](const std::string& rule) {
    if (!report || !ch.root) return;
    std::string line = report_line(n1, n2, stp, xmin) + "  steps:";
    for (float x : tried) {
      line += ' ';
      line += fmt_es(x, 0, 3);
    }
    line += "  rule: " + rule;
    say(line.c_str());
  };

  // The parabola: one trial at stp, perhaps a second at the parabola's minimum.
  float bx = 1.0f, fb = 0.0f;
  std::string why;  // why the parabola did not decide
  if (ch.root) {
    fb = eval(bx);
    // The sufficient-decrease condition, in double: f0 + c a0 f'(0) is a small change of f0.
    if (sufficient > 0.0f && fb < f0 &&
        static_cast<double>(fb) <= static_cast<double>(f0) + static_cast<double>(sufficient) * stp * g0) {
      ch.tell(kTakeFirst);
      xmin = stp;
      tell_report("sufficient decrease at the first step (f(a) <= f(0) + " + fmt_es(sufficient, 0, 1) + " a f'(0))");
      return fb;
    }
    const parabola_fit p = fit_parabola(f0, g0 * stp, fb, g0, stp);
    if (p.usable && p.near && fb < f0) {
      ch.tell(kTakeFirst);
      xmin = stp;
      tell_report("parabola (its minimum " + fmt_es(p.amin * stp, 0, 3) + " lies within 10 % of the first step)");
      return fb;
    }
    if (p.usable && !p.near) {
      ch.tell(kTrySecond);
      float u = p.amin;
      const float fm = eval(u);
      const bool second = fm < fb;
      if ((second ? fm : fb) < f0) {
        ch.tell(second ? kTakeSecond : kTakeFirst);
        xmin = second ? u * stp : stp;
        tell_report(second ? std::string("parabola (its minimum)")
                           : "parabola (the first step, lower than at its minimum " + fmt_es(u * stp, 0, 3) + ")");
        return second ? fm : fb;
      }
      // Neither lowered the misfit: the bracketing goes on from the smaller of the two steps.
      if (u < bx) {
        bx = u;
        fb = fm;
      }
    }
    why = p.usable ? std::string("the parabola's steps did not lower the misfit") : p.why;
    ch.tell(kFallBack);
  } else {
    float x = 1.0f;
    eval(x);
    std::int32_t c = ch.hear();
    if (c == kTrySecond) {
      eval(x);
      c = ch.hear();
    }
    if (c == kTakeFirst || c == kTakeSecond) {
      xmin = stp;  // meaningless here: the caller takes rank 0's step
      return f0;
    }
    if (c != kFallBack) protocol_fault(c);
  }

  // Bracketing and Brent's method from the trials made; the parabola's trials count as
  // bracketing evaluations.
  outcome how = outcome::step;
  const float fmin = bracket_and_brent(xmin, stp, f0, bx, fb, fu, tol, rank, stp_min, true, n1, n2, how);
  tell_report(std::string(how == outcome::bracket_failed ? "bracketing, no decrease ("
                          : how == outcome::brent_failed ? "bracketing and Brent, no decrease ("
                                                         : "bracketing and Brent (") +
              why + ")");
  return fmin;
}

}  // namespace vornal::myoptim
