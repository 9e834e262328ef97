// Everything derived from the parameters before the first simulation, and the file and FFT
// helpers it uses.
#pragma once

#include <string>

#include "config/params.hpp"
#include "core/offvec.hpp"

namespace vornal {

// Completes entire_param on every process (switches, breakpoints, frequency axis, derived
// counts, water bottom, wavelet, spectrum, result names). Returns the bytes allocated.
float init_entire_param(entire_param& ep, int extIter);
// Stops the run (one line naming the key and value) on a value that would make the run
// meaningless or crash it later; called at the end of init_entire_param.
void check_params(const entire_param& ep);
// Stops the run when a derived extent does not fit an index (naming the key), when the
// frequency lines exceed the transform (2*nw+1 <= nt wherever frequency-domain data are made
// or read), or when the run needs more memory than a process may use (the out-of-memory
// line). Computed in 64 bits from the parameters before anything is allocated or planned;
// called by init_entire_param once the switches are reconciled.
void check_extents(const entire_param& ep);
// What this process's node holds for the job, bytes: its physical memory, or the memory limit
// of the job's control group when lower.
double node_memory();
// What the node has available now (the system's estimate, within the control group's limit).
double node_memory_available();
void kill_entire_param(entire_param& ep);

// The breakpoints of the padded grid (x1..x6, z1..z6) for nx, nz and npml of dm: the model on
// columns 1..nx and rows 1..nz, the absorbing layer of npml cells around it, not on top with
// the free surface (FREESURF = 1).
void set_breakpoints(dm_param& dm, std::int8_t FREESURF);

// Puts the number n into the directory part of a path: data/csg.bin -> data10/csg.bin.
void dir_insert(std::string& path, int n);

// arr(1..n) from a text file, one free-format value per line.
void read_tex_r1(OffVec<float>& arr, const std::string& fname, int n);
// Raw float32 from the start of fname into arr(1..count), count = min(size/4, size(arr)).
void read_binfile_r1(const std::string& fname, OffVec<float>& arr, int& n);

// The built-in wavelet for peak frequency f0 (Hz) and step dt (s), filling all of s.
void ricker_t(OffVec<float>& s, float f0, float dt);

namespace myfftw0 {
// Makes the plans for length n (real-to-halfcomplex forward is the one executed).
void init_fftw(int n);
int length();
// out(0..n-1) := unnormalised forward real transform of in(0..n-1), halfcomplex order
// r0, r1, ..., r(n/2), i((n+1)/2-1), ..., i1. in and out may be the same array. Runs through
// one work buffer of the module: main thread only.
void r2hc(const float* in, float* out);
// The smallest length >= n whose only prime factors are 2, 3 and 5: a padded length the
// transforms handle fast.
int good_size(int n);
}  // namespace myfftw0

}  // namespace vornal
