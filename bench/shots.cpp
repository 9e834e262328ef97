// Mode shots: as many shots as there are threads, each a forward propagation and its gradient,
// run the two ways a machine is filled: one process whose threads take the shots one after
// the other, and one process of one thread per shot, all at once (each bound to its own
// core); blocked in time against single steps (T = 1), alternated run by run.
//
// The processes of one thread are this program again (mode shots-one): each builds its grid,
// says so, and times its shot once all of them have been told to go.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench.hpp"

namespace vornal::bench {
namespace {

// One shot: the forward propagation and its gradient; seconds of each.
struct shot_times {
  double fwd = 0, grd = 0;
};
struct one_shot {
  grid g;
  bundle sh;
  Array2 grad, res;
  one_shot(const options& o) : g(o.n, 25, o.order, o.steps), sh(g) {
    grad.allocate(g.f.x3, g.f.x4, g.f.z3, g.f.z4);
    grad.fill(0.0f);
    fdtd::forward_a_bundle(g.f, g.pml, sh.gather, o.steps, sh.b, sh.ep);  // the residual: the gather itself
    res.allocate(1, o.steps, 1, sh.gather.nz());
    res.copy_from(sh.gather);
  }
  shot_times run(int steps) {
    Array2* lapref = nullptr;
    const double t0 = omp_get_wtime();
    fdtd::forward_a_bundle(g.f, g.pml, sh.gather, steps, sh.b, sh.ep);
    const double t1 = omp_get_wtime();
    fdtd::gradient_a_bundle(g.f, g.pml, grad, lapref, steps, res, sh.b, sh.ep, nullptr);
    return {t1 - t0, omp_get_wtime() - t1};
  }
};

// The child: "ready" once its grid is built, then a byte on standard input starts the shot.
int run_one(const options& o) {
  one_shot s(o);
  std::printf("ready\n");
  std::fflush(stdout);
  char go = 0;
  if (::read(0, &go, 1) != 1) return 1;
  const shot_times t = s.run(o.steps);
  std::printf("shot forward_s=%.6f gradient_s=%.6f\n", t.fwd, t.grd);
  return 0;
}

// Starts `count` copies of this program in mode shots-one, copy c bound to core c, all on the
// path `blocked`; their times, or empty when one failed.
std::vector<shot_times> run_processes(const options& o, int count, bool blocked) {
  const long ncpu = ::sysconf(_SC_NPROCESSORS_ONLN);
  char self[4096];
  const ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0 || ncpu < 1) return {};
  self[len] = '\0';
  const fdtd::time_blocks::setting& s = blocks_asked();
  char n[16], order[16], steps[16], setting[64];
  std::snprintf(n, sizeof n, "%d", o.n);
  std::snprintf(order, sizeof order, "%d", o.order);
  std::snprintf(steps, sizeof steps, "%d", o.steps);
  if (!blocked)
    std::snprintf(setting, sizeof setting, "0");
  else if (s.steps < 0)
    std::snprintf(setting, sizeof setting, "auto");
  else if (s.cols > 0)
    std::snprintf(setting, sizeof setting, "%d,%d,%d", s.steps, s.rows > 0 ? s.rows : 8, s.cols);
  else
    std::snprintf(setting, sizeof setting, "%d,%d", s.steps, s.rows > 0 ? s.rows : 8);
  std::vector<pid_t> pids;
  std::vector<int> from, to;  // the children's standard output and input
  std::fflush(stdout);
  for (int c = 0; c < count; ++c) {
    int out[2], in[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::dup2(in[0], 0);
      for (int fd : {out[0], out[1], in[0], in[1]}) ::close(fd);
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(static_cast<int>(c % ncpu), &one);
      ::sched_setaffinity(0, sizeof one, &one);
      ::setenv("OMP_NUM_THREADS", "1", 1);
      ::setenv("OMP_PROC_BIND", "false", 1);
      ::setenv("VORNAL_TIME_BLOCK", setting, 1);
      ::setenv("VORNAL_SIMD", simd_word(), 1);
      ::execl(self, self, "shots-one", "--n", n, "--order", order, "--steps", steps, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    if (pid < 0) return {};
    pids.push_back(pid);
    from.push_back(out[0]);
    to.push_back(in[1]);
  }
  // Every child's "ready" first, then the start for all.
  auto read_all = [](int fd, std::string& text, bool line) {
    char buf[256];
    for (ssize_t k; (k = ::read(fd, buf, line ? 1 : sizeof buf)) > 0;) {
      text.append(buf, static_cast<std::size_t>(k));
      if (line && text.back() == '\n') break;
    }
  };
  bool ok = true;
  for (int fd : from) {
    std::string ready;
    read_all(fd, ready, true);
    ok = ok && ready == "ready\n";
  }
  for (int fd : to) {
    ok = ::write(fd, "g", 1) == 1 && ok;
    ::close(fd);
  }
  std::vector<shot_times> times;
  for (std::size_t c = 0; c < pids.size(); ++c) {
    std::string text;
    read_all(from[c], text, false);
    ::close(from[c]);
    int status = 0;
    ::waitpid(pids[c], &status, 0);
    shot_times t;
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
         std::sscanf(text.c_str(), "shot forward_s=%lf gradient_s=%lf", &t.fwd, &t.grd) == 2;
    times.push_back(t);
  }
  return ok ? times : std::vector<shot_times>();
}

double max_of(const std::vector<shot_times>& v, double shot_times::*f) {
  double m = 0.0;
  for (const shot_times& t : v) m = std::max(m, t.*f);
  return m;
}

int run(const options& o) {
  const int shots = omp_get_max_threads();
  one_shot s(o);
  const double cells = static_cast<double>(s.g.cells()) * (o.steps - 1) * shots;
  // Per run and path: the seconds of all the shots' forward propagations and of their
  // gradients, by one process of `shots` threads (one shot after the other) and by `shots`
  // processes of one thread (all at once: the slowest shot).
  struct path {
    std::vector<double> tf, tg, pf, pg;
  } single, blocked;
  auto one_process = [&](bool on, path& p) {
    double f = 0, g = 0;
    on_path(on, [&] {
      for (int k = 0; k < shots; ++k) {
        const shot_times t = s.run(o.steps);
        f += t.fwd, g += t.grd;
      }
    });
    p.tf.push_back(f);
    p.tg.push_back(g);
  };
  auto processes = [&](bool on, path& p) {
    const std::vector<shot_times> t = run_processes(o, shots, on);
    if (t.empty()) return false;
    p.pf.push_back(max_of(t, &shot_times::fwd));
    p.pg.push_back(max_of(t, &shot_times::grd));
    return true;
  };
  std::vector<double> sf, sg, qf, qg;  // speed-ups of the run
  for (int r = 0; r < o.reps; ++r) {
    one_process(false, single);
    one_process(true, blocked);
    if (!processes(false, single) || !processes(true, blocked)) {
      std::printf("shots FAIL: a process of mode shots-one failed\n");
      return 1;
    }
    sf.push_back(single.tf.back() / blocked.tf.back());
    sg.push_back(single.tg.back() / blocked.tg.back());
    qf.push_back(single.pf.back() / blocked.pf.back());
    qg.push_back(single.pg.back() / blocked.pg.back());
    std::printf(
        "  run %d: one process: forward %.3f s, gradient %.3f s, blocked %.3f s, %.3f s; %d processes: forward %.3f "
        "s, gradient %.3f s, blocked %.3f s, %.3f s\n",
        r + 1, single.tf.back(), single.tg.back(), blocked.tf.back(), blocked.tg.back(), shots, single.pf.back(),
        single.pg.back(), blocked.pf.back(), blocked.pg.back());
  }
  auto line = [&](const char* how, int procs, int threads, const std::vector<double>& f1, const std::vector<double>& g1,
                  const std::vector<double>& f2, const std::vector<double>& g2, const std::vector<double>& qf_,
                  const std::vector<double>& qg_) {
    std::printf(
        "shots=%d %s processes=%d threads=%d n=%d order=%d simd=%s steps=%d %s forward_Mcells/s=%.0f single=%.0f "
        "speed-up %.3f (%.3f-%.3f); gradient_s=%.3f single=%.3f speed-up %.3f (%.3f-%.3f)\n",
        shots, how, procs, threads, o.n, o.order, simd_word(), o.steps,
        tiles_word(s.g, fdtd::time_blocks::kind::forward, o.steps - 1, threads).c_str(), cells / median(f2) * 1e-6,
        cells / median(f1) * 1e-6, median(qf_), *std::min_element(qf_.begin(), qf_.end()),
        *std::max_element(qf_.begin(), qf_.end()), median(g2), median(g1), median(qg_),
        *std::min_element(qg_.begin(), qg_.end()), *std::max_element(qg_.begin(), qg_.end()));
  };
  line("one-process", 1, shots, single.tf, single.tg, blocked.tf, blocked.tg, sf, sg);
  line("one-thread-each", shots, 1, single.pf, single.pg, blocked.pf, blocked.pg, qf, qg);
  return 0;
}

const bool registered = add_mode("shots", "a shot per thread: one process of all threads, one process per shot", run);
const bool registered_one = add_mode("shots-one", "one shot of mode shots (started by it)", run_one);

}  // namespace
}  // namespace vornal::bench
