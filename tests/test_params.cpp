// Command line: mode, option pairs and the conversions of their values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "app/params.h"
#include "mesh/fail.h"

namespace {

// Runs the command-line parser in process on made-up argument lists and checks the mode, the
// status, the exact stderr text and the values left in the global g_par. The parse helper puts
// g_par back to the defaults before it calls the parser, so results do not build up from one call
// to the next, and a test must read g_par before it parses again. A refusal arrives as a
// RunFailure exception, which the helper turns into a status beside the captured message. The help
// test closes the loop by feeding the printed option lines back through the same parser.
struct Parsed {
  int status;  // 0 when the parse succeeded
  Mode mode;
  std::string err;
};

// The arguments are taken by value because argv needs writable char pointers; they point into this
// copy and stay valid until the return. When the parser throws, mode keeps its initial
// MODE_REMESH, so it means something only if status is 0.
Parsed parse(std::vector<std::string> args) {
  g_par = k_default_params;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  // As for main, argv ends with a null pointer that the count passed to the parser leaves out.
  argv.push_back(nullptr);
  Parsed p{0, MODE_REMESH, ""};
  testing::internal::CaptureStderr();
  try {
    p.mode = parse_command_line(static_cast<int>(args.size()), argv.data());
  } catch (const RunFailure& f) {
    p.status = f.status;
  }
  // Reading the capture after the catch ends it on success and on refusal alike; googletest allows
  // only one stderr capture at a time, so one left open would break the next parse.
  p.err = testing::internal::GetCapturedStderr();
  return p;
}

// Field-by-field equality (the record has padding, so no memcmp).
bool same_params(const Params& a, const Params& b) {
  // A field added to Params must be added here too, or an option that wrongly changes it would go
  // unnoticed.
  return a.rim == b.rim && a.grad == b.grad && a.far == b.far && a.far_ratio == b.far_ratio &&
         a.collapse == b.collapse && a.dev_rim == b.dev_rim && a.dev_in == b.dev_in &&
         a.area_grow == b.area_grow && a.normal_dot == b.normal_dot &&
         a.flip_passes == b.flip_passes && a.collapse_passes == b.collapse_passes &&
         a.max_passes == b.max_passes && a.stop_frac == b.stop_frac &&
         a.max_faces == b.max_faces && a.radius == b.radius && a.clear == b.clear &&
         a.clear_max == b.clear_max && a.dbord == b.dbord && a.drap_passes == b.drap_passes &&
         a.cg_tol == b.cg_tol && a.cg_max == b.cg_max && a.relax == b.relax &&
         a.side_vote == b.side_vote && a.fair_order == b.fair_order;
}

const char kUsage[] = "usage : pellumatic --remesh|--smooth|--drape entree.bin sortie.bin [options]\n";

TEST(CommandLine, ModesAreExactAndCaseSensitive) {
  EXPECT_EQ(parse({"p", "--remesh", "a", "b"}).mode, MODE_REMESH);
  EXPECT_EQ(parse({"p", "--smooth", "a", "b"}).mode, MODE_SMOOTH);
  EXPECT_EQ(parse({"p", "--drape", "a", "b"}).mode, MODE_DRAPE);
  // Wrong case, missing dashes, a trailing character and an empty string: a prefix match or a
  // case-blind match would let some of these through.
  for (const char* bad : {"--REMESH", "remesh", "--remesh2", ""}) {
    const Parsed p = parse({"p", bad, "a", "b"});
    EXPECT_EQ(p.status, 2) << bad;
    EXPECT_EQ(p.err, kUsage) << bad;
  }
}

TEST(CommandLine, TooFewArgumentsPrintUsage) {
  for (auto args : std::vector<std::vector<std::string>>{
           {"p"}, {"p", "--remesh"}, {"p", "--remesh", "in"}}) {
    const Parsed p = parse(args);
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.err, kUsage);
  }
}

TEST(CommandLine, NoOptionsKeepsDefaults) {
  parse({"p", "--smooth", "a", "b"});
  EXPECT_TRUE(same_params(g_par, k_default_params));
}

