// Progress of long loops on standard error, only when it is a terminal (rank 0): items done
// of total, elapsed time and an estimate of the time left. Silent otherwise, so that the
// program's standard output and logs stay exactly as they are.
#pragma once

#include <string>

namespace vornal {

class progress {
 public:
  progress(std::string what, int total, bool enabled);
  void step(int n = 1);
  void done();

 private:
  void show() const;
  std::string what_;
  int total_ = 0;
  int done_ = 0;
  double t0_ = 0.0;
  bool on_ = false;
};

}  // namespace vornal
