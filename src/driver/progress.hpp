// Progress of long loops on standard error, only when it is a terminal (rank 0): items done
// of total, elapsed time and an estimate of the time left. Silent otherwise, so that the
// program's standard output and logs stay exactly as they are.
#pragma once

#include <string>

namespace vornal {

class progress {
 public:
  // what: the loop ("forward modelling"); unit: what is counted ("bundles"). A loop that
  // prints reports of its own between steps gets one line per step (in_place false); a
  // silent one a single line rewritten in place.
  progress(std::string what, std::string unit, int total, bool enabled, bool in_place = true);
  void step(int n = 1);
  void done();

 private:
  void show() const;
  std::string what_;
  std::string unit_;
  int total_ = 0;
  int done_ = 0;
  double t0_ = 0.0;
  bool on_ = false;
  bool in_place_ = true;
};

}  // namespace vornal
