#include "core/mympi0.hpp"

#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace vornal::mympi0 {

namespace {
constexpr int kNameLen = 100;
}

void init_mpi(int* argc, char*** argv) {
  int already = 0;
  MPI_Initialized(&already);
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
  std::exit(code);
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
  if (mpi_active() && n) ierr = MPI_Bcast(v, static_cast<int>(n), MPI_FLOAT, 0, MPI_COMM_WORLD);
}
void bcast(std::int32_t* v, std::size_t n) {
  if (mpi_active() && n) ierr = MPI_Bcast(v, static_cast<int>(n), MPI_INT32_T, 0, MPI_COMM_WORLD);
}
void bcast_name(std::string& s) {
  if (!mpi_active()) return;
  char buf[kNameLen];
  std::fill(buf, buf + kNameLen, ' ');
  std::copy_n(s.data(), std::min<std::size_t>(s.size(), kNameLen), buf);
  ierr = MPI_Bcast(buf, kNameLen, MPI_CHAR, 0, MPI_COMM_WORLD);
  int n = kNameLen;
  while (n > 0 && buf[n - 1] == ' ') --n;
  s.assign(buf, n);
}
void bcast(Array2& a) {
  if (!a.contiguous()) {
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
  const int n = static_cast<int>(in.size());
  if (n == 0) return;
  ierr = MPI_Reduce(in.data(), rank == 0 ? out.data() : nullptr, n, MPI_FLOAT, MPI_SUM, 0, MPI_COMM_WORLD);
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

double wtime() { return omp_get_wtime(); }

}  // namespace vornal::mympi0
