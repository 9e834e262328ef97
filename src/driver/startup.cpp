// Start-up and shutdown of a run.
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <utility>
#include <vector>

#include "acquisition/layout.hpp"
#include "api/problem.hpp"
#include "config/myparser.hpp"
#include "config/records_io.hpp"
#include "config/setup.hpp"
#include "core/fatal.hpp"
#include "core/mympi0.hpp"
#include "driver/driver_ops.hpp"
#include "driver/setup_checks.hpp"
#include "driver/strength_estimate.hpp"
#include "driver/warnings.hpp"
#include "driver/wavelet_estimate.hpp"
#include "fdtd/simd.hpp"
#include "fdtd/time_blocks.hpp"
#include "io/myio.hpp"
#include "source/selection.hpp"

namespace vornal {

namespace {

const std::string kRunLog = "log/vornal.log";

// Output directories are checked on rank 0 before any work, so that a misspelt directory
// stops the run at once rather than after the first evaluation, when the histories already
// hold a value without its model file beside it.
void check_output_dirs(const entire_param& ep) {
  const io_param& io = ep.io;
  std::vector<std::pair<const char*, const std::string*>> outputs;
  if (ep.op.FWI == 0) {
    outputs = {{"csgout_file", &io.csgout_file}};
  } else {
    outputs = {{"vel_out_file", &io.vel_out_file},
               {"grd_ite_file", &io.grd_ite_file},
               {"dat_Err_file", &io.dat_Err_file},
               {"vel_Err_file", &io.vel_Err_file}};
  }
  for (const auto& [key, name] : outputs) {
    if (is_na(*name)) continue;
    std::filesystem::path dir = std::filesystem::path(*name).parent_path();
    if (dir.empty()) dir = ".";
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec))
      fatal(std::string("the directory ") + dir.string() + " of " + key + " = " + *name + " does not exist");
    if (::access(dir.c_str(), W_OK) != 0)
      fatal(std::string("the directory ") + dir.string() + " of " + key + " = " + *name + " is not writable");
  }
}

// One text for what every process says (in rank order): the text alone when all say the same,
// else each text with its processes ("avx2 on process 0, avx512 on processes 1-2"), the
// entries joined by sep.
std::string by_processes(const std::vector<std::string>& all, const char* sep) {
  std::ostringstream line;
  for (std::size_t a = 0; a < all.size();) {
    std::size_t b = a;
    while (b + 1 < all.size() && all[b + 1] == all[a]) ++b;
    if (a == 0 && b + 1 == all.size()) {
      line << all[a];
    } else {
      line << (a == 0 ? "" : sep) << all[a];
      if (a == b)
        line << " on process " << a;
      else
        line << " on processes " << a << "-" << b;
    }
    a = b + 1;
  }
  return line.str();
}

// The run log's line of the processes' vector targets (rank 0, after the other reports):
// one word when all processes run the same target, else each word with its processes.
void dump_simd(const std::string& file) {
  const std::vector<std::string> words = fdtd::simd::words();
  const std::string mine = fdtd::simd::in_use();
  const auto at = std::find(words.begin(), words.end(), mine);
  const std::vector<std::int32_t> all = mympi0::gather(static_cast<std::int32_t>(at - words.begin()));
  if (mympi0::rank != 0) return;
  auto word = [&](std::int32_t k) { return k >= 0 && k < static_cast<std::int32_t>(words.size()) ? words[k] : mine; };
  std::vector<std::string> named;
  for (std::int32_t k : all) named.push_back(word(k));
  const std::string line = by_processes(named, ", ");
  write_tex_char(file, "/SIMD target:");
  write_tex_char(file, line);
}

// The run log's line of the processes' time blocking (rank 0, after the vector targets): one
// description when all processes block alike, else each with its processes.
void dump_time_blocks(const std::string& file, const entire_param& ep) {
  const std::vector<std::string> all =
      mympi0::gather(fdtd::time_blocks::describe(fdtd::time_blocks::grid_of(ep.dm, ep.op), omp_get_max_threads()));
  if (mympi0::rank != 0) return;
  const std::string line = by_processes(all, "; ");
  write_tex_char(file, "/Time blocks:");
  write_tex_char(file, line);
}

}  // namespace

void choose_simd_target() {
  const char* forced = std::getenv("VORNAL_SIMD");
  mympi0::stop_if_any(fdtd::simd::choose(forced ? forced : ""));
}

void choose_time_blocks() {
  const char* forced = std::getenv("VORNAL_TIME_BLOCK");
  mympi0::stop_if_any(fdtd::time_blocks::choose(forced ? forced : ""));
}

float cpu_time() { return static_cast<float>(std::clock()) / static_cast<float>(CLOCKS_PER_SEC); }

