// Model-, wavefield- and gather-shaped arrays.
//
// Array2 is a two-dimensional single-precision array indexed (x, z) with inclusive lower and
// upper bounds of any sign; x runs fastest. Storage is aligned to 64 bytes. A dense array
// stores its rows back to back (its memory image is the x-fastest file layout); a padded array
// rounds every row up to a multiple of 16 floats, and away from multiples of 4 KiB, so that
// every row starts on a cache line and rows do not alias in the L1 cache. Stencil arrays are
// padded; model arrays, gathers and everything that is broadcast, reduced or written whole are
// dense.
//
// Arrays are move-only: a model-sized copy is always explicit (copy_from). Exchanging two
// time levels swaps the objects (std::swap or swap()), which moves pointers, never data.
#pragma once

#include <omp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace vornal {

namespace detail {
struct aligned_free {
  void operator()(float* p) const noexcept { std::free(p); }
};
inline float* aligned_floats(std::size_t n) {
  if (n == 0) return nullptr;
  std::size_t bytes = (n * sizeof(float) + 63) / 64 * 64;
  void* p = std::aligned_alloc(64, bytes);
  if (!p) throw std::bad_alloc();
  return static_cast<float*>(p);
}
}  // namespace detail

enum class layout { dense, padded };

class Array2 {
 public:
  Array2() = default;
  // Bounds x = xlo..xhi, z = zlo..zhi (inclusive). An upper bound below its lower bound gives
  // an empty, but allocated, array. Contents are undefined.
  Array2(int xlo, int xhi, int zlo, int zhi, layout l = layout::dense, std::size_t skew = 0) {
    allocate(xlo, xhi, zlo, zhi, l, skew);
  }

  Array2(const Array2&) = delete;
  Array2& operator=(const Array2&) = delete;
  Array2(Array2&& o) noexcept { swap(o); }
  Array2& operator=(Array2&& o) noexcept {
    Array2 t(std::move(o));
    swap(t);
    return *this;
  }

  // skew: floats (a multiple of 16) by which the storage starts past the allocation. Arrays
  // that one loop stores into and loads from at the same cells are given different skews, so
  // that their cells do not share addresses modulo 4 KiB: a load whose address matches a
  // pending store's in its low 12 bits waits for that store, whatever the high bits.
  void allocate(int xlo, int xhi, int zlo, int zhi, layout l = layout::dense, std::size_t skew = 0) {
    xlo_ = xlo;
    zlo_ = zlo;
    nx_ = xhi >= xlo ? xhi - xlo + 1 : 0;
    nz_ = zhi >= zlo ? zhi - zlo + 1 : 0;
    ld_ = static_cast<std::size_t>(nx_);
    if (l == layout::padded && nx_ > 0) {
      ld_ = (ld_ + 15) / 16 * 16;
      if ((ld_ * sizeof(float)) % 4096 == 0) ld_ += 16;
    }
    const std::size_t n = ld_ * static_cast<std::size_t>(nz_);
    if (n == 0) skew = 0;
    data_.reset(detail::aligned_floats(n + skew));
    p_ = data_.get() + skew;
    allocated_ = true;
  }
  void release() noexcept {
    data_.reset();
    p_ = nullptr;
    allocated_ = false;
    xlo_ = zlo_ = nx_ = nz_ = 0;
    ld_ = 0;
  }
  void swap(Array2& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(p_, o.p_);
    std::swap(xlo_, o.xlo_);
    std::swap(zlo_, o.zlo_);
    std::swap(nx_, o.nx_);
    std::swap(nz_, o.nz_);
    std::swap(ld_, o.ld_);
    std::swap(allocated_, o.allocated_);
  }

  bool allocated() const noexcept { return allocated_; }
  int xlo() const noexcept { return xlo_; }
  int xhi() const noexcept { return xlo_ + nx_ - 1; }
  int zlo() const noexcept { return zlo_; }
  int zhi() const noexcept { return zlo_ + nz_ - 1; }
  int nx() const noexcept { return nx_; }  // extent along x
  int nz() const noexcept { return nz_; }  // extent along z
  std::size_t ld() const noexcept { return ld_; }  // floats from one row to the next
  std::size_t size() const noexcept { return static_cast<std::size_t>(nx_) * nz_; }
  bool contiguous() const noexcept { return ld_ == static_cast<std::size_t>(nx_); }
  std::size_t storage_floats() const noexcept { return ld_ * nz_; }

  float& operator()(int x, int z) noexcept { return p_[index(x, z)]; }
  float operator()(int x, int z) const noexcept { return p_[index(x, z)]; }
  std::size_t index(int x, int z) const noexcept {
    return static_cast<std::size_t>(z - zlo_) * ld_ + static_cast<std::size_t>(x - xlo_);
  }

