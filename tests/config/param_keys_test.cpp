// Lines of the parameter file that look like settings but name no key: found, and the key
// probably meant suggested.
#include "config/param_keys.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vornal
