// Firing the encoded sources of a bundle, injecting residuals at its receivers, the source
// iterator and frequency-domain traces. The misfits are the objective's (objective/objective.hpp).
#pragma once

#include "acquisition/records.hpp"
#include "config/params.hpp"
#include "core/array.hpp"

namespace vornal {

// Walks the sources of a bundle in encoding order. Time encoding: isrc = si1..si2.
// Frequency selection: for iw0 = 1..nw, the sources of clan ci_von_nw(iw0). next() yields
// the next triple and returns true, or returns false at the end of the traversal, after which
// the iterator starts afresh. Each caller owns its iterator, so traversals never interfere.
class iter_src_in_bund {
 public:
  bool next(int& isrc, const bund& b, const entire_param& ep, int& iclan, int& iw0);
  bool next(int& isrc, const bund& b, const entire_param& ep) {
    int ic = 0, iw = 0;
    return next(isrc, b, ep, ic, iw);
  }

 private:
  bool own_initial_ = true;
  int IW0_ = 1;
  bool d0_initial_ = true;
  int d0_I_ = 0;
  bool d1_initial_ = true;
  int d1_I_ = 0;
};

// Adds (or with reverse = true subtracts) the bundle's sources of time step `it` to wvfld,
// whose own bounds are those of the caller's wavefield. vdt2: x1..x6 by z1..z6. Each source
// fires the wavelet (or its lines) times its polarity and its strength (strength_of: 1
// without strengths, which leaves every sample as it is).
void inject_sources(Array2& wvfld, int it, const bund& b, const entire_param& ep, const Array2& vdt2,
                    bool reverse = false);
// The same for the sources in columns xlo..xhi alone (a tile of the blocked propagation), each
// added exactly as above.
void inject_sources(Array2& wvfld, int it, const bund& b, const entire_param& ep, const Array2& vdt2, bool reverse,
                    int xlo, int xhi);

// Adds the residual of time step `it` at the bundle's receivers (res: (row, trace) from 1).
void inject_misfit(Array2& wvfld, int it, const bund& b, const Array2& res, const entire_param& ep, const Array2& vdt2);
// The same for the receivers in columns xlo..xhi alone.
void inject_misfit(Array2& wvfld, int it, const bund& b, const Array2& res, const entire_param& ep, const Array2& vdt2,
                   int xlo, int xhi);

// Rows 1..2*nw of traces 1..nb of e := scaled spectra (2/nt) of the traces of g.c.
void convert2fdomain(Array2& e, const csg& g, OffVec<float>& trctmp, int nt, int nw, int nb);

}  // namespace vornal
