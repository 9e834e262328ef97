// Process context and the collective operations the program uses.
//
// rank and nsize are set once by init_mpi and read everywhere; in a program or test that never
// calls init_mpi they stay 0 and 1 and every collective below is a no-op, so single-process
// code runs without MPI.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/array.hpp"

namespace vornal::mympi0 {

inline int rank = 0;   // this process's rank in the world communicator, 0-based
inline int nsize = 1;  // number of processes
inline int ierr = 0;   // status of the latest MPI call; never inspected

void init_mpi(int* argc, char*** argv);
void stop_mpi();
bool mpi_active();  // MPI initialised and not finalised

// Ends every process of the job with a non-zero status (exit(code) without MPI).
[[noreturn]] void abort_all(int code);

// The end of a stop that every process reached alike (Fatal::collective): rank 0 calls
// `report`, then every process waits for the others at a barrier and ends with status 1, so
// that no abort can cut rank 0's line short. A process that does not meet the others there
// within a few seconds (they did not all stop alike) calls `report` itself and aborts the job:
// its message is never lost, and nothing hangs.
[[noreturn]] void end_alike(const std::function<void()>& report);

// Every process calls this with its own finding at a check whose outcome may differ between
// processes (a file each reads, the memory of its node); empty means no fault. When any
// process found a fault, every process stops alike (fatal_all) with the finding of the
// lowest such rank, which rank 0 prints.
void stop_if_any(const std::string& finding);

// Runs `section` on rank 0 alone (the inputs that rank 0 reads for every process: the
// parameter file, the models, the wavelet). A fatal condition it raises is carried to every
// process, which all stop alike: rank 0 prints the line once and every process ends with a
// non-zero status, rather than rank 0 aborting the others out of their next collective call.
// Collective: every process calls it. Without MPI the condition is raised as it was.
void on_root(const std::function<void()>& section);

// Broadcasts from rank 0 on the world communicator. Counts of any size: arrays beyond what
// one MPI call can count go in several calls.
void bcast(std::int8_t& v);
void bcast(std::int32_t& v);
void bcast(float& v);
void bcast(bool& v);
void bcast(float* v, std::size_t n);
void bcast(std::int32_t* v, std::size_t n);
// A name: 100 characters, blank-padded on the wire; trailing blanks removed on receipt.
void bcast_name(std::string& s);
// All elements of a dense (contiguous) array.
void bcast(Array2& a);

// Sum reductions onto rank 0. The scalar form returns the sum on rank 0 and 0 elsewhere.
float reduce_sum(float v);
// Sum of `in` over all processes into `out` on rank 0 (both dense, same element count; `out`
// is left as is on the other ranks).
void reduce_sum(const Array2& in, Array2& out);
// Sum of in(0..n-1) over all processes into out(0..n-1) on rank 0 (out is not written
// elsewhere), in double precision.
void reduce_sum(const double* in, double* out, std::size_t n);

void barrier();

// The values of every process on rank 0, by rank (empty elsewhere).
std::vector<std::int32_t> gather(std::int32_t v);
// Texts of every process on rank 0, by rank, each cut at 255 characters (empty elsewhere).
std::vector<std::string> gather(const std::string& text);

// The processes that share this process's node (its shared-memory domain, as MPI finds it).
struct node_share {
  int first = 0;     // the lowest rank on the node: it stands for the node
  int size = 1;      // the processes on the node
  double sum = 0.0;  // the sum of the values they passed
};
// Collective: every process passes its own value and receives its node's share.
node_share node_sum(double v);
// This process's host name; "" when unknown.
std::string host_name();

// Wall-clock time in seconds.
double wtime();

}  // namespace vornal::mympi0
