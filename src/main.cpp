// vornal: two-dimensional acoustic full-waveform inversion with encoded supergathers.
#include <xmmintrin.h>
#include <pmmintrin.h>

#include <cstdio>
#include <exception>
#include <new>

#include "core/fatal.hpp"
#include "core/mympi0.hpp"
#include "driver/run_state.hpp"

int main(int argc, char** argv) {
  // Denormal results and inputs flush to zero: the absorbing layer drives amplitudes towards
  // zero, and denormal arithmetic would slow the stencil sweeps by orders of magnitude.
  _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
  _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
#pragma omp parallel
  {
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
  }

  try {
    if (vornal::wants_help(argc, argv)) return vornal::print_usage(argc, argv);
    vornal::run_state rs;
    rs.dry_run = vornal::take_check_flag(argc, argv);
    if (vornal::wants_fit(argc, argv)) {
      if (rs.dry_run) {
        std::printf("vornal: --check and --fit cannot be given together\n");
        return 1;
      }
      vornal::fit_all(rs, &argc, &argv);
      vornal::kill_all(rs);
      return 0;
    }
    vornal::init_all(rs, &argc, &argv);
    int status = 0;
    if (rs.dry_run) {
      status = vornal::check_run(rs);
    } else if (rs.entire_param.op.FWI != 0) {
      vornal::main_update(rs);
    } else {
      vornal::forward(rs);
    }
    vornal::kill_all(rs);
    return status;
  } catch (const vornal::Fatal& e) {
    const auto report = [&e] {
      if (!e.message().empty()) std::printf("%s\n", e.message().c_str());
      std::fflush(stdout);
      if (!e.stop().empty()) std::fprintf(stderr, "%s\n", e.stop().c_str());
      std::fflush(stderr);
    };
    // A stop that every process reached alike is printed once, by rank 0.
    if (e.collective()) vornal::mympi0::end_alike(report);
    report();
    vornal::mympi0::abort_all(1);
  } catch (const std::bad_alloc&) {
    std::printf("%s\n", vornal::kOutOfMemory);
    std::fflush(stdout);
    vornal::mympi0::abort_all(1);
  } catch (const std::exception& e) {
    std::printf("vornal: %s\n", e.what());
    std::fflush(stdout);
    vornal::mympi0::abort_all(1);
  }
  return 0;
}
