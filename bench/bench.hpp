// The benchmark program's modes and the grid they share.
//
// Each mode lives in its own file and registers itself with the dispatcher of main.cpp:
//   static const bool registered = vornal::bench::add_mode("name", "what it times", run);
#pragma once

#include <string>
#include <vector>

#include "config/params.hpp"
#include "fdtd/fdtd_2d.hpp"
#include "fdtd/mypml.hpp"

namespace vornal::bench {

struct options {
  int n = 1000;     // model side, cells
  int order = 8;    // spatial order: 4 or 8
  int steps = 200;  // time steps per timed run
  int reps = 5;     // timed runs; the median is reported
};

using mode_fn = int (*)(const options&);
bool add_mode(const char* name, const char* help, mode_fn run);

// Median of the samples.
double median(std::vector<double> v);

// A square model of side n with an absorbing layer of npml cells on every side, constant
// velocity 3000 (grid 10 m, step 1 ms), the solver state for nt steps and a smooth start field.
struct grid {
  dm_param dm;
  fdtd::fdtd_2d f;
  fdtd::mypml pml;
  grid(int n, int npml, int order, int nt);
  long cells() const;  // computed cells, model and layer
};

}  // namespace vornal::bench
