// Division of sources into bundles and clans, of receivers into windows, and of bundles among
// processes; the per-process layout report.
#pragma once

#include <string>

#include "acquisition/records.hpp"
#include "config/params.hpp"

namespace vornal {

// Range beg..end of items 1..n owned by `rank` of `nproc`; fromEnd: the last ranks take the
// extra items. Empty ranges have beg > end.
void partitionbegend(int& beg, int& end, int n, int nproc, int rank, bool fromEnd);

int ridx1(int isrc, const entire_param& ep);  // first receiver of source isrc's window
int ridx2(int isrc, const entire_param& ep);  // last receiver

// Builds this process's share (uses mympi0::rank and nsize); bytes: memory allocated.
void init_pr(pr& p, const entire_param& ep, float& bytes);
// The share of bundles bi1..bi2 (none when bi1 > bi2): the bundles with their clans and
// sources, and the gather arrays sized for the widest; bytes: memory allocated. init_pr after
// seeding and partitioning; the library for all bundles of its one process.
void init_bundles(pr& p, const entire_param& ep, int bi1, int bi2, float& bytes);
void init_bund(bund& b, int ib, const entire_param& ep, float& bytes);
void init_clan(clan& c, int ic, int nc, int si1, int si2, const entire_param& ep, float& bytes);
void init_src(src& s, int isrc, const entire_param& ep, float& bytes);
void init_csg(csg& g, const entire_param& ep, int maxnr, float& bytes);
// This process's share of the sources, each a bundle of its own (bund(isrc), isrc = bi1..bi2,
// as in a run of nbundles = ns) with neutral encoders: polarity +1, delay 0, and in frequency
// selection every line emitted by its one clan. Its recorded spectra are read as init_bund
// reads them; its gather arrays are not allocated. bytes: memory allocated.
void init_sources_alone(pr& p, const entire_param& ep, float& bytes);
void kill_pr(pr& p);
void kill_bund(bund& b);
void kill_csg(csg& g);

// The layout report, appended to the per-process log derived from `file` (log/vornal.log ->
// log/vornal<rank>.log); standard output when `file` is empty.
std::string per_rank_log_name(const std::string& file, int rank);
void dump_pr(const pr& p, const std::string& file);

}  // namespace vornal