TEST(CommandLine, DefaultsAreTheDocumentedValues) {
  const Params& d = k_default_params;
  // The values are spelled out again, so a changed default fails here until this list is changed
  // with it.
  EXPECT_EQ(d.rim, 0.5);
  EXPECT_EQ(d.grad, 0.5);
  EXPECT_EQ(d.far, 6.0);
  EXPECT_EQ(d.far_ratio, 0.35);
  EXPECT_EQ(d.collapse, 0.5);
  EXPECT_EQ(d.dev_rim, 0.05);
  EXPECT_EQ(d.dev_in, 0.3);
  EXPECT_EQ(d.area_grow, 1.001);
  EXPECT_EQ(d.normal_dot, 0.5);
  EXPECT_EQ(d.flip_passes, 5);
  EXPECT_EQ(d.collapse_passes, 3);
  EXPECT_EQ(d.max_passes, 40);
  EXPECT_EQ(d.stop_frac, 0.0005);
  EXPECT_EQ(d.max_faces, 400000);
  EXPECT_EQ(d.radius, 10.0);
  EXPECT_EQ(d.clear, 0.3);
  EXPECT_EQ(d.clear_max, 1.5);
  EXPECT_EQ(d.dbord, 0.5);
  EXPECT_EQ(d.drap_passes, 10);
  EXPECT_EQ(d.cg_tol, 1e-12);
  EXPECT_EQ(d.cg_max, 20000);
  // The opt-in capabilities are off.
  EXPECT_EQ(d.relax, 0);
  EXPECT_EQ(d.side_vote, 0);
  EXPECT_EQ(d.fair_order, 1);
}

// Every option reaches its own field.
TEST(CommandLine, EachOptionSetsItsField) {
  struct Case {
    const char* name;
    // A pointer to member lets one loop both build the expected record and name the field under
    // test.
    double Params::*dfield;
  } doubles[] = {
      {"--rim", &Params::rim},          {"--grad", &Params::grad},
      {"--far", &Params::far},          {"--far-ratio", &Params::far_ratio},
      {"--collapse", &Params::collapse}, {"--dev-rim", &Params::dev_rim},
      {"--dev-in", &Params::dev_in},    {"--area-grow", &Params::area_grow},
      {"--normal-dot", &Params::normal_dot}, {"--stop-frac", &Params::stop_frac},
      {"--radius", &Params::radius},    {"--clear", &Params::clear},
      {"--clear-max", &Params::clear_max}, {"--dbord", &Params::dbord},
      {"--cg-tol", &Params::cg_tol},
  };
  for (const Case& c : doubles) {
    Params expected = k_default_params;
    // Only this field differs from the defaults, so the full comparison also catches an option
    // that writes a second field. 7.25 is exact in binary and is no option's default.
    expected.*(c.dfield) = 7.25;
    parse({"p", "--remesh", "a", "b", c.name, "7.25"});
    EXPECT_TRUE(same_params(g_par, expected)) << c.name;
  }
  struct IntCase {
    const char* name;
    const char* value;
    int64_t expect;
    // The integer fields differ in width, so one pointer-to-member type cannot cover them; each
    // getter widens its field to 64 bits.
    int64_t (*get)(const Params&);
  } ints[] = {
      {"--flip-passes", "7.9", 7, [](const Params& p) -> int64_t { return p.flip_passes; }},
      {"--collapse-passes", "-1.5", -1, [](const Params& p) -> int64_t { return p.collapse_passes; }},
      {"--max-passes", "7.9", 7, [](const Params& p) -> int64_t { return p.max_passes; }},
      {"--drap-passes", "2.9", 2, [](const Params& p) -> int64_t { return p.drap_passes; }},
      {"--max-faces", "1e5", 100000, [](const Params& p) -> int64_t { return p.max_faces; }},
      {"--cg-max", "1e5", 100000, [](const Params& p) -> int64_t { return p.cg_max; }},
      {"--relax", "3.7", 3, [](const Params& p) -> int64_t { return p.relax; }},
      {"--side-vote", "1", 1, [](const Params& p) -> int64_t { return p.side_vote; }},
      {"--fair-order", "2", 2, [](const Params& p) -> int64_t { return p.fair_order; }},
  };
  // Fractions are cut towards zero: 7.9 gives 7 and -1.5 gives -1, where rounding down would give
  // -2. An exponent is accepted, so 1e5 gives 100000.
  for (const IntCase& c : ints) {
    parse({"p", "--remesh", "a", "b", c.name, c.value});
    EXPECT_EQ(c.get(g_par), c.expect) << c.name;
  }
}

TEST(CommandLine, ValuesReadTheirLeadingNumber) {
  // Leading blanks are skipped and text after the number is dropped: "1e-1x" keeps its exponent
  // and reads as 0.1.
  parse({"p", "--remesh", "a", "b", "--grad", " 3", "--rim", "2mm", "--far", "1e-1x"});
  EXPECT_EQ(g_par.grad, 3.0);
  EXPECT_EQ(g_par.rim, 2.0);
  EXPECT_EQ(g_par.far, 0.1);
}

