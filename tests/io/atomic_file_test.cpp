// Result files are never torn: a failed write leaves the earlier file of the name as it was,
// no temporary file behind, and a stop naming the file. A file-size limit (RLIMIT_FSIZE)
// makes the writes fail the way a full disk does, without needing one.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/fatal.hpp"
#include "io/myio.hpp"
#include "support/test_support.hpp"

namespace vornal {
namespace {

using testing::fatal_of;
using testing::read_floats;
using testing::TempDir;
using testing::write_floats;

// Runs f with files limited to `bytes` bytes (writes beyond fail with EFBIG, SIGXFSZ ignored).
void with_file_limit(rlim_t bytes, const std::function<void()>& f) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit lim = saved;
  lim.rlim_cur = bytes;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  f();
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
}

bool temporary_left(const TempDir& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().find(".tmp") != std::string::npos) return true;
  return false;
}

// Every writer of results: models and gradients, gathers and the wavelet. Each is given a
// file that does not fit under the limit and must keep the earlier file of its name.
TEST(AtomicWrite, FailedWriteKeepsTheEarlierFileAndNamesIt) {
  Array2 big(1, 64, 1, 64);  // 16 KiB
  big.fill(3.0f);
  const std::vector<float> rec(4096, 5.0f);
  struct Case {
    std::string name;
    std::function<void(const std::string&)> write;
  };
  const Case cases[] = {
      {"model.dat", [&](const std::string& f) { myio::io_model(big, f, true, false); }},
      {"model_z.dat", [&](const std::string& f) { myio::io_model(big, f, false, false); }},
      {"gather.bin", [&](const std::string& f) { myio::write_record(f, rec.data(), rec.size()); }},
      {"subsampled.bin", [&](const std::string& f) { myio::write_gather_subsampled(f, big, 64, 64, 1); }},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string f = dir.file(c.name);
    write_floats(f, {1, 2, 3});
    with_file_limit(8192, [&] {
      const Fatal e = fatal_of([&] { c.write(f); });
      EXPECT_NE(e.message().find("write error on file " + f), std::string::npos) << e.message();
      EXPECT_NE(e.message().find("unchanged"), std::string::npos) << e.message();
    });
    EXPECT_EQ(read_floats(f), (std::vector<float>{1, 2, 3}));
    EXPECT_FALSE(temporary_left(dir));
  }
  // Without the limit the same writes replace the files whole.
  myio::io_model(big, dir.file("model.dat"), true, false);
  EXPECT_EQ(std::filesystem::file_size(dir.file("model.dat")), 64u * 64u * 4u);
  EXPECT_FALSE(temporary_left(dir));
}

TEST(AtomicWrite, HistoryWriteErrorNamesTheFile) {
  TempDir dir;
  const std::string f = dir.file("err.dat");
  write_floats(f, std::vector<float>(2048, 1.0f));  // 8 KiB: the next value lies past the limit
  with_file_limit(8192, [&] {
    const Fatal e = fatal_of([&] { myio::append_history(f, 2.0f); });
    EXPECT_NE(e.message().find("write error on history file " + f), std::string::npos) << e.message();
  });
  EXPECT_EQ(std::filesystem::file_size(f), 8192u);
}

}  // namespace
}  // namespace vornal
