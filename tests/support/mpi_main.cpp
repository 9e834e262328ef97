// Main of the multi-process tests: starts MPI, runs the tests on every rank (only rank 0
// prints the progress), and fails when any rank fails.
#include <gtest/gtest.h>
#include <mpi.h>

#include "core/mympi0.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  vornal::mympi0::init_mpi(&argc, &argv);
  if (vornal::mympi0::rank != 0) {
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
  }
  int failed = RUN_ALL_TESTS() != 0 ? 1 : 0;
  int any = 0;
  MPI_Allreduce(&failed, &any, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  if (any && failed) std::printf("rank %d: tests failed\n", vornal::mympi0::rank);
  vornal::mympi0::stop_mpi();
  return any;
}
