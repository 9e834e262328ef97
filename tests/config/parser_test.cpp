// Parameter-file and command-line lookups: matching, conversion and failure rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "config/free_format.hpp"
#include "config/myparser.hpp"
#include "core/fatal.hpp"
#include "support/test_support.hpp"

namespace vornal {
namespace {

using myparser::args_t;
using testing::TempDir;
using testing::write_text;

// Tests how settings are looked up in the parameter file and among the command-line arguments, and
// which inputs stop with a Fatal. The file tests write a small text to a temporary directory, look
// up a key and compare the result. For the large table of cases, lookup turns each outcome,
// whether a value, the default or a bad value, into text, so that one table covers every type. The
// command-line tests pass argument lists directly. Apart from single lookups, there are checks for
// missing required keys and for arguments that are not accepted at all.
std::string lines(int n, const std::string& text) {
  std::string s;
  for (int i = 0; i < n; ++i) s += text + "\n";
  return s;
}

// Nine significant digits are enough to tell any two floats apart, so equal text means equal
// values. Expected values go through the same function, which avoids spelling out the rounding of
// 0.0005f.
std::string fmt_real(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
  return buf;
}

// One lookup of `key` as type `type` ('i' int32, 'b' int8, 'r' real, 'l' logical, 's' string)
// with a default that no case produces by accident; the result rendered as text.
constexpr const char* kDefault = "<default>";
// Stands for a lookup that stopped with a Fatal.
constexpr const char* kBad = "<bad>";

std::string lookup(const std::string& parfile, const std::string& key, char type) {
  try {
    switch (type) {
      case 'i': {
        std::int32_t v = 0;
        myparser::readparfileinteger(parfile, key, v, 123456);
        return v == 123456 ? kDefault : std::to_string(v);
      }
      case 'b': {
        std::int8_t v = 0;
        myparser::readparfileinteger1(parfile, key, v, std::int8_t{-77});
        // to_string takes the int8 as an int, so the text is a number and not a character.
        return v == -77 ? kDefault : std::to_string(v);
      }
      case 'r': {
        float v = 0;
        myparser::readparfilereal(parfile, key, v, -77.25f);
        // -77.25 is exact in binary, so the comparison with == is reliable.
        return v == -77.25f ? kDefault : fmt_real(v);
      }
      case 'l': {
        // Two lookups with opposite defaults tell "not found" from a value.
        bool a = true, b = false;
        myparser::readparfilelogical(parfile, key, a, true);
        myparser::readparfilelogical(parfile, key, b, false);
        // If the key is absent, a stays true and b false, and they differ. If it is present, both
        // receive the same value.
        return a != b ? kDefault : (a ? "T" : "F");
      }
      case 's': {
        std::string v;
        myparser::readparfilestring(parfile, key, v, "dflt");
        // The brackets make leading blanks and an empty string visible in the comparison.
        return v == "dflt" ? kDefault : "[" + v + "]";
      }
    }
  } catch (const Fatal& e) {
    // Any Fatal has to name both key and file; otherwise the case fails here even if a bad value
    // was expected. EXPECT is used because ASSERT cannot return from a function with a result.
    EXPECT_NE(std::string(e.message()).find("bad value for key " + key + " in parameter file " + parfile),
              std::string::npos)
        << e.message();
    return kBad;
  }
  // Reached only for a type letter without a case above.
  return "?";
}

// One row of the table: the full text of the file, the key and type to look up, and the outcome as
// lookup renders it.
struct ParCase {
  const char* what;
  std::string file;
  const char* key;
  char type;
  std::string expect;
};

TEST(ParameterFile, LookupRules) {
  const std::string a100(100, 'a');
  // A line matches when it begins with the key; the next character is skipped as the separator,
  // whatever it is, and the rest is the value. So CGreset finds CGresetBlock=4 with B as separator
  // and the bad value lock=4. The limits are met from both sides: 3 characters of nt= and 196
  // blanks put the 7 in column 200, and one blank more puts it in column 201, where it is cut off.
  const ParCase cases[] = {
      {"key on line 250 is read", lines(249, "! comment") + "nx=400\n", "nx", 'i', "400"},
      {"key on line 251 is never found", lines(250, "! comment") + "nx=400\n", "nx", 'i', kDefault},
      {"first line that holds the key wins", "nx=400\nnx=500\n", "nx", 'i', "400"},
      {"a longer key above stops with a bad value", "CGresetBlock=4\nCGreset=3\n", "CGreset", 'b', kBad},
      {"the longer key found below its prefix", "CGreset=3\nCGresetBlock=4\n", "CGresetBlock", 'b', "4"},
      {"leading blank: not found", " nx=400\n", "nx", 'i', kDefault},
      {"keys are case-sensitive", "Nx=400\n", "nx", 'i', kDefault},
      {"separator ':'", "nx:400\n", "nx", 'i', "400"},
      {"separator ' '", "nx 400\n", "nx", 'i', "400"},
      {"blanks round '=': bad value", "nx = 400\n", "nx", 'i', kBad},
      {"remark after a number ignored", "nt=3000 ! samples\n", "nt", 'i', "3000"},
      {"comma ends a number", "nt=3000,17\n", "nt", 'i', "3000"},
      {"slash ends a number", "nt=3000/17\n", "nt", 'i', "3000"},
      {"blanks before a number skipped", "nt=   3000\n", "nt", 'i', "3000"},
      {"leading plus", "nt=+12\n", "nt", 'i', "12"},
      {"negative", "nt=-12\n", "nt", 'i', "-12"},
      {"empty value", "nt=\n", "nt", 'i', kBad},
      {"key alone on its line", "nt\n", "nt", 'i', kBad},
      {"letters", "nx=abc\n", "nx", 'i', kBad},
      {"a real is no integer", "nt=5.0\n", "nt", 'i', kBad},
      {"int32 overflow", "nt=2147483648\n", "nt", 'i', kBad},
      {"int32 lowest", "nt=-2147483648\n", "nt", 'i', "-2147483648"},
      {"number at column 200 read", "nt=" + std::string(196, ' ') + "7\n", "nt", 'i', "7"},
      {"column 201 cut off", "nt=" + std::string(197, ' ') + "7\n", "nt", 'i', kBad},
      {"int8 upper end", "TOW=127\n", "TOW", 'b', "127"},
      {"int8 lower end", "TOW=-128\n", "TOW", 'b', "-128"},
      {"int8 out of range", "TOW=128\n", "TOW", 'b', kBad},
      {"real fixed", "dt=0.0005\n", "dt", 'r', fmt_real(0.0005f)},
      {"real exponent e", "dt=5e-4\n", "dt", 'r', fmt_real(0.0005f)},
      {"real exponent D", "dt=5D-4\n", "dt", 'r', fmt_real(0.0005f)},
      {"real exponent d after point", "dt=5.d-4\n", "dt", 'r', fmt_real(0.0005f)},
      {"real exponent E+", "vmax=+4.5E+3\n", "vmax", 'r', "4500"},
      {"real integer notation", "dx=10\n", "dx", 'r', "10"},
      {"real leading point", "dx=.5\n", "dx", 'r', "0.5"},
      {"real trailing remark", "f0=12.5 Hz\n", "f0", 'r', "12.5"},
      {"real trailing letters", "f0=12.5Hz\n", "f0", 'r', kBad},
      {"real exponent without digits", "f0=1e\n", "f0", 'r', kBad},
      {"real overflow", "f0=1e39\n", "f0", 'r', kBad},
      {"real point alone", "f0=.\n", "f0", 'r', kBad},
      {"logical T", "XFAST=T\n", "XFAST", 'l', "T"},
      {"logical .TRUE.", "XFAST=.TRUE.\n", "XFAST", 'l', "T"},
      {"logical lower case", "XFAST=.false.\n", "XFAST", 'l', "F"},
      {"logical word", "XFAST=true\n", "XFAST", 'l', "T"},
      {"logical other letter", "XFAST=yes\n", "XFAST", 'l', kBad},
      {"logical empty", "XFAST=\n", "XFAST", 'l', kBad},
      {"string keeps the remark", "vel_ini_file=model/v0.bin  starting model\n", "vel_ini_file", 's',
       "[model/v0.bin  starting model]"},
      {"string keeps leading blanks", "csgin_file=  data/csg\n", "csgin_file", 's', "[  data/csg]"},
      {"string trailing blanks removed", "csgin_file=data/csg   \n", "csgin_file", 's', "[data/csg]"},
      {"string cut after 100 characters", "csgin_file=" + a100 + "bbb\n", "csgin_file", 's', "[" + a100 + "]"},
      {"empty string", "csgin_file=\n", "csgin_file", 's', "[]"},
      {"last line without newline", "a=1\nnx=9", "nx", 'i', "9"},
      {"CR LF line ends: number", "a=1\r\nnx=9\r\n", "nx", 'i', "9"},
      {"CR LF line ends: string", "csgin_file=data/csg\r\n", "csgin_file", 's', "[data/csg]"},
  };
  TempDir dir;
  const std::string par = dir.file("run.par");
  for (const ParCase& c : cases) {
    // Each case overwrites the same file, so every lookup has to read it afresh.
    write_text(par, c.file);
    EXPECT_EQ(lookup(par, c.key, c.type), c.expect) << c.what;
  }
}

TEST(ParameterFile, BadValueMessageNamesKeyValueAndFile) {
  TempDir dir;
  const std::string par = dir.file("run.par");
  write_text(par, "nx = 400\n");
  std::int32_t nx = 0;
  try {
    myparser::readparfileinteger(par, "nx", nx);
    FAIL() << "no stop";
  } catch (const Fatal& e) {
    // The first blank after nx counts as the separator, which leaves "= 400" as the value quoted
    // in the message.
    EXPECT_EQ(e.message(), "bad value for key nx in parameter file " + par + ": = 400");
  }
}

TEST(ParameterFile, MissingKeyWithoutDefaultLeavesValue) {
  TempDir dir;
  const std::string par = dir.file("run.par");
  write_text(par, "nz=3\n");
  // Called without a default, a lookup that finds nothing leaves the variable alone, so callers
  // must set it beforehand. The same is checked for strings below.
  std::int32_t nx = 42;
  myparser::readparfileinteger(par, "nx", nx);
  EXPECT_EQ(nx, 42);
  std::string name = "keep";
  myparser::readparfilestring(par, "vel_file", name);
  EXPECT_EQ(name, "keep");
}

TEST(ParameterFile, MissingOrUnreadableFileStopsNamingIt) {
  TempDir dir;
  std::int32_t v = 0;
  const std::string missing = dir.file("none.par");
  try {
    // A default is given here, yet it covers only a missing key and not a missing file.
    myparser::readparfileinteger(missing, "nx", v, 1);
    FAIL() << "no stop";
  } catch (const Fatal& e) {
    EXPECT_EQ(e.message(), "cannot open parameter file " + missing);
  }
  // The argument par= gives an empty name; the message says so rather than naming nothing.
  try {
    myparser::readparfileinteger("", "nx", v, 1);
    FAIL() << "no stop";
  } catch (const Fatal& e) {
    EXPECT_EQ(e.message(), "cannot open parameter file (the name is empty)");
  }
  // A directory opens but cannot be read.
  try {
    myparser::readparfileinteger(dir.path().string(), "nx", v, 1);
    FAIL() << "no stop";
  } catch (const Fatal& e) {
    EXPECT_NE(e.message().find(dir.path().string()), std::string::npos) << e.message();
  }
}

TEST(ParameterFile, IterationCounts) {
  TempDir dir;
  const std::string par = dir.file("run.par");
  // Neither -1 is a default, so the 20 and 0 expected next must have been written by read_parfile.
  std::int32_t maxIter = -1, extIter = -1;
  write_text(par, "nx=3\n");
  myparser::read_parfile(par, maxIter, extIter);
  EXPECT_EQ(maxIter, 20);
  EXPECT_EQ(extIter, 0);
  // The keys stand in the opposite order to the arguments, as their place in the file does not
  // matter.
  write_text(par, "extIter=3\nmaxIter=8\n");
  myparser::read_parfile(par, maxIter, extIter);
  EXPECT_EQ(maxIter, 8);
  EXPECT_EQ(extIter, 3);
}

TEST(CommandLine, LookupRules) {
  struct Case {
    const char* what;
    args_t args;
    std::string expect;  // FWI as looked up with default 1
  };
  // Arguments follow the same matching as lines of the file: FWIX=1 begins with FWI, X is taken as
  // the separator, and =1 is a bad value. In the last case 4 characters of FWI= and 196 blanks put
  // the 5 in column 201, past the cut.
  const Case cases[] = {
      {"argument overrides", {"par=run1.par", "FWI=0", "nbundles=16"}, "0"},
      {"no arguments: default", {}, "1"},
      {"key absent: default", {"par=run1.par"}, "1"},
      {"first argument wins", {"FWI=0", "FWI=2"}, "0"},
      {"any separator", {"FWI:3"}, "3"},
      {"remark ignored", {"FWI=2 extra"}, "2"},
      {"longer key holds the prefix", {"FWIX=1"}, kBad},
      {"empty value", {"FWI="}, kBad},
      {"case-sensitive", {"fwi=0"}, "1"},
      {"argument cut at 200", {"FWI=" + std::string(196, ' ') + "5"}, kBad},
  };
  for (const Case& c : cases) {
    // Set anew for each case, so that no result carries over to the next.
    std::int8_t fwi = 1;
    std::string got;
    try {
      // The variable serves as its own default, so an absent key keeps the value it already had.
      myparser::readcmdinteger1(c.args, "FWI", fwi, fwi);
      got = std::to_string(fwi);
    } catch (const Fatal& e) {
      EXPECT_NE(e.message().find("bad value for key FWI on the command line"), std::string::npos) << e.message();
      got = kBad;
    }
    EXPECT_EQ(got, c.expect) << c.what;
  }

  std::string par;
  myparser::readcmdstring({}, "par", par, "parfile");
  EXPECT_EQ(par, "parfile");
  // The blank inside the file name is kept and only those at the end are removed.
  myparser::readcmdstring({"FWI=0", "par=run 1.par  "}, "par", par, "parfile");
  EXPECT_EQ(par, "run 1.par");
  std::int32_t nb = 4;
  myparser::readcmdinteger({"nbundles=16"}, "nbundles", nb, nb);
  EXPECT_EQ(nb, 16);
}

// A line longer than any parameter line stops the lookup at once, naming the file and the
// line: /dev/zero or a binary file would otherwise be read into memory without end. A line of
// exactly the bound is still a line.
TEST(ParameterFile, OverlongLineStops) {
  TempDir dir;
  const std::string par = dir.file("run.par");
  struct Case {
    std::string text;
    std::string message;  // empty: accepted
  };
  // Exactly as long as a line may be; one more x makes it too long.
  const std::string bound(free_format::kMaxLineLength, 'x');
  const Case cases[] = {
      {"nx=1" + std::string(free_format::kMaxLineLength - 4, ' ') + "\n", ""},
      {"nx=1\n" + bound + "\nnz=2\n", ""},
      {"nz=2\n" + bound + "x\nnx=1\n", "parameter file " + par + ", line 2: longer than 65536 characters"},
      {std::string(3 * free_format::kMaxLineLength, 'y'), "parameter file " + par + ", line 1: longer than"},
  };
  for (const Case& c : cases) {
    write_text(par, c.text);
    std::int32_t nx = 0;
    try {
      myparser::readparfileinteger(par, "nx", nx, 7);
      EXPECT_EQ(c.message, "") << "accepted";
      // The default is 7, so 1 shows that the key was really found.
      EXPECT_EQ(nx, 1);
    } catch (const Fatal& e) {
      EXPECT_EQ(e.message().substr(0, c.message.size()), c.message);
      // With an empty expected message the prefix comparison above passes for any text, so this
      // line is what catches an unexpected stop.
      EXPECT_NE(c.message, "") << e.message();
    }
  }
  // The device that never ends.
  std::int32_t v = 0;
  // There is no line break and no end of file here, so the test can finish only if reading stops
  // at the bound.
  const Fatal e = testing::fatal_of([&] { myparser::readparfileinteger("/dev/zero", "nx", v, 1); });
  EXPECT_EQ(e.message(), "parameter file /dev/zero, line 1: longer than 65536 characters; it is not a parameter file");
}

// Keys without a default: the first missing one stops; ds and dg only matter for more than
// one source or receiver; a value written explicitly, even 0, counts as given.
TEST(ParameterFile, RequiredKeys) {
  TempDir dir;
  const std::string par = dir.file("run.par");
  const std::string all = "nx=60\nnz=40\ndx=10\nnt=400\ndt=0.001\nf0=12\nns=6\nds=10\nng=56\ndg=1\n";
  // Gives the complete parameter text with the line of one key left out.
  auto without = [&](const std::string& key) {
    std::string t;
    std::size_t b = 0;
    while (b < all.size()) {
      // The text ends with a line break, so this search succeeds for each line.
      const std::size_t e = all.find('\n', b);
      const std::string line = all.substr(b, e - b + 1);
      // rfind with start 0 tests only the beginning of the line, and the equals sign keeps a
      // longer key with the same beginning.
      if (line.rfind(key + "=", 0) != 0) t += line;
      b = e + 1;
    }
    return t;
  };
  struct Case {
    std::string text;
    int ns, ng;
    std::string missing;  // empty: accepted
  };
  // The counts of sources and receivers come from the arguments and not from the text: without ds
  // the file still says ns=6, yet it is accepted when 1 is passed. The empty text lacks every key
  // and reports nx, the first one checked.
  const Case cases[] = {
      {all, 6, 56, ""},
      {"ds=0\n" + without("ds"), 6, 56, ""},
      {without("nx"), 6, 56, "nx"},
      {without("dt"), 6, 56, "dt"},
      {without("f0"), 6, 56, "f0"},
      {without("ds"), 6, 56, "ds"},
      {without("ds"), 1, 56, ""},
      {without("dg"), 6, 56, "dg"},
      {without("dg"), 6, 1, ""},
      {without("ng"), 6, 56, "ng"},
      {"", 0, 0, "nx"},
  };
  for (const Case& c : cases) {
    write_text(par, c.text);
    try {
      myparser::check_required_keys(par, c.ns, c.ng);
      EXPECT_EQ(c.missing, "") << "accepted";
    } catch (const Fatal& e) {
      // For a case that should be accepted, the name in the expected text is empty, so a stop
      // fails here as well.
      EXPECT_EQ(e.message(), "missing key " + c.missing + " in parameter file " + par);
    }
  }
}

// The command line takes par= and the override keys as key=value, and the flags; anything
// else (a key of the parameter file, a misspelt key, a bare file name) stops, naming it and
// the keys it may override, alike on every process.
TEST(CommandLine, ArgumentsOutsideTheTableStop) {
  struct Case {
    args_t args;
    std::string bad;  // the argument named; empty: accepted
  };
  // This check is stricter than a lookup: the whole name before the equals sign must be known, in
  // the right case. An empty par= passes here; opening the empty file name is what fails later.
  // The keys of the fit are accepted only together with --fit.
  const Case cases[] = {
      {{}, ""},
      {{"par=run.par", "FWI=0", "TOW=1", "FREESURF=2", "PRECND=0", "nbundles=4", "freq_encod_file=f.bin"}, ""},
      {{"par=", "--check"}, ""},
      {{"--fit", "par=a.par"}, ""},
      {{"--fit", "fit_model=m.bin", "fit_sources=1,3-4"}, ""},
      {{"par=a.par", "fit_sources=2"}, "fit_sources=2"},  // a key of the fit without --fit
      {{"par=run.par", "maxIter=1"}, "maxIter=1"},
      {{"fwi=0"}, "fwi=0"},
      {{"FWIX=1"}, "FWIX=1"},
      {{"nbundles16"}, "nbundles16"},
      {{"run.par"}, "run.par"},
      {{"FWI"}, "FWI"},
      {{"--verbose"}, "--verbose"},
  };
  for (const Case& c : cases) {
    try {
      myparser::check_command_line(c.args);
      EXPECT_EQ(c.bad, "") << "accepted";
    } catch (const Fatal& e) {
      // Position 0 means that the message begins with this text and names the offending argument
      // first.
      EXPECT_EQ(e.message().rfind("command-line argument " + c.bad + " is not par=FILE", 0), 0u) << e.message();
      EXPECT_NE(e.message().find("(FREESURF, FWI, TOW, PRECND, nbundles, freq_encod_file"), std::string::npos);
      EXPECT_TRUE(e.collective());
    }
  }
  // A key=value argument is sent to the parameter file.
  const Fatal e = testing::fatal_of([] { myparser::check_command_line({"maxIter=1"}); });
  EXPECT_NE(e.message().find("; set maxIter in the parameter file"), std::string::npos) << e.message();
  // The flag is found behind another argument too, and the bare word help counts as well.
  EXPECT_TRUE(myparser::wants_help({"par=x", "-h"}));
  EXPECT_TRUE(myparser::wants_help({"help"}));
  EXPECT_FALSE(myparser::wants_help({"--check", "--fit"}));
}

}  // namespace
}  // namespace vornal
