// vornal: two-dimensional acoustic full-waveform inversion with encoded supergathers.
#include <cstdio>
#include <exception>
#include <new>

#include "core/fatal.hpp"
#include "core/float_mode.hpp"
#include "core/mympi0.hpp"
#include "driver/run_state.hpp"

// Runs one job from the command line to its exit status. A help request ends at once, a fit has
// its own path, and any other run is set up by init_all and then goes to the check, the inversion
// (op.FWI nonzero) or forward modelling, in that order of precedence. These paths share one
// run_state, which kill_all receives last. Failures arrive as exceptions and are reported here.
int main(int argc, char** argv) {
  // Denormal results and inputs flush to zero on every thread (core/float_mode.hpp says why).
  vornal::float_mode::flush_denormals();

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
      // Flushed by hand, stdout before stderr, because an abort need not empty the stdio buffers
      // and the message could be lost.
      std::fflush(stdout);
      if (!e.stop().empty()) std::fprintf(stderr, "%s\n", e.stop().c_str());
      std::fflush(stderr);
    };
    // A stop that every process reached alike is printed once, by rank 0.
    if (e.collective()) vornal::mympi0::end_alike(report);
    report();
    vornal::mympi0::abort_all(1);
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so its handler has to stand before the general one.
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
