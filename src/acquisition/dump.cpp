// The layout report: each process appends its bundles, clans, sources and receiver ranges to
// a log of its own.
#include <string>

#include "acquisition/layout.hpp"
#include "config/mystring_mod.hpp"
#include "config/records_io.hpp"
#include "core/mympi0.hpp"

namespace vornal {

namespace {

constexpr int kWidth = 5;  // columns per integer of a value line

template <std::size_t N>
void ints(const std::string& file, const int (&v)[N]) {
  write_int_line(file, v, static_cast<int>(N), kWidth);
}

void dump_sr(const src& s, int isrc, const std::string& file) {
  write_tex_char(file, "/SRC_id, ri1, ri2 // shape(csgobs):");
  ints(file, {isrc, s.ri1, s.ri2});
  ints(file, {s.csgobs.nx(), s.csgobs.nz()});
}

void dump_cl(const clan& c, int ib, int ic, const std::string& file) {
  write_tex_char(file, "/bund_id, CLAN_id, [si1, si2], [ri1, ri2], [rj1, rj2]:");
  ints(file, {ib, ic, c.si1, c.si2, c.ri1, c.ri2, c.rj1, c.rj2});
  for (int isrc = c.si1; isrc <= c.si2; ++isrc) dump_sr(c.src(isrc), isrc, file);
}

void dump_bu(const bund& b, int ib, const std::string& file) {
  write_tex_char(file, "/BUND_id, nc, [si1, si2]:");
  ints(file, {ib, b.nc, b.si1, b.si2});
  write_tex_char(file, "...[ri1, ri2], [rj1, rj2]:");
  ints(file, {b.ri1, b.ri2, b.rj1, b.rj2});
  for (int ic = 1; ic <= b.nc; ++ic) dump_cl(b.clan(ic), ib, ic, file);
}

}  // namespace

std::string per_rank_log_name(const std::string& file, int rank) {
  const std::string name = mystring_mod::trim_right(file);
  if (name.empty()) return {};
  const std::string r = mystring_mod::decimal_text(rank);
  const std::size_t p = name.rfind('.');
  // A short extension (up to 3 characters) keeps its place after the rank.
  if (p != std::string::npos && name.size() - p - 1 <= 3) return name.substr(0, p) + r + name.substr(p);
  return name + r;
}

void dump_pr(const pr& p, const std::string& file) {
  const std::string fname = per_rank_log_name(file, mympi0::rank);
  write_tex_char(fname, "/rank,  bi1, bi2 (on this PROC):");
  ints(fname, {mympi0::rank, p.bi1, p.bi2});
  if (p.bi1 > p.bi2) return;
  const csg& g = p.csg;
  write_tex_char(fname, "/shapes of csg%c, o, e:");
  ints(fname, {g.c.nx(), g.c.nz(), g.o.nx(), g.o.nz(), g.e.nx(), g.e.nz()});
  for (int ib = p.bi1; ib <= p.bi2; ++ib) dump_bu(p.bund(ib), ib, fname);
}

}  // namespace vornal
