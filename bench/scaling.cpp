// Mode scaling: forward modelling of 16 shots by the program itself on 1, 2 and 4 MPI
// processes of one thread each, the parallel efficiency E(P) = T(1) / (P T(P)), and the
// gathers of every run checked byte for byte against the run on one process.
//
// Each process owns a contiguous range of the 16 bundles (one shot each), so the work splits
// evenly over 1, 2 and 4 processes and nothing is exchanged during the modelling. Three times
// are taken per run:
//   seconds          the modelling of all processes: from the wavelet file, which rank 0 writes
//                    first, to the last gather file written by any process (file times);
//   program_seconds  the program's own "OMP wall clock time" line: rank 0's modelling alone;
//   mpirun_seconds   the whole mpirun, start-up and set-up of every process included.
// The efficiency uses the first; the mpirun figure shows what the start-up costs. Every figure
// is the median of --reps runs; bundle_seconds, the median time of one bundle, shows whether
// the bundles themselves slow down when processes run side by side (shared caches, memory,
// a busy machine) or the split is at fault.
//
// The program is `vornal` beside this executable, or the one named by VORNAL_EXE. mpirun binds
// each process to a core (--bind-to core); the run directory is a fresh one in /tmp, removed
// after a successful run and kept when a check fails.
#include <fcntl.h>
#include <omp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench.hpp"

namespace vornal::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kShots = 16;
constexpr int kProcs[] = {1, 2, 4};

// The run: a layered model of nx by nz cells of 10 m (nx = 2n/5, nz = n/5: 400 x 200 at the
// default --n 1000), 1000 steps of 1 ms, 16 shots spread along row 2, a receiver on every
// column of row 2, every shot on all receivers.
struct survey {
  int nx, nz;
  int nt = 1000;
  int npml = 25;
  int order;
  explicit survey(const options& o)
      : nx(std::max(2 * kShots, 2 * o.n / 5)), nz(std::max(16, o.n / 5)), order(o.order) {}
  int ds() const { return nx / kShots; }
  int s1() const { return (ds() + 1) / 2; }
  long gather_bytes() const { return 4L * nt * nx; }
};

// Velocity of row z: 2000, 2500 and 3000 m/s in three layers of equal thickness.
float layer_velocity(int z, int nz) { return 2000.0f + 500.0f * std::min(2, 3 * (z - 1) / nz); }

void write_parameters(const fs::path& file, const survey& s) {
  std::ofstream p(file);
  p << "FWI=0\nTOW=0\nFREESURF=0\nFWD_sbsmp=1\n"
    << "nx=" << s.nx << "\nnz=" << s.nz << "\ndx=10\nFDhalfw=" << s.order / 2 << "\nnpml=" << s.npml << "\nnt=" << s.nt
    << "\ndt=0.001\nvmax=3000\nvmin=2000\nf0=10\n"
    << "ns=" << kShots << "\ns1=" << s.s1() << "\nds=" << s.ds() << "\nzs=2\n"
    << "ng=" << s.nx << "\ng1=1\ndg=1\nzg=2\n"
    << "XFAST=F\nvel_tru_file=model/layers.bin\nvel_ini_file=model/layers.bin\ncsgout_file=obs/csg\n";
}

// z fastest (XFAST=F): one column after another.
void write_model(const fs::path& file, const survey& s) {
  std::vector<float> v(static_cast<std::size_t>(s.nx) * s.nz);
  for (int x = 0; x < s.nx; ++x)
    for (int z = 1; z <= s.nz; ++z) v[static_cast<std::size_t>(x) * s.nz + z - 1] = layer_velocity(z, s.nz);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float));
}

// csgout_file=obs/csg with f0=10: the program writes obs10/csg<shot>.bin and obs10/csg_SrcWvlt.bin.
fs::path gather_file(const fs::path& dir, int shot) { return dir / "obs10" / ("csg" + std::to_string(shot) + ".bin"); }
fs::path wavelet_file(const fs::path& dir) { return dir / "obs10" / "csg_SrcWvlt.bin"; }

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double mtime(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return NAN;
  return static_cast<double>(st.st_mtim.tv_sec) + 1e-9 * static_cast<double>(st.st_mtim.tv_nsec);
}

