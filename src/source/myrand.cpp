// The process's uniform generator and its seeding, evenly spread random integers, the index
// sort they rely on, and the quasi-random table of the encoders.
#include "source/myrand.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "core/fatal.hpp"
#include "core/mympi0.hpp"

namespace vornal::myrand {

namespace {

// The 961st to the 1000th primes: one per seed value, so that no two seed values coincide.
constexpr std::array<std::int32_t, 40> prime = {7573, 7577, 7583, 7589, 7591, 7603, 7607, 7621, 7639, 7643,
                                                7649, 7669, 7673, 7681, 7687, 7691, 7699, 7703, 7717, 7723,
                                                7727, 7741, 7753, 7757, 7759, 7789, 7793, 7817, 7823, 7829,
                                                7841, 7853, 7867, 7873, 7877, 7879, 7883, 7901, 7907, 7919};
// random_seed_values takes one prime per seed word, so a larger kSeedSize would index past the end
// of the table.
static_assert(kSeedSize <= static_cast<int>(prime.size()), "the seed may not outgrow the prime table");

// All random draws of the process come from here; main thread only.
std::mt19937 engine;
std::uniform_real_distribution<float> unit(0.0f, 1.0f);

constexpr int NN = 15;      // subarrays with r - l < NN are finished by insertion sort
constexpr int NSTACK = 50;  // pending subarray bounds of indexx_sp

}  // namespace

// Word i is clk - 100019 id + 10007 prime(i), modulo 2^32. With clk = 0 and id = 0 the first word
// is 10007 * 7573 = 75783011; with id = 1 it is 75682992.
std::vector<std::int32_t> random_seed_values(std::int32_t clk, int id) {
  std::vector<std::int32_t> seed(kSeedSize);
  for (int i = 0; i < kSeedSize; ++i) {
    // Unsigned arithmetic wraps around at 32 bits as the seed formula intends.
    const std::uint32_t v = static_cast<std::uint32_t>(clk) - 100019u * static_cast<std::uint32_t>(id) +
                            10007u * static_cast<std::uint32_t>(prime[static_cast<std::size_t>(i)]);
    seed[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(v);
  }
  return seed;
}

// With `given` set, the same id and value reproduce the same stream; otherwise the clock varies it
// from run to run. A missing id counts as 0.
void init_random_seed(std::optional<int> id, std::optional<std::int32_t> given) {
  engine.seed();  // back to the default seed first
  unit.reset();
  const auto ticks = std::chrono::system_clock::now().time_since_epoch().count();
  // The given seed stands where the clock count would: the rank still sets processes apart.
  const auto clk = given ? *given : static_cast<std::int32_t>(static_cast<std::uint32_t>(ticks));  // low 32 bits
  const std::vector<std::int32_t> seed = random_seed_values(clk, id.value_or(0));
  // The seed sequence mixes all words into the engine's much larger state, so a change in a single
  // word alters the whole stream.
  std::seed_seq seq(seed.begin(), seed.end());
  engine.seed(seq);
}

float uniform() { return unit(engine); }

void nrerror(const std::string& msg) { fatal("nrerror: " + msg, "program terminated by nrerror"); }

// Quicksort on the indices alone: arr stays as it is, and index receives 1-based positions in
// ascending order of value. For arr = {0.7, 0.2, 0.5} the result is {2, 3, 1}. An empty input
// returns at once, since r - l is then -1 and nothing is pending.
void indexx_sp(std::span<const float> arr, std::span<int> index) {
  if (arr.size() != index.size())
    fatal("nrerror: an assert_eq failed with this tag: indexx_sp", "program terminated by assert_eq2");
  const int n = static_cast<int>(arr.size());
  // 1-based views: ix(i) is index(i), a_of(i) the value arr(index(i)).
  auto ix = [&](int i) -> int& { return index[static_cast<std::size_t>(i - 1)]; };
  auto a_of = [&](int i) { return arr[static_cast<std::size_t>(ix(i) - 1)]; };
  auto icomp_xchg = [&](int i, int j) {
    if (a_of(i) > a_of(j)) std::swap(ix(i), ix(j));
  };

  for (int i = 1; i <= n; ++i) ix(i) = i;
  std::array<int, NSTACK + 1> istack{};  // istack[1..NSTACK]
  int jstack = 0;
  int l = 1, r = n;
  for (;;) {
    if (r - l < NN) {
      for (int j = l + 1; j <= r; ++j) {
        const int t = ix(j);
        const float a = arr[static_cast<std::size_t>(t - 1)];
        // When no smaller or equal value is found, i ends at l - 1 and t lands at l.
        int i = j - 1;
        for (; i >= l; --i) {
          if (a_of(i) <= a) break;
          ix(i + 1) = ix(i);
        }
        ix(i + 1) = t;
      }
      if (jstack == 0) return;
      // Bounds are stacked in pairs, the upper one on top, so they come off in this order.
      r = istack[static_cast<std::size_t>(jstack)];
      l = istack[static_cast<std::size_t>(jstack - 1)];
      jstack -= 2;
    } else {
      const int k = (l + r) / 2;
      // Median of three: the middle entry goes to l + 1, and the three exchanges order the values
      // at l, l + 1 and r. The median at l + 1 is the pivot; the outer two stop the scans below,
      // which therefore need no bounds test.
      std::swap(ix(k), ix(l + 1));
      icomp_xchg(l, r);
      icomp_xchg(l + 1, r);
      icomp_xchg(l, l + 1);
      int i = l + 1, j = r;
      const int t = ix(l + 1);
      const float a = arr[static_cast<std::size_t>(t - 1)];
      for (;;) {
        do ++i;
        while (a_of(i) < a);
        do --j;
        while (a_of(j) > a);
        if (j < i) break;
        std::swap(ix(i), ix(j));
      }
      // The pivot takes its final place j. Values in l..j-1 are not above it and those in i..r not
      // below it, so the two sides can be sorted independently.
      ix(l + 1) = ix(j);
      ix(j) = t;
      jstack += 2;
      if (jstack > NSTACK) nrerror("indexx: NSTACK too small");
      // The larger side is stacked and the smaller one sorted next, so the number of pending pairs
      // grows only with the logarithm of n.
      if (r - i + 1 >= j - l) {
        istack[static_cast<std::size_t>(jstack)] = r;
        istack[static_cast<std::size_t>(jstack - 1)] = i;
        r = j - 1;
      } else {
        istack[static_cast<std::size_t>(jstack)] = j - 1;
        istack[static_cast<std::size_t>(jstack - 1)] = l;
        l = i;
      }
    }
  }
}

// Whole permutations of 1..m, then the start of one more, so the counts of two values differ by at
// most one. For m = 3, n = 8: f = 2 and r = 2, two permutations fill v[0..5] and two entries of a
// third fill v[6..7]. m must be at least 1 and v must hold n entries.
void rand_unif_spread(std::span<int> v, int m, int n) {
  const int f = n / m, r = n - f * m;
  std::vector<float> draw(static_cast<std::size_t>(m));
  std::vector<int> perm(static_cast<std::size_t>(m));
  auto random_permutation = [&] {
    // The sorting order of m independent draws is a random permutation. The partial block at the
    // end also consumes m draws.
    for (float& d : draw) d = uniform();
    indexx_sp(draw, perm);
  };
  for (int b = 0; b < f; ++b) {
    random_permutation();
    for (int i = 0; i < m; ++i) v[static_cast<std::size_t>(b * m + i)] = perm[static_cast<std::size_t>(i)];
  }
  if (r > 0) {
    random_permutation();
    for (int i = 0; i < r; ++i) v[static_cast<std::size_t>(f * m + i)] = perm[static_cast<std::size_t>(i)];
  }
}

// On Linux this link names the running executable. Where it cannot be read, the bare name is
// returned.
std::string tool_beside_program(const std::string& name) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return name;
  return (self.parent_path() / name).string();
}

namespace {
std::string quasi_table_message(const std::string& path, bool found, std::uintmax_t size) {
  constexpr std::size_t bytes = kQuasiCount * sizeof(float);  // 20012
  std::error_code ec;
  const std::string where = std::filesystem::absolute(path, ec).string();
  const std::string what =
      found ? ", file too short (" + std::to_string(size) + " bytes)" : ", not found or unreadable";
  return "the quasi-random table " + path + " of the encoded bundles: looked for " + (ec ? path : where) + " (" +
         std::to_string(bytes) + " bytes needed" + what +
         "); make it with: " + tool_beside_program("make_quasi_table") + " " + path;
}
}  // namespace

std::string quasi_table_problem(const std::string& path) {
  std::error_code ec;
  // A directory can be opened with fopen on some systems, hence the test for a regular file first.
  const bool regular = std::filesystem::is_regular_file(path, ec);
  const std::uintmax_t size = regular ? std::filesystem::file_size(path, ec) : 0;
  std::FILE* f = regular ? std::fopen(path.c_str(), "rb") : nullptr;
  if (f) std::fclose(f);
  if (!f) return quasi_table_message(path, false, 0);
  if (size < kQuasiCount * sizeof(float)) return quasi_table_message(path, true, size);
  return {};
}

// Fills the values only; the caller sets PTR before the first rand_quasi. Bytes beyond kQuasiCount
// floats are ignored.
void read_quasi_random_numbers(quasi_table& t, const std::string& path) {
  t.rand_qs_v.assign(kQuasiCount, 0.0f);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  const std::size_t got = f ? std::fread(t.rand_qs_v.data(), sizeof(float), kQuasiCount, f) : 0;
  if (f) std::fclose(f);
  if (got != static_cast<std::size_t>(kQuasiCount)) {
    std::error_code ec;
    const std::uintmax_t size = f ? std::filesystem::file_size(path, ec) : 0;
    fatal(" Read error of rand_5003.bin!\n" + quasi_table_message(path, f != nullptr, ec ? 0 : size));
  }
}

// The result lies in 0..kQuasiCount-1 and depends on the seed alone, so all ranks shift equally
// and their walks stay interleaved. Seed 0 gives offset 0.
int quasi_offset(std::int32_t seed) {
  // A 32-bit mix, so that neighbouring seeds start far apart in the table.
  std::uint32_t x = static_cast<std::uint32_t>(seed);
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return static_cast<int>(x % static_cast<std::uint32_t>(kQuasiCount));
}

float rand_quasi(quasi_table& t) {
  const float v = t.rand_qs_v[static_cast<std::size_t>(t.PTR - 1)];
  t.PTR += mympi0::nsize;
  // One subtraction suffices while nsize does not exceed kQuasiCount. With 5003 entries and nsize
  // = 4, PTR = 5002 moves to 5006 and wraps to 3.
  if (t.PTR > kQuasiCount) t.PTR -= kQuasiCount;
  return v;
}

}  // namespace vornal::myrand
