// One-dimensional array with an arbitrary lower bound, as used for per-source, per-frequency
// and per-bundle arrays (index si1..si2, 1..nw, bi1..bi2). A default-constructed OffVec is
// absent (never allocated); one made with hi < lo is allocated and empty. The distinction
// matters where a report or a consumer asks whether an array exists.
#pragma once

#include <cstddef>
#include <vector>

namespace vornal {

template <class T>
class OffVec {
 public:
  OffVec() = default;
  OffVec(int lo, int hi) { allocate(lo, hi); }

  void allocate(int lo, int hi) {
    lo_ = lo;
    v_ = std::vector<T>(hi >= lo ? static_cast<std::size_t>(hi - lo + 1) : 0);
    allocated_ = true;
  }
  void release() {
    std::vector<T>().swap(v_);
    lo_ = 1;
    allocated_ = false;
  }
  bool allocated() const noexcept { return allocated_; }
  int lo() const noexcept { return lo_; }
  int hi() const noexcept { return lo_ + static_cast<int>(v_.size()) - 1; }
  int size() const noexcept { return static_cast<int>(v_.size()); }
  bool empty() const noexcept { return v_.empty(); }

  T& operator()(int i) { return v_[static_cast<std::size_t>(i - lo_)]; }
  const T& operator()(int i) const { return v_[static_cast<std::size_t>(i - lo_)]; }
  T* data() noexcept { return v_.data(); }
  const T* data() const noexcept { return v_.data(); }
  auto begin() noexcept { return v_.begin(); }
  auto end() noexcept { return v_.end(); }
  auto begin() const noexcept { return v_.begin(); }
  auto end() const noexcept { return v_.end(); }
  void fill(const T& x) {
    for (auto& e : v_) e = x;
  }

 private:
  std::vector<T> v_;
  int lo_ = 1;
  bool allocated_ = false;
};

}  // namespace vornal