fs::path program_path() {
  if (const char* e = std::getenv("VORNAL_EXE"); e && *e) return e;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path("vornal") : self.parent_path() / "vornal";
}

std::vector<std::string> mpirun_command(const fs::path& exe, int np) {
  std::vector<std::string> c = {"mpirun", "--oversubscribe"};
  if (::geteuid() == 0) c.push_back("--allow-run-as-root");
  // The program runs the kernels on the benchmark's own vector target.
  c.insert(c.end(), {"--bind-to", "core", "-np", std::to_string(np), "-x", "OMP_NUM_THREADS=1", "-x",
                     std::string("VORNAL_SIMD=") + simd_word(), exe.string(), "par=scaling.par"});
  return c;
}

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

struct timing {
  double mpirun = 0;            // s, the whole mpirun
  double program = 0;           // s, rank 0's "OMP wall clock time"
  double all = 0;               // s, wavelet file to the last gather file
  double first = 0;             // s, wavelet file to the earliest finish of a process
  std::vector<double> bundles;  // s, each bundle's time, from the end of the process's previous one
};

// Runs the program on np processes in dir, its output going to log/np<np>.out. Returns the
// exit status (127 when mpirun cannot be started).
int launch(const fs::path& dir, const fs::path& exe, int np, double& seconds) {
  const std::vector<std::string> cmd = mpirun_command(exe, np);
  const fs::path out = dir / "log" / ("np" + std::to_string(np) + ".out");
  std::fflush(stdout);
  const double t0 = omp_get_wtime();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::setenv("OMP_NUM_THREADS", "1", 1);
    std::vector<char*> argv;
    for (const std::string& w : cmd) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) < 0) return 127;
  seconds = omp_get_wtime() - t0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The largest "OMP wall clock time: X (min)" of the output (rank 0 prints one per thread), s.
double program_seconds(const fs::path& out) {
  std::istringstream in(read_file(out));
  const std::string key = "OMP wall clock time:";
  double t = NAN;
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(key);
    if (at == std::string::npos) continue;
    const double m = std::strtod(line.c_str() + at + key.size(), nullptr);
    t = std::isnan(t) ? 60.0 * m : std::max(t, 60.0 * m);
  }
  return t;
}

// The last n lines the program printed: mpirun's own report of the failure, which starts
// with a line of dashes, is left out.
std::string last_lines(const fs::path& file, int n) {
  std::istringstream in(read_file(file));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line) && line.rfind("-----", 0) != 0;) lines.push_back(line);
  std::string s;
  for (std::size_t i = lines.size() > static_cast<std::size_t>(n) ? lines.size() - n : 0; i < lines.size(); ++i)
    s += "    " + lines[i] + "\n";
  return s;
}

