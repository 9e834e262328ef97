// Forward-modelling mode: every bundle (one source each) simulated and its gather written.
#include <omp.h>

#include <cstdio>
#include <vector>

#include "api/problem.hpp"
#include "config/mystring_mod.hpp"
#include "core/mympi0.hpp"
#include "driver/driver_ops.hpp"
#include "driver/progress.hpp"
#include "driver/warnings.hpp"
#include "fdtd/fdtd_2d.hpp"
#include "io/myio.hpp"
#include "source/encoding.hpp"
#include "source/source_multi.hpp"

namespace vornal {

// Simulates the bundles bi1 to bi2 of this process one after another and writes each result to its
// own file, named by the bundle number ib. Rank 0 first reports the model and writes the wavelet,
// and at the end prints the timings. All bundles share the one buffer set rs.pr.csg, so a bundle's
// gather has to be written before the next propagate call.
void forward(run_state& rs) {
  entire_param& ep = rs.entire_param;
  const int nt = ep.dm.nt, nw = ep.sr.nw;
  // An FWD_sbsmp of 0 or less falls back to 1, which keeps every sample and also keeps the wavelet
  // loop below advancing.
  const int k = ep.op.FWD_sbsmp >= 1 ? ep.op.FWD_sbsmp : 1;
  csg& g = rs.pr.csg;

  warnings::repeat_unknown_keys(rs.parfile);
  if (mympi0::rank == 0) {
    // Which model is simulated: an iteration's model (extIter), else the true model, else
    // vel_ini_file.
    const std::string model = mystring_mod::trim_right(ep.io.vel_ini_file);
    if (rs.extIter >= 1)
      std::printf("forward modelling of %s, the model saved after iteration extIter = %d\n", model.c_str(), rs.extIter);
    else
      std::printf("forward modelling of %s (%s)\n", model.c_str(),
                  is_na(ep.io.vel_tru_file) ? "vel_ini_file" : "vel_tru_file");
    if (ep.sr.strength.allocated())
      std::printf("forward modelling: every source fires the wavelet times its strength of source_strength_file %s\n",
                  mystring_mod::trim_right(ep.io.source_strength_file).c_str());
    std::fflush(stdout);
    rs.fnm = myio::wavelet_name(ep.io.csgout_file);
    std::vector<float> w;
    // Samples count from 1: nt = 10 with k = 4 keeps samples 1, 5 and 9.
    for (int it = 1; it <= nt; it += k) w.push_back(ep.sr.s(it));
    myio::write_record(rs.fnm, w.data(), w.size());
  }

  randomize_encoder(rs.pr, ep, rs.enc);

  progress bar("forward modelling", "bundles of rank 0", rs.pr.bi2 - rs.pr.bi1 + 1, mympi0::rank == 0);
  for (int ib = rs.pr.bi1; ib <= rs.pr.bi2; ++ib) {
    const bund& b = rs.pr.bund(ib);
    problem::propagate(rs.fd, rs.pml, g, b, ep);
    // Both ends are included, so rj1 = 5 and rj2 = 8 give nb = 4.
    const int nb = b.rj2 - b.rj1 + 1;
    if (ep.op.TOW == 0) {
      rs.fnm = myio::gather_name(ep.io.csgout_file, "", ib, ".bin");
      myio::write_gather_subsampled(rs.fnm, g.c, nt, g.c.nz(), k);
    } else {
      rs.fnm = myio::gather_name(ep.io.csgout_file, "M", ib, ".bin");
      myio::write_gather_subsampled(rs.fnm, g.c, nt, nb, k);
      rs.fnm = myio::gather_name(ep.io.csgout_file, "S", ib, ".bin");
      convert2fdomain(g.e, g, ep.sr.trctmp, nt, nw, nb);
      // The step is 1 here because k thins time samples, while g.e is written as 2 * nw values by
      // nb.
      myio::write_gather_subsampled(rs.fnm, g.e, 2 * nw, nb, 1);
    }
    bar.step();
  }
  bar.done();

  if (mympi0::rank == 0) {
#pragma omp parallel
    {
      // Read before the critical section, so a thread's wait for its turn is not counted.
      const double t = omp_get_wtime();
#pragma omp critical(vornal_report)
      {
        rs.t_wall_end = t;
        std::printf("OMP wall clock time: %g (min)\n", (rs.t_wall_end - rs.t_wall_start) / 60.0);
      }
    }
    rs.t_cpu = cpu_time();
    std::printf("Time spent forward modeling: %g (min)\n", (rs.t_cpu - rs.t_cpu_start) / 60.0f);
    std::fflush(stdout);
  }
}

}  // namespace vornal
