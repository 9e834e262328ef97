// Mode report: every speed figure in one run. The time step against the memory limit on all
// threads and on one, the forward propagation of a bundle against the bare time step, the
// gradient against the forward propagation, and the scaling of forward modelling over
// processes. Each section prints a header and the summary lines of its mode (the lines of
// single runs, which the modes indent, are left out unless the mode fails).
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "bench.hpp"

namespace vornal::bench {
namespace {

std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("model name", 0) == 0) {
      const std::size_t at = line.find(':');
      return at == std::string::npos ? line : line.substr(line.find_first_not_of(" \t", at + 1));
    }
  return "unknown";
}

// Runs the mode with its standard output going to a scratch file, then prints the summary
// lines of what it wrote (every line when it fails). Returns the mode's status.
int section(const std::string& title, const std::string& mode, const options& o) {
  std::printf("== %s\n", title.c_str());
  std::fflush(stdout);
  std::FILE* scratch = std::tmpfile();
  const int saved = scratch ? ::dup(1) : -1;
  if (saved < 0 || ::dup2(::fileno(scratch), 1) < 0) {  // no capture: the mode prints everything
    if (saved >= 0) ::close(saved);
    if (scratch) std::fclose(scratch);
    return run_mode(mode, o);
  }
  const double t0 = omp_get_wtime();
  const int status = run_mode(mode, o);
  const double seconds = omp_get_wtime() - t0;
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  std::rewind(scratch);
  std::string text;
  for (int c; (c = std::fgetc(scratch)) != EOF;) text += static_cast<char>(c);
  std::fclose(scratch);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (status != 0 || (!line.empty() && line[0] != ' ')) std::printf("%s\n", line.c_str());
  if (status != 0) std::printf("report: mode %s ended with status %d\n", mode.c_str(), status);
  std::printf("   (%.1f s)\n", seconds);
  std::fflush(stdout);
  return status;
}

int run(const options& o) {
  const int threads = omp_get_max_threads();
  const double t0 = omp_get_wtime();
  std::printf("report cpus=%ld threads=%d simd=%s cpu=\"%s\" n=%d order=%d steps=%d reps=%d\n",
              ::sysconf(_SC_NPROCESSORS_ONLN), threads, simd_word(), cpu_model().c_str(), o.n, o.order, o.steps,
              o.reps);
  int failed = 0;
  auto add = [&failed](int status) { failed += status != 0; };

  add(section("stencil: time step against the streaming limit, " + std::to_string(threads) + " threads", "stencil", o));
  omp_set_num_threads(1);
  add(section("stencil: time step against the streaming limit, 1 thread", "stencil", o));
  omp_set_num_threads(threads);
  add(section(
      "forward: forward propagation of a bundle against the bare time step, " + std::to_string(threads) + " threads",
      "forward", o));
  add(section("gradient: forward + gradient of a bundle against the forward alone, ring against full history, " +
                  std::to_string(threads) + " threads",
              "gradient", o));
  options s = o;
  s.reps = std::min(o.reps, 3);
  add(section("scaling: forward modelling of 16 shots on 1, 2, 4 processes of 1 thread", "scaling", s));

  std::printf("report simd=%s %s in %.0f s\n", simd_word(), failed ? "FAILED" : "done", omp_get_wtime() - t0);
  return failed ? 1 : 0;
}

const bool registered = add_mode("report", "every speed figure in one run", run);

}  // namespace
}  // namespace vornal::bench
