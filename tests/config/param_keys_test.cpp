// Lines of the parameter file that look like settings but name no key: found, and the key
// probably meant suggested; and the key table complete.
#include "config/param_keys.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "support/test_support.hpp"

namespace vornal {
namespace {

using testing::TempDir;
using testing::write_text;

TEST(ParamKeys, SuggestsByCaseThenByEditDistance) {
  const std::pair<const char*, const char*> cases[] = {
      {"maxiter", "maxIter"},
      {"NX", "nx"},
      {"vmx_", "vmx"},
      {"vel_ini_fle", "vel_ini_file"},
      {"nbundle", "nbundles"},
      {"Extiter", "extIter"},
      {"csgin_files", "csgin_file"},
      {"optimiser", "optimizer"},
      {"encode_evry", "encode_every"},
      {"lbfgs_mem", ""},
      {"velocity", ""},
      {"qq", ""},
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(param_keys::suggest(word), want) << word;
}

// Only column-1 words of letters, digits and underscores followed by '=' count, and only on
// the 250 lines the readers examine; keys, remarks and blank lines pass silently.
TEST(ParamKeys, WarnsForWordsThatAreNoKey) {
  TempDir dir;
  const std::string f = dir.file("run.par");
  std::string text =
      "maxiter=10\n"
      "nx=60\n"
      "! remark = not a setting\n"
      " nz=3\n"
      "\n"
      "1abc=3\n"
      "vmx_=3000\n"
      "label: x=1\n"
      "zzzzzz=1\n";
  for (int i = 10; i <= 250; ++i) text += "nt=400\n";
  text += "velocity=1500\n";  // line 251: never read, a remark like any other
  write_text(f, text);
  const std::vector<std::string> want = {
      "parameter file " + f + ", line 1: maxiter is not a key (did you mean maxIter?)",
      "parameter file " + f + ", line 7: vmx_ is not a key (did you mean vmx?)",
      "parameter file " + f + ", line 9: zzzzzz is not a key",
  };
  EXPECT_EQ(param_keys::unknown_key_lines(f), want);
  EXPECT_TRUE(param_keys::unknown_key_lines(dir.file("missing.par")).empty());
}

// Catches a key read by the program but missing from the table, which would then warn about
// every correct parameter file that uses it.
TEST(ParamKeys, TableHoldsEveryKeyTheReadersLookUp) {
  const std::regex lookup(R"(readparfile\w*\(\s*\w+,\s*"(\w+)\")");
  const auto keys = param_keys::known_keys();
  int found = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(std::string(VORNAL_SOURCE_DIR) + "/src")) {
    if (e.path().extension() != ".cpp") continue;
    std::ifstream in(e.path());
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string src = ss.str();
    for (std::sregex_iterator m(src.begin(), src.end(), lookup), end; m != end; ++m) {
      ++found;
      const std::string key = (*m)[1];
      EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key << " in " << e.path();
    }
  }
  EXPECT_GT(found, 40);  // the scan does see the readers
}

}  // namespace
}  // namespace vornal
