// Random sampling: the process's uniform generator, evenly spread integer draws, index sort,
// and the quasi-random table that the encoders are drawn from.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vornal::myrand {

// Seeds this process's generator from the clock and the rank (id); with `seed` (the key
// seed) from it instead of the clock, so that a run can be repeated.
void init_random_seed(std::optional<int> id = {}, std::optional<std::int32_t> seed = {});
// The seed init_random_seed uses for clock count clk and rank id: kSeedSize 32-bit values
// clk - 100019*id + 10007*prime(i), wrapping around at 32 bits.
inline constexpr int kSeedSize = 8;
std::vector<std::int32_t> random_seed_values(std::int32_t clk, int id);
// Next uniform value in [0, 1) of the process's generator.
float uniform();

// v(1..n) with every value of 1..m occurring n/m or n/m+1 times, evenly and randomly spread.
void rand_unif_spread(std::span<int> v, int m, int n);

// index(1..n) such that arr(index(1)) <= arr(index(2)) <= ... (1-based indices).
void indexx_sp(std::span<const float> arr, std::span<int> index);

// Writes "nrerror: " + msg and stops the run ("program terminated by nrerror").
[[noreturn]] void nrerror(const std::string& msg);

// The quasi-random table "rand_5003.bin" and each process's interleaved walk through it.
struct quasi_table {
  std::vector<float> rand_qs_v;     // 5003 values
  bool rands_read_already = false;
  int PTR = 0;                      // 1-based position of the next value
};
inline constexpr int kQuasiCount = 5003;
// Reads the table from `path` (default "rand_5003.bin" in the working directory).
void read_quasi_random_numbers(quasi_table& t, const std::string& path = "rand_5003.bin");
// Start of the walks for the key seed: process `rank` starts at entry
// 1 + (rank + quasi_offset(seed)) mod 5003 instead of rank + 1.
int quasi_offset(std::int32_t seed);
// What is wrong with the table file at `path` (missing, unreadable, too short), in one line
// that names the file and the tool that makes it; empty when it can be read.
std::string quasi_table_problem(const std::string& path);
// The full path of the program `name` in the directory of the running program (the tools
// are built beside vornal).
std::string tool_beside_program(const std::string& name);
// Next value: rand_qs_v(PTR), then PTR += nsize (wrapping past 5003).
float rand_quasi(quasi_table& t);

}  // namespace vornal::myrand
