/*
 * Runs the program's collective steps through MPI and gives the one-process result where MPI is
 * not active. rank and nsize, set by init_mpi, decide who sends, who receives and who reports.
 * Errors pass from on_root to stop_if_any, which makes all processes agree on one finding before
 * they stop. Nearly all calls share the world communicator, so every process must enter the
 * collectives in the same order.
 */
#include "core/mympi0.hpp"

#include <mpi.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/fatal.hpp"

namespace vornal::mympi0 {

namespace {
constexpr int kNameLen = 100;
// Elements per MPI call: counts are int, and the arrays may be larger.
constexpr std::size_t kChunk = std::size_t{1} << 30;
// How long the processes of an alike stop wait for one another at the closing barrier.
constexpr double kAlikeWait = 10.0;

// True when every process reached the barrier within `seconds`.
bool barrier_within(double seconds) {
  // A plain MPI_Barrier could not time out, so a non-blocking one is polled. On false the request
  // is still pending, which is why end_alike then aborts rather than finalizes.
  MPI_Request req;
  MPI_Ibarrier(MPI_COMM_WORLD, &req);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int done = 0;
    MPI_Test(&req, &done, MPI_STATUS_IGNORE);
    if (done) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
}  // namespace

void init_mpi(int* argc, char*** argv) {
  int already = 0;
  MPI_Initialized(&already);
  // MPI may be initialised only once per process; rank and nsize are still set when a caller has
  // already done it.
  if (!already) ierr = MPI_Init(argc, argv);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &nsize);
}

void stop_mpi() {
  if (mpi_active()) ierr = MPI_Finalize();
}

bool mpi_active() {
  int init = 0, fin = 0;
  MPI_Initialized(&init);
  MPI_Finalized(&fin);
  return init && !fin;
}

void abort_all(int code) {
  if (mpi_active()) MPI_Abort(MPI_COMM_WORLD, code);
  // Reached without MPI, or should MPI_Abort return, so the function keeps its promise not to
  // return.
  std::exit(code);
}

void end_alike(const std::function<void()>& report) {
  if (!mpi_active()) {
    report();
    std::exit(1);
  }
  if (rank == 0) report();
  // Flushed before the barrier, because once the others pass it nothing may remain in this
  // process's buffers.
  std::fflush(stdout);
  std::fflush(stderr);
  if (barrier_within(kAlikeWait)) {
    // Every process got here: the line is out, and each ends on its own with status 1.
    MPI_Finalize();
    std::exit(1);
  }
  // Rank 0 has already reported above, so only the other ranks speak here.
  if (rank != 0) report();
  std::fflush(stdout);
  std::fflush(stderr);
  MPI_Abort(MPI_COMM_WORLD, 1);
  std::exit(1);
}

void stop_if_any(const std::string& finding) {
  if (!mpi_active()) {
    if (!finding.empty()) fatal_all(finding);
    return;
  }
  // nsize stands for "no finding", being larger than any rank. With 4 processes and findings on
  // ranks 1 and 3, the values 4, 1, 4, 3 have the minimum 1, so rank 1 sends its text; a minimum
  // of 4 lets everyone return.
  int mine = finding.empty() ? nsize : rank, first = nsize;
  ierr = MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (first == nsize) return;
  // The finding of the first rank that made one travels to all.
  std::string text = rank == first ? finding : std::string();
  // The length goes first so that receivers can size their buffer; the resize below also cuts the
  // sender's text to 4096 bytes.
  int len = static_cast<int>(std::min<std::size_t>(text.size(), 4096));
  ierr = MPI_Bcast(&len, 1, MPI_INT, first, MPI_COMM_WORLD);
  text.resize(static_cast<std::size_t>(len));
  ierr = MPI_Bcast(text.data(), len, MPI_CHAR, first, MPI_COMM_WORLD);
  fatal_all(text);
}

void on_root(const std::function<void()>& section) {
  if (!mpi_active()) {
    section();
    return;
  }
  std::string finding;
  if (rank == 0) {
    try {
      section();
    } catch (const Fatal& e) {
      // An empty finding would read as success in stop_if_any, so the stop text replaces an empty
      // message.
      finding = e.message().empty() ? e.stop() : e.message();
    }
  }
  stop_if_any(finding);
}

void bcast(std::int8_t& v) {
  if (mpi_active()) ierr = MPI_Bcast(&v, 1, MPI_INT8_T, 0, MPI_COMM_WORLD);
}
void bcast(std::int32_t& v) {
  if (mpi_active()) ierr = MPI_Bcast(&v, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
}
void bcast(float& v) {
  if (mpi_active()) ierr = MPI_Bcast(&v, 1, MPI_FLOAT, 0, MPI_COMM_WORLD);
}
void bcast(bool& v) {
  std::int32_t i = v ? 1 : 0;
  bcast(i);
  v = i != 0;
}
void bcast(float* v, std::size_t n) {
  if (!mpi_active()) return;
  // Every process must pass the same n, or the numbers of calls differ. For n = 2.5 * 2^30 there
  // are three: two of 2^30 elements and one of 2^29; n = 0 makes none.
  for (std::size_t i = 0; i < n; i += kChunk)
    ierr = MPI_Bcast(v + i, static_cast<int>(std::min(kChunk, n - i)), MPI_FLOAT, 0, MPI_COMM_WORLD);
}
void bcast(std::int32_t* v, std::size_t n) {
  if (!mpi_active()) return;
  for (std::size_t i = 0; i < n; i += kChunk)
    ierr = MPI_Bcast(v + i, static_cast<int>(std::min(kChunk, n - i)), MPI_INT32_T, 0, MPI_COMM_WORLD);
}
void bcast_name(std::string& s) {
  if (!mpi_active()) return;
  char buf[kNameLen];
  std::fill(buf, buf + kNameLen, ' ');
  // Longer names are cut at 100 characters, on rank 0 too, since every process reassigns s from
  // the buffer.
  std::copy_n(s.data(), std::min<std::size_t>(s.size(), kNameLen), buf);
  ierr = MPI_Bcast(buf, kNameLen, MPI_CHAR, 0, MPI_COMM_WORLD);
  int n = kNameLen;
  while (n > 0 && buf[n - 1] == ' ') --n;
  s.assign(buf, n);
}
void bcast(Array2& a) {
  if (!a.contiguous()) {
    // One broadcast per row, so all processes must agree on the row range and on contiguity.
    for (int z = a.zlo(); z <= a.zhi(); ++z) bcast(a.row(z), static_cast<std::size_t>(a.nx()));
    return;
  }
  bcast(a.data(), a.size());
}

float reduce_sum(float v) {
  if (!mpi_active()) return v;
  float out = 0.0f;
  ierr = MPI_Reduce(&v, &out, 1, MPI_FLOAT, MPI_SUM, 0, MPI_COMM_WORLD);
  return rank == 0 ? out : 0.0f;
}

void reduce_sum(const Array2& in, Array2& out) {
  if (!mpi_active()) {
    if (&in != &out) out.copy_from(in);
    return;
  }
  const std::size_t n = in.size();
  // The receive buffer counts only on the root, hence the null elsewhere. With MPI active, in and
  // out must not overlap on rank 0.
  for (std::size_t i = 0; i < n; i += kChunk)
    ierr = MPI_Reduce(in.data() + i, rank == 0 ? out.data() + i : nullptr, static_cast<int>(std::min(kChunk, n - i)),
                      MPI_FLOAT, MPI_SUM, 0, MPI_COMM_WORLD);
}

void reduce_sum(const double* in, double* out, std::size_t n) {
  if (!mpi_active()) {
    if (in != out) std::copy_n(in, n, out);
    return;
  }
  for (std::size_t i = 0; i < n; i += kChunk)
    ierr = MPI_Reduce(in + i, rank == 0 ? out + i : nullptr, static_cast<int>(std::min(kChunk, n - i)), MPI_DOUBLE,
                      MPI_SUM, 0, MPI_COMM_WORLD);
}

void barrier() {
  if (mpi_active()) ierr = MPI_Barrier(MPI_COMM_WORLD);
}

std::vector<std::int32_t> gather(std::int32_t v) {
  if (!mpi_active()) return {v};
  std::vector<std::int32_t> all(rank == 0 ? static_cast<std::size_t>(nsize) : 0);
  ierr = MPI_Gather(&v, 1, MPI_INT32_T, rank == 0 ? all.data() : nullptr, 1, MPI_INT32_T, 0, MPI_COMM_WORLD);
  return all;
}

std::vector<std::string> gather(const std::string& text) {
  constexpr int kLen = 256;
  if (!mpi_active()) return {text.substr(0, kLen - 1)};
  char mine[kLen] = {};
  // At most 255 bytes are copied into a zeroed buffer, so each slot ends in a null byte, where the
  // string construction below stops.
  std::copy_n(text.data(), std::min<std::size_t>(text.size(), kLen - 1), mine);
  std::vector<char> all(rank == 0 ? static_cast<std::size_t>(nsize) * kLen : 0);
  ierr = MPI_Gather(mine, kLen, MPI_CHAR, rank == 0 ? all.data() : nullptr, kLen, MPI_CHAR, 0, MPI_COMM_WORLD);
  std::vector<std::string> out;
  for (int r = 0; rank == 0 && r < nsize; ++r) out.emplace_back(all.data() + static_cast<std::size_t>(r) * kLen);
  return out;
}

node_share node_sum(double v) {
  if (!mpi_active()) return {0, 1, v};
  MPI_Comm node;
  // Using the world rank as key keeps world order within the node. If ranks 4 to 7 share a node
  // and each passes 1.5, all four receive first 4, size 4 and sum 6.
  ierr = MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, rank, MPI_INFO_NULL, &node);
  node_share s;
  ierr = MPI_Comm_size(node, &s.size);
  ierr = MPI_Allreduce(&rank, &s.first, 1, MPI_INT, MPI_MIN, node);
  ierr = MPI_Allreduce(&v, &s.sum, 1, MPI_DOUBLE, MPI_SUM, node);
  MPI_Comm_free(&node);
  return s;
}

std::string host_name() {
  char name[256] = {};
  // The last byte is withheld from gethostname and stays zero, so a truncated name is still
  // terminated.
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// Counted from an arbitrary moment, so only differences between two calls on the same thread mean
// anything.
double wtime() { return omp_get_wtime(); }

}  // namespace vornal::mympi0
