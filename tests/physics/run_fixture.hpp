// A complete run set up from a parameter file in a scratch directory, as the program does it
// at start-up (without MPI), for tests that exercise the physics end to end.
#pragma once

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/run_state.hpp"
#include "support/test_support.hpp"

namespace vornal::testing {

class RunFixture {
 public:
  // keys: parameter-file lines key -> value; the models are written as vel.bin (starting) and
  // true.bin with XFAST=T before the run is set up.
  RunFixture(const std::map<std::string, std::string>& keys, const std::vector<float>& vel,
             const std::vector<float>& vtrue = {}, const std::vector<std::string>& extra_args = {})
      : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
    std::filesystem::create_directory("log");
    std::string par;
    for (const auto& [k, v] : keys) par += k + "=" + v + "\n";
    // An inversion needs recorded gathers; without any given, zero data make the misfit the
    // energy of the simulated gathers. nt*ng values per source cover every layout (2*nw < nt).
    const auto fwi = keys.find("FWI");
    if (!keys.count("csgin_file") && (fwi == keys.end() || fwi->second != "0")) {
      const std::string dir = "zero" + std::to_string(static_cast<int>(std::stof(keys.at("f0"))));
      std::filesystem::create_directory(dir);
      const std::vector<float> zeros(std::stoul(keys.at("nt")) * std::stoul(keys.at("ng")), 0.0f);
      for (int i = 1; i <= std::stoi(keys.at("ns")); ++i)
        write_floats(dir + "/csg" + std::to_string(i) + ".bin", zeros);
      par += "csgin_file=zero/csg\n";
    }
    par += "XFAST=T\nvel_ini_file=vel.bin\n";
    if (!vtrue.empty()) {
      par += "vel_tru_file=true.bin\n";
      write_floats("true.bin", vtrue);
    }
    write_text("run.par", par);
    write_floats("vel.bin", vel);
    // The quasi-random table of the encoders: frac(n g) for the golden ratio g.
    std::vector<float> table(5003);
    for (int n = 1; n <= 5003; ++n) table[n - 1] = static_cast<float>(std::fmod(n * 0.6180339887498949, 1.0));
    write_floats("rand_5003.bin", table);
    std::vector<std::string> args{"par=run.par"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    rs = std::make_unique<run_state>();
    init_run(*rs, args);
  }
  ~RunFixture() {
    rs.reset();
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
  }
  std::string file(const std::string& name) const { return dir_.file(name); }

  std::unique_ptr<run_state> rs;

 private:
  TempDir dir_;
  std::filesystem::path old_;
};

}  // namespace vornal::testing