int run(const options& o) {
  const survey s(o);
  const fs::path exe = program_path();
  if (::access(exe.c_str(), X_OK) != 0) {
    std::printf("scaling FAIL: no program %s (build the target vornal, or set VORNAL_EXE)\n", exe.c_str());
    return 1;
  }
  char dir_template[] = "/tmp/vornal-scaling-XXXXXX";
  if (!::mkdtemp(dir_template)) {
    std::printf("scaling FAIL: cannot create a directory in /tmp: %s\n", std::strerror(errno));
    return 1;
  }
  const fs::path dir = dir_template;
  for (const char* d : {"log", "model", "obs10"}) fs::create_directories(dir / d);
  write_parameters(dir / "scaling.par", s);
  write_model(dir / "model" / "layers.bin", s);

  std::printf("  %d shots, model %d x %d cells + %d absorbing, order %d, %d steps, %d run(s) per process count\n",
              kShots, s.nx, s.nz, s.npml, s.order, s.nt, o.reps);
  std::vector<std::string> cmd = mpirun_command(exe, 0);
  *std::find(cmd.begin(), cmd.end(), "0") = "P";
  std::printf("  %s\n", joined(cmd).c_str());
  std::printf("  in %s\n", dir.c_str());

  // The reference: the gathers and the wavelet of the first run on one process.
  std::map<int, std::string> reference;  // shot (0: the wavelet) -> file contents
  std::map<int, std::vector<timing>> times;
  auto fail = [&](const std::string& why) {
    std::printf("scaling FAIL: %s (files kept in %s)\n", why.c_str(), dir.c_str());
    return 1;
  };

  // Runs of the process counts alternate, so that a slow spell of the machine falls on all.
  for (int r = 1; r <= o.reps; ++r) {
    for (const int np : kProcs) {
      for (int shot = 1; shot <= kShots; ++shot) fs::remove(gather_file(dir, shot));
      fs::remove(wavelet_file(dir));
      fs::remove(dir / "log" / "vornal.log");  // appended to by every run
      timing t;
      const int status = launch(dir, exe, np, t.mpirun);
      const fs::path out = dir / "log" / ("np" + std::to_string(np) + ".out");
      if (status != 0)
        return fail("vornal exited with status " + std::to_string(status) + " on np=" + std::to_string(np) +
                    ", output in " + out.string() + ", its last lines:\n" + last_lines(out, 5));
      t.program = program_seconds(out);

      // Compare every file with the reference and collect the file times.
      const bool first = reference.empty();
      const double start = mtime(wavelet_file(dir));
      std::vector<double> finish(np, 0.0);  // s after start, when each process wrote its last gather
      const int own = kShots / np;          // contiguous, equal ranges of bundles
      for (int shot = 0; shot <= kShots; ++shot) {
        const fs::path file = shot == 0 ? wavelet_file(dir) : gather_file(dir, shot);
        std::string bytes = read_file(file);
        if (shot > 0 && static_cast<long>(bytes.size()) != s.gather_bytes())
          return fail(file.filename().string() + " has " + std::to_string(bytes.size()) +
                      " bytes on np=" + std::to_string(np) + ", not " + std::to_string(s.gather_bytes()));
        if (first) {
          reference[shot] = std::move(bytes);
        } else if (bytes != reference[shot]) {
          return fail(file.filename().string() + " of run " + std::to_string(r) + " on np=" + std::to_string(np) +
                      " differs from the run on 1 process");
        }
        if (shot > 0) {
          const int owner = (shot - 1) / own;
          const double done = mtime(file) - start;
          t.bundles.push_back(done - finish[owner]);  // a process's bundles come in increasing order
          finish[owner] = done;
        }
      }
      t.all = *std::max_element(finish.begin(), finish.end());
      t.first = *std::min_element(finish.begin(), finish.end());
      if (!(t.all > 0)) return fail("no usable file times in " + (dir / "obs10").string());
      std::printf(
          "  run %d np=%d: modelling %.3f s (processes done from %.3f s), rank 0's own %.3f s, mpirun %.3f s, "
          "bundles %.3f to %.3f s\n",
          r, np, t.all, t.first, t.program, t.mpirun, *std::min_element(t.bundles.begin(), t.bundles.end()),
          *std::max_element(t.bundles.begin(), t.bundles.end()));
      times[np].push_back(t);
    }
  }

  auto med = [&](int np, double timing::*field) {
    std::vector<double> v;
    for (const timing& t : times[np]) v.push_back(t.*field);
    return median(v);
  };
  const double t1 = med(1, &timing::all), m1 = med(1, &timing::mpirun), p1 = med(1, &timing::program);
  for (const int np : kProcs) {
    const double t = med(np, &timing::all), m = med(np, &timing::mpirun), p = med(np, &timing::program);
    std::vector<double> b;
    for (const timing& x : times[np]) b.insert(b.end(), x.bundles.begin(), x.bundles.end());
    std::printf(
        "scaling shots=%d np=%d threads=1 simd=%s seconds=%.3f efficiency=%.3f program_seconds=%.3f "
        "program_efficiency=%.3f mpirun_seconds=%.3f mpirun_efficiency=%.3f bundle_seconds=%.3f\n",
        kShots, np, simd_word(), t, t1 / (np * t), p, p1 / (np * p), m, m1 / (np * m), median(b));
  }
  std::printf("scaling simd=%s gathers identical on 1, 2, 4 processes\n", simd_word());
  fs::remove_all(dir);
  return 0;
}

const bool registered = add_mode("scaling", "forward modelling of 16 shots by vornal on 1, 2 and 4 processes", run);

}  // namespace
}  // namespace vornal::bench
