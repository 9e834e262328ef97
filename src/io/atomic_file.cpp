// Result files that are never torn: the data go to a temporary file beside the final one,
// which takes the final name only once completely written, flushed and closed.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/fatal.hpp"
#include "io/myio.hpp"

namespace vornal::myio {

std::string temporary_name(const std::string& fname) {
  // In the same directory (so that the rename cannot cross file systems) and unique to the
  // process: the final names of different processes differ, so one process's name suffices.
  return fname + ".tmp" + std::to_string(::getpid());
}

void write_file_atomically(const std::string& fname, const void* data, std::size_t bytes,
                           const std::string& open_failure) {
  // A directory of that name would only refuse the rename after all the writing.
  std::error_code ec;
  if (std::filesystem::is_directory(fname, ec)) fatal(open_failure + ": is a directory");
  const std::string tmp = temporary_name(fname);
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) fatal(open_failure + ": " + std::strerror(errno));
  errno = 0;
  bool ok = bytes == 0 || std::fwrite(data, 1, bytes, f) == bytes;
  ok = std::fflush(f) == 0 && ok;
  int err = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && std::rename(tmp.c_str(), fname.c_str()) != 0) {
    std::remove(tmp.c_str());
    fatal("cannot rename " + tmp + " to " + fname + ": " + std::strerror(errno) +
          "; the earlier file of that name is unchanged");
  }
  if (!ok) {
    std::remove(tmp.c_str());
    fatal("write error on file " + fname + ": " + std::to_string(bytes) + " bytes to write" +
          (err != 0 ? std::string(" (") + std::strerror(err) + ")" : std::string()) +
          "; the earlier file of that name is unchanged");
  }
}

}  // namespace vornal::myio