  // First element of row z, that is (xlo, z).
  float* row(int z) noexcept { return p_ + static_cast<std::size_t>(z - zlo_) * ld_; }
  const float* row(int z) const noexcept { return p_ + static_cast<std::size_t>(z - zlo_) * ld_; }
  float* data() noexcept { return p_; }
  const float* data() const noexcept { return p_; }

  // Every float of the storage := v. A model-sized array is filled by the threads, row by
  // row in a static division (outside a parallel region): its first touch places each page
  // near the thread that sweeps those rows, and page faults are taken in parallel.
  void fill(float v) noexcept {
    const bool threads = storage_floats() >= (std::size_t{1} << 20) && !omp_in_parallel();
    const std::size_t m = ld_;
#pragma omp parallel for schedule(static) if (threads)
    for (int z = 0; z < nz_; ++z) {
      float* p = p_ + static_cast<std::size_t>(z) * m;
      if (v == 0.0f)
        std::memset(p, 0, m * sizeof(float));
      else
        for (std::size_t i = 0; i < m; ++i) p[i] = v;
    }
  }
  // Element-wise copy from an array with the same bounds (layouts may differ).
  void copy_from(const Array2& o) noexcept {
    for (int z = 0; z < nz_; ++z)
      std::memcpy(p_ + z * ld_, o.p_ + z * o.ld_, sizeof(float) * nx_);
  }
  bool same_shape(const Array2& o) const noexcept {
    return xlo_ == o.xlo_ && zlo_ == o.zlo_ && nx_ == o.nx_ && nz_ == o.nz_;
  }

 private:
  std::unique_ptr<float, detail::aligned_free> data_;  // the allocation
  float* p_ = nullptr;                                  // the storage: data_ + skew
  int xlo_ = 0, zlo_ = 0, nx_ = 0, nz_ = 0;
  std::size_t ld_ = 0;
  bool allocated_ = false;
};

inline void swap(Array2& a, Array2& b) noexcept { a.swap(b); }

// Three-dimensional dense array (x, z, slot), x fastest, then z, then the slot: one slot of
// the boundary ring is a contiguous block.
class Array3 {
 public:
  Array3() = default;
  Array3(int xlo, int xhi, int zlo, int zhi, int klo, int khi) { allocate(xlo, xhi, zlo, zhi, klo, khi); }
  Array3(const Array3&) = delete;
  Array3& operator=(const Array3&) = delete;
  Array3(Array3&&) noexcept = default;
  Array3& operator=(Array3&&) noexcept = default;

  void allocate(int xlo, int xhi, int zlo, int zhi, int klo, int khi) {
    xlo_ = xlo;
    zlo_ = zlo;
    klo_ = klo;
    nx_ = xhi >= xlo ? xhi - xlo + 1 : 0;
    nz_ = zhi >= zlo ? zhi - zlo + 1 : 0;
    nk_ = khi >= klo ? khi - klo + 1 : 0;
    data_.reset(detail::aligned_floats(size()));
    allocated_ = true;
  }
  void release() noexcept {
    data_.reset();
    allocated_ = false;
    xlo_ = zlo_ = klo_ = nx_ = nz_ = nk_ = 0;
  }
  bool allocated() const noexcept { return allocated_; }
  int xlo() const noexcept { return xlo_; }
  int xhi() const noexcept { return xlo_ + nx_ - 1; }
  int zlo() const noexcept { return zlo_; }
  int zhi() const noexcept { return zlo_ + nz_ - 1; }
  int klo() const noexcept { return klo_; }
  int khi() const noexcept { return klo_ + nk_ - 1; }
  int nx() const noexcept { return nx_; }
  int nz() const noexcept { return nz_; }
  int nk() const noexcept { return nk_; }
  std::size_t slot_size() const noexcept { return static_cast<std::size_t>(nx_) * nz_; }
  std::size_t size() const noexcept { return slot_size() * nk_; }

  float& operator()(int x, int z, int k) noexcept { return data_.get()[index(x, z, k)]; }
  float operator()(int x, int z, int k) const noexcept { return data_.get()[index(x, z, k)]; }
  std::size_t index(int x, int z, int k) const noexcept {
    return (static_cast<std::size_t>(k - klo_) * nz_ + static_cast<std::size_t>(z - zlo_)) * nx_ +
           static_cast<std::size_t>(x - xlo_);
  }
  // First element (xlo, z) of row z of slot k.
  float* row(int z, int k) noexcept { return data_.get() + index(xlo_, z, k); }
  const float* row(int z, int k) const noexcept { return data_.get() + index(xlo_, z, k); }
  float* data() noexcept { return data_.get(); }
  const float* data() const noexcept { return data_.get(); }

 private:
  std::unique_ptr<float, detail::aligned_free> data_;
  int xlo_ = 0, zlo_ = 0, klo_ = 0, nx_ = 0, nz_ = 0, nk_ = 0;
  bool allocated_ = false;
};

}  // namespace vornal