float alloc_mem(run_state& rs) {
  const dm_param& dm = rs.entire_param.dm;
  const io_param& io = rs.entire_param.io;
  const bool root = mympi0::rank == 0;
  const int ng = root ? 3 : 1, nd = root ? 2 : 1;
  auto model = [&](Array2& a) { a.allocate(dm.x3, dm.x4, dm.z3, dm.z4); };

  rs.gbank.resize(static_cast<std::size_t>(ng));
  rs.dbank.resize(static_cast<std::size_t>(nd));
  for (auto& a : rs.gbank) model(a);
  for (auto& a : rs.dbank) model(a);
  // On rank 0 five distinct arrays; elsewhere the gradient views share one slice and the
  // direction views another, since only rank 0 runs the optimisation.
  rs.grad_prev = &rs.gbank[0];
  rs.grad = &rs.gbank[root ? 1 : 0];
  rs.pgrad = &rs.gbank[root ? 2 : 0];
  rs.dir = &rs.dbank[0];
  rs.dir_prev = &rs.dbank[root ? 1 : 0];

  if (rs.entire_param.op.PRECND == 2) {
    model(rs.precond);
  } else {
    rs.precond.allocate(1, 1, 1, 1);
  }
  model(rs.vel);
  model(rs.slow);
  if (io.V_TRU_AVAIL) {
    model(rs.vel_true);
  } else {
    rs.vel_true.allocate(1, 0, 1, 0);
  }

  // The work arrays start at zero, so that a view which the conjugate gradient re-points
  // never names storage of undefined bytes, whatever reads it first (a result file, a dot
  // product). The models are read in full right after. A dry run leaves the pages untouched.
  if (!rs.dry_run) {
    for (auto& a : rs.gbank) a.fill(0.0f);
    for (auto& a : rs.dbank) a.fill(0.0f);
    rs.precond.fill(0.0f);
  }

  std::size_t n = 0;  // element count, in 64 bits: a model of more than 2^31 cells counts right
  for (const auto& a : rs.gbank) n += a.size();
  for (const auto& a : rs.dbank) n += a.size();
  n += rs.precond.size() + rs.vel.size() + rs.slow.size() + rs.vel_true.size();
  // The L-BFGS memory, on rank 0 of an inversion (a dry run counts it without allocating).
  double lbfgs = 0.0;
  const op_param& op = rs.entire_param.op;
  if (root && op.FWI != 0 && uses_lbfgs(op))
    lbfgs = myoptim::init_lbfgs(rs.lbfgs, op.lbfgs_memory, rs.vel, !rs.dry_run);
  return 4.0f * static_cast<float>(n) + static_cast<float>(lbfgs);
}

void init_all(run_state& rs, int* argc, char*** argv) {
  mympi0::init_mpi(argc, argv);
  choose_simd_target();
  choose_time_blocks();
  init_run(rs, myparser::args_t(*argv + 1, *argv + *argc));
}

void init_run(run_state& rs, const myparser::args_t& args) {
  init_params(rs, args);
  init_setup(rs);
}

void init_params(run_state& rs, const myparser::args_t& args) {
  // First stage: parameters.
  rs.args = args;
  if (mympi0::rank == 0) rs.t_cpu_start = cpu_time();
  myparser::check_command_line(rs.args);

  myparser::readcmdstring(rs.args, "par", rs.parfile, std::string("parfile"));
  const std::string& parfile = rs.parfile;
  myparser::read_parfile(parfile, rs.maxIter, rs.extIter);
  entire_param& ep = rs.entire_param;
  input_op(ep.op, parfile, rs.args);
  input_dm(ep.dm, parfile);
  input_sc(ep.sr, parfile, rs.args);
  input_io(ep.io, parfile, rs.args);
}

