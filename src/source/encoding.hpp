// Encoded observed supergathers and the drawing of encoders.
#pragma once

#include <string>
#include <vector>

#include "acquisition/records.hpp"
#include "config/params.hpp"
#include "source/myrand.hpp"

namespace vornal {

// Persistent state of the encoder draws for the whole run.
struct encoder_state {
  int KIT = 1;                // calls made so far + 1; selects the block of freq_encod_file
  myrand::quasi_table table;  // the quasi-random table and this process's position in it
  std::string table_path = "rand_5003.bin";
};

// New polarities and delays (time encoding) or frequency-to-clan assignments (frequency
// selection) for every bundle of the process.
void randomize_encoder(pr& p, const entire_param& ep, encoder_state& st);

// n integers of bundle ib, block k, from a raw int32 file (nb bundles per block).
void load_intv_perbun(std::vector<int>& buf, const std::string& fname, int n, int nb, int ib, int k);

// What is wrong with the frequency-assignment file of a frequency-selection run that reads
// `nblocks` blocks (one per encoder draw): missing, shorter than nblocks blocks of nbtot
// bundles of nw integers, or naming a clan its bundle does not have. One line naming the
// file; empty when every block the run will read is sound.
std::string freq_encod_file_problem(const entire_param& ep, int nblocks);

// Adds the recorded gather of one source (traces 1..ntr of nt samples each, one after the
// other) to the supergather o (time sample, trace), delayed by `delay` samples and times its
// polarity (+1 or -1), as a bundle fires it.
void add_encoded(Array2& o, const float* gather, int ntr, int nt, int polarity, int delay);

// The observed supergather of bundle ib into p.csg.o (time encoding only).
void load_n_encode_csg(int ib, pr& p, const entire_param& ep);
// The same for the bundle record b, number ib (the file of a windowed one-source bundle is
// named by it), into g.o. The recorded gathers are encoded as they are, never scaled.
void load_n_encode_csg(const bund& b, int ib, csg& g, const entire_param& ep);

}  // namespace vornal