// A value in which no number can be read at all is refused, naming the
// option and the value, instead of silently becoming 0.
TEST(CommandLine, ValueWithoutANumberIsRefused) {
  for (const char* bad : {"abc", "", " ", "mm2", "-", ".", "e5", "x1"}) {
    for (const char* name : {"--radius", "--max-passes", "--cg-max"}) {
      // The valid --grad pair in front shows that the refusal also works past the first pair. The
      // three names cover a double, a 32-bit and a 64-bit field.
      const Parsed p = parse({"p", "--smooth", "a", "b", "--grad", "1", name, bad});
      EXPECT_EQ(p.status, 2) << name << " '" << bad << "'";
      EXPECT_EQ(p.err, std::string("valeur illisible : ") + name + " " + bad + "\n");
    }
  }
  // The name is checked first: an unknown option keeps its own message.
  EXPECT_EQ(parse({"p", "--remesh", "a", "b", "--Rim", "abc"}).err, "option inconnue : --Rim\n");
}

TEST(CommandLine, LastOccurrenceWinsAndOddTrailingArgumentIsIgnored) {
  parse({"p", "--remesh", "a", "b", "--rim", "0.8", "--rim", "1.2"});
  EXPECT_EQ(g_par.rim, 1.2);
  const Parsed p = parse({"p", "--smooth", "a", "b", "--grad"});
  // A last name without a value is no error, and grad stays at its default of 0.5.
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(g_par.grad, 0.5);
}

TEST(CommandLine, UnknownOptionNamesItAsTyped) {
  // "--rim=1" is taken whole as a name, since values come only as the next argument.
  for (const char* bad : {"--Rim", "rim", "--rim=1", "-rim"}) {
    const Parsed p = parse({"p", "--remesh", "a", "b", "--grad", "1", bad, "3"});
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.err, std::string("option inconnue : ") + bad + "\n");
  }
}

// Integer options saturate instead of overflowing the conversion.
TEST(CommandLine, IntegerOptionsSaturate) {
  // Each value goes to a 32-bit and a 64-bit option in one parse. 3e9 saturates the first at
  // 2147483647 but fits the second; 9.3e18 is past both limits; nan becomes 0.
  struct Case {
    const char* value;
    int32_t i32;
    int64_t i64;
  } cases[] = {
      {"1e300", INT32_MAX, INT64_MAX},
      {"-1e300", INT32_MIN, INT64_MIN},
      {"inf", INT32_MAX, INT64_MAX},
      {"-inf", INT32_MIN, INT64_MIN},
      {"nan", 0, 0},
      {"2147483647.9", INT32_MAX, 2147483647},
      {"-2147483648.9", INT32_MIN, -2147483648LL},
      {"3e9", INT32_MAX, 3000000000LL},
      {"9.3e18", INT32_MAX, INT64_MAX},
  };
  for (const Case& c : cases) {
    parse({"p", "--remesh", "a", "b", "--max-passes", c.value, "--cg-max", c.value});
    EXPECT_EQ(g_par.max_passes, c.i32) << c.value;
    EXPECT_EQ(g_par.cg_max, c.i64) << c.value;
  }
}

// --help lists every option with its default: each line, read back as an
// option pair, leaves the parameters at their defaults, and every field is
// reached by one of them.
TEST(CommandLine, HelpListsEveryOptionWithItsDefault) {
  std::vector<std::string> argv_help = {"p", "--help"};
  std::vector<char*> argv;
  for (auto& a : argv_help) argv.push_back(&a[0]);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(answer_help_or_version(2, argv.data()));
  const std::string help = testing::internal::GetCapturedStdout();
  // Searching back from position 0 can match only there, so this tests that the help starts with
  // the usage line.
  EXPECT_EQ(help.rfind(kUsage, 0), 0u);
  std::istringstream lines(help);
  std::string line;
  int options = 0;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name, value;
    if (line.rfind("  --", 0) != 0 || !(words >> name >> value)) continue;
    // Mode lines share the indented layout, but their second word is not a default value.
    if (name == "--remesh" || name == "--smooth" || name == "--drape") continue;
    const Parsed p = parse({"p", "--remesh", "a", "b", name, value});
    EXPECT_EQ(p.status, 0) << line;
    EXPECT_TRUE(same_params(g_par, k_default_params)) << line;
    // No default equals 77, so an option that reaches a field must make the records differ.
    parse({"p", "--remesh", "a", "b", name, "77"});
    EXPECT_FALSE(same_params(g_par, k_default_params)) << line;
    ++options;
  }
  // The 15 floating-point and 9 integer options of the field tests; a new option raises this
  // count.
  EXPECT_EQ(options, 24);
}

TEST(CommandLine, OnlyTheFirstArgumentAsksForHelpOrVersion) {
  std::vector<std::string> args = {"p", "--remesh", "--help", "--version"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(answer_help_or_version(4, argv.data()));
  // With a count of 1 there is no first argument to look at. The single capture spans both calls,
  // so declining must also print nothing.
  EXPECT_FALSE(answer_help_or_version(1, argv.data()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