void init_setup(run_state& rs) {
  // Second stage: derived set-up, layout, reports, arrays, models.
  entire_param& ep = rs.entire_param;
  mympi0::on_root([&] { myparser::check_required_keys(rs.parfile, ep.sr.ns, ep.sr.ng); });
  check_iteration_counts(rs.extIter);
  check_quasi_table(ep, rs.enc.table_path);
  float bytes_csg = init_entire_param(ep, rs.extIter);
  check_run_alike(ep);
  check_selection_leaves_data(ep);
  check_freq_encod_file(ep, rs.maxIter, rs.extIter);
  mympi0::on_root([&] {
    check_model_keys(ep, rs.parfile, rs.extIter);
    check_output_dirs(ep);
    // The fit writes neither models nor histories (only its gathers beside the model it
    // fits), so the guards of an inversion's results do not apply to it.
    if (!rs.fit) check_output_names(ep, rs.maxIter, rs.extIter);
    check_file_records(ep);
    if (!rs.fit) check_estimate_names(ep, rs.maxIter, rs.extIter);
  });
  float bytes_pr = 0.0f;
  init_pr(rs.pr, ep, bytes_pr);
  bytes_csg += bytes_pr;
  if (ep.op.FWI != 0 && ep.sr.estimate_wavelet > 0) bytes_csg += wavelet_estimate_setup(rs);
  if (ep.op.FWI != 0 && ep.sr.estimate_source_strength > 0 && !rs.fit) bytes_csg += strength_estimate_setup(rs);
  bytes_csg += static_cast<float>(
      objective::init(rs.obj, ep, rs.pr.csg.c.nz(), std::max(rs.pr.bi2 - rs.pr.bi1 + 1, 0), !rs.dry_run));

  if (rs.dry_run) {
    // The logs the reports would be appended to, checked without writing: the run log by
    // the ranks that write to it (the last one, and rank 0 for the names), the layout logs
    // each by its own process.
    if (mympi0::rank == 0 || mympi0::rank == mympi0::nsize - 1) check_report_file(kRunLog);
    mympi0::barrier();  // as the reports end: the layout logs come after the run log
    check_report_file(per_rank_log_name(kRunLog, mympi0::rank));
  } else {
    dump_op(ep.op, kRunLog);
    dump_dm(ep.dm, kRunLog);
    dump_sr(ep.sr, kRunLog);
    dump_io(ep.io, kRunLog);
    dump_pr(rs.pr, kRunLog);
    dump_simd(kRunLog);
    dump_time_blocks(kRunLog, ep);
  }

  const float bytes_drv = alloc_mem(rs) + static_cast<float>(init_gradient_smoothing(rs));
  mympi0::on_root([&] {
    if (ep.io.V_TRU_AVAIL) myio::io_model(rs.vel_true, ep.io.vel_tru_file, ep.io.XFAST, true);
  });

  const dm_param& dm = ep.dm;
  const float bytes_pml = problem::init_boundary(rs.pml, ep);
  const float bytes_fd = rs.dry_run ? static_cast<float>(fdtd::fdtd_bytes(dm)) : fdtd::init_fdtd(rs.fd, dm);

  mympi0::on_root([&] {
    myio::io_model(rs.vel, ep.io.vel_ini_file, ep.io.XFAST, true);
    problem::check_velocity(rs.vel, ep, "model file " + ep.io.vel_ini_file);
  });
  mympi0::bcast(rs.vel);
  for (int z = dm.z3; z <= dm.z4; ++z)
    for (int x = dm.x3; x <= dm.x4; ++x) rs.slow(x, z) = 1.0f / rs.vel(x, z);
  if (!rs.dry_run) problem::set_velocity(rs.fd, rs.vel, ep);
  warnings::startup_warnings(rs, rs.parfile);
  if (mympi0::rank == 0 && selection::in_force(ep)) {
    std::printf("%s\n", selection::describe(ep).c_str());
    std::fflush(stdout);
  }
  report_dead_traces(rs.pr, ep);

  if (rs.dry_run) {
    // Reported by check_run; the wavefield figure in double, as it was never allocated.
    rs.mem_bytes[0] = bytes_csg, rs.mem_bytes[1] = bytes_drv, rs.mem_bytes[2] = bytes_pml;
    rs.mem_bytes[3] = fdtd::fdtd_bytes(dm);
    return;
  }
  const float total = bytes_fd + bytes_csg + bytes_drv + bytes_pml;
  std::printf("Proc id, memory(MB) for [csg, fwi_optim, pml, fdtd] & total: %d %g %g %g %g %g\n", mympi0::rank,
              bytes_csg * 1.0e-6f, bytes_drv * 1.0e-6f, bytes_pml * 1.0e-6f, bytes_fd * 1.0e-6f, total * 1.0e-6f);
  std::printf("Proc id, SIMD target: %d %s (%d-float vectors)\n", mympi0::rank, fdtd::simd::in_use().c_str(),
              fdtd::simd::lanes());
  std::printf("Proc id, time blocks: %d %s\n", mympi0::rank,
              fdtd::time_blocks::describe(fdtd::time_blocks::grid_of(dm, ep.op), omp_get_max_threads()).c_str());
  std::fflush(stdout);

  if (mympi0::rank == 0) {
    if (ep.op.FWI != 0) std::printf("%s\n", objective::describe(ep).c_str());
    rs.t_cpu = cpu_time();
    std::printf("preproc. time: %g (s)\n", rs.t_cpu - rs.t_cpu_start);
    std::fflush(stdout);
    rs.t_cpu_start = rs.t_cpu;
  }

#pragma omp parallel
  {
    const int tid = omp_get_thread_num(), nth = omp_get_num_threads();
#pragma omp critical(vornal_report)
    {
      std::printf("I am process %d, thread %d, among %d threads in total.\n", mympi0::rank, tid, nth);
      std::fflush(stdout);
    }
    if (mympi0::rank == 0) {
      const double t = omp_get_wtime();
#pragma omp critical(vornal_wall)
      rs.t_wall_start = t;
    }
  }
}

void kill_all(run_state& rs) {
  wavelet_fit::init(0);
  kill_entire_param(rs.entire_param);
  kill_pr(rs.pr);
  kill_pr(rs.alone);
  rs.gbank.clear();
  rs.dbank.clear();
  rs.grad_prev = rs.grad = rs.pgrad = rs.dir = rs.dir_prev = nullptr;
  rs.vel_true.release();
  rs.precond.release();
  rs.slow.release();
  rs.vel.release();
  myoptim::kill_smoothing(rs.smoothing);
  myoptim::kill_lbfgs(rs.lbfgs);
  fdtd::kill_pml(rs.pml);
  fdtd::kill_fdtd(rs.fd);
  mympi0::stop_mpi();
}

}  // namespace vornal
