/*
 * Checks command line parsing: the accepted forms, the error and usage texts, and the built-in
 * help and version requests. Flags are defined first and give back pointers, Parse or Set then
 * changes the values behind them, and the tests read the result there. FlagsTest offers a set of
 * eight flags that writes to a string, while tests with other needs build their own set. Under
 * kContinueOnError a failure is returned, but kExitOnError ends the process, so that mode is run
 * in death tests.
 */
#include "lib/base/flags.h"

#include "lib/base/build_version.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace base {
namespace flags_test {

using Args = std::vector<std::string>;

// A set like a program's, reporting errors instead of exiting, with its output captured.
class FlagsTest : public ::testing::Test {
 protected:
  // The flags get distinct types and mostly non-zero defaults, which PrintDefaultsFormat later
  // expects word for word. A flag added here also changes that text and the count in
  // VisitListsOnlyExplicitFlags.
  FlagsTest() : fs("orvane", FlagErrorHandling::kContinueOnError) {
    fs.SetOutput(&out);
    verbose = fs.Bool("v", false, "verbose output");
    repl = fs.Bool("repl", false, "start the interactive interpreter");
    // The word in backquotes names the value in the usage text, which reads "-name label" instead
    // of "-name string".
    name = fs.String("name", "core", "the service `label` to show");
    count = fs.Int("n", 3, "how many times");
    big = fs.Int64("big", 0, "a large number");
    size = fs.Uint("size", 0, "bytes");
    ratio = fs.Float64("ratio", 0.5, "share of work");
    wait = fs.DurationFlag("wait", 15 * kSecond, "time between checks");
  }

  // Declared before fs, so it is built first and destroyed last. The set is given a pointer to it
  // and must not outlive it.
  std::ostringstream out;
  FlagSet fs;
  bool* verbose;
  bool* repl;
  std::string* name;
  int* count;
  int64_t* big;
  uint64_t* size;
  double* ratio;
  Duration* wait;
};

TEST_F(FlagsTest, AcceptsEveryFlagForm) {
  // One or two dashes mean the same, and a value may follow '=' or be the next argument. After '='
  // a value may start with '-', as the smallest int64 does here.
  ASSERT_TRUE(fs.Parse(Args{"-v", "--repl", "-name=hub", "--n", "7", "-big=-9223372036854775808", "-size", "0x10",
                            "-ratio", "2.5e-3", "-wait=1m30s", "rest", "-n", "9"}));
  EXPECT_TRUE(*verbose);
  EXPECT_TRUE(*repl);
  EXPECT_EQ(*name, "hub");
  EXPECT_EQ(*count, 7);
  EXPECT_EQ(*big, INT64_MIN);
  EXPECT_EQ(*size, 16u);
  EXPECT_DOUBLE_EQ(*ratio, 0.0025);
  EXPECT_EQ(*wait, 90 * kSecond);
  // Parsing stopped at the first non-flag; what follows is left alone.
  EXPECT_EQ(fs.Args(), (Args{"rest", "-n", "9"}));
  EXPECT_EQ(fs.NArg(), 3u);
  EXPECT_EQ(fs.Arg(0), "rest");
  // An index past the end gives an empty string, so callers can ask for optional arguments without
  // checking NArg.
  EXPECT_EQ(fs.Arg(5), "");
  EXPECT_EQ(out.str(), "");
}

TEST_F(FlagsTest, WhereParsingStops) {
  struct Case {
    Args args;
    Args rest;
    bool verbose;
  };
  const Case cases[] = {
      {{"-v", "--", "-n", "1"}, {"-n", "1"}, true},        // "--" is consumed and ends the flags
      {{"--", "--"}, {"--"}, false},
      {{"-", "-v"}, {"-", "-v"}, false},                   // a lone "-" is an argument
      {{"-v", "false"}, {"false"}, true},                  // booleans take no separate value
      {{"-v=false", "x"}, {"x"}, false},
      {{"-v=0"}, {}, false},
      {{}, {}, false},
  };
  for (const Case& c : cases) {
    // A new set for each case, so values and explicit marks from one parse do not reach the next.
    FlagSet set("t", FlagErrorHandling::kContinueOnError);
    // The flag -v must be defined in each set, although some cases do not pass it, since they
    // check that it stays false.
    bool* v = set.Bool("v", false, "");
    set.Int("n", 0, "");
    ASSERT_TRUE(set.Parse(c.args));
    EXPECT_EQ(set.Args(), c.rest);
    EXPECT_EQ(*v, c.verbose);
  }
}

TEST_F(FlagsTest, ErrorsPrintMessageAndUsage) {
  struct Case {
    Args args;
    const char* message;
  };
  // Messages name the flag with one dash and without its value, so "--nope=1" is reported as
  // "-nope". Text that is not a number is a parse error, while a number too large for the type is
  // out of range: 99999999999 does not fit a 32-bit int. A minus sign on an unsigned flag and a
  // duration without a unit count as parse errors.
  const Case cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-n", "x"}, "invalid value \"x\" for flag -n: parse error"},
      {{"-n=99999999999"}, "invalid value \"99999999999\" for flag -n: value out of range"},
      {{"-size=-1"}, "invalid value \"-1\" for flag -size: parse error"},
      {{"-wait", "5"}, "invalid value \"5\" for flag -wait: parse error"},
      {{"-ratio=1e999"}, "invalid value \"1e999\" for flag -ratio: value out of range"},
      {{"-ratio= 1"}, "invalid value \" 1\" for flag -ratio: parse error"},
      {{"-v=maybe"}, "invalid boolean value \"maybe\" for -v: parse error"},
      {{"-n"}, "flag needs an argument: -n"},
      {{"---v"}, "bad flag syntax: ---v"},
      {{"-=v"}, "bad flag syntax: -=v"},
  };
  for (const Case& c : cases) {
    std::ostringstream o;
    FlagSet set("prog", FlagErrorHandling::kContinueOnError);
    set.SetOutput(&o);
    set.Bool("v", false, "");
    set.Int("n", 0, "");
    set.Uint("size", 0, "");
    set.Float64("ratio", 0, "");
    set.DurationFlag("wait", Duration{0}, "");
    auto st = set.Parse(c.args);
    ASSERT_FALSE(st.has_value()) << c.message;
    EXPECT_EQ(st.error().Text(), c.message);
    // The same message is also the first line of the output, with the usage below it.
    EXPECT_EQ(o.str().substr(0, o.str().find('\n')), c.message);
    EXPECT_NE(o.str().find("\nUsage of prog:\n"), std::string::npos) << o.str();
  }
}

TEST_F(FlagsTest, HelpIsItsOwnError) {
  for (const char* h : {"-h", "--help", "-help"}) {
    // Empties the stream, so that the prefix check sees only the output of this round.
    out.str("");
    auto st = fs.Parse(Args{h});
    ASSERT_FALSE(st.has_value());
    // Is compares identity and not text, which lets a program tell a request for help from a real
    // mistake.
    EXPECT_TRUE(st.error().Is(ErrHelp()));
    EXPECT_EQ(out.str().rfind("Usage of orvane:\n", 0), 0u) << out.str();
  }
  // A program that defines -h gets its flag.
  FlagSet set("t", FlagErrorHandling::kContinueOnError);
  // Defining "h" replaces the built-in meaning, so Parse succeeds and stores true.
  bool* h = set.Bool("h", false, "host mode");
  ASSERT_TRUE(set.Parse(Args{"-h"}));
  EXPECT_TRUE(*h);
}

TEST_F(FlagsTest, PrintDefaultsFormat) {
  // Flags are listed by name and not in the order of definition. A default of false, 0 or "" is
  // left out, and a string default is quoted. The one-letter boolean fits its usage text on the
  // same line after a tab, while the others put it on the next line.
  fs.PrintDefaults();
  EXPECT_EQ(out.str(),
            "  -big int\n"
            "    \ta large number\n"
            "  -n int\n"
            "    \thow many times (default 3)\n"
            "  -name label\n"
            "    \tthe service label to show (default \"core\")\n"
            "  -ratio float\n"
            "    \tshare of work (default 0.5)\n"
            "  -repl\n"
            "    \tstart the interactive interpreter\n"
            "  -size uint\n"
            "    \tbytes\n"
            "  -v\tverbose output\n"
            "  -wait duration\n"
            "    \ttime between checks (default 15s)\n");

  std::ostringstream o;
  // With an empty name the heading is just "Usage:". Further lines of a usage text get the same
  // indent as the first, and the default follows the last one.
  FlagSet set("", FlagErrorHandling::kContinueOnError);
  set.SetOutput(&o);
  set.Bool("debug", true, "first line\nsecond line");
  set.String("empty", "", "no default shown");
  // Parse returns an error for a help request, so the false result is expected here.
  ASSERT_FALSE(set.Parse(Args{"-help"}));
  EXPECT_EQ(o.str(),
            "Usage:\n"
            "  -debug\n"
            "    \tfirst line\n"
            "    \tsecond line (default true)\n"
            "  -empty string\n"
            "    \tno default shown\n");
}

TEST_F(FlagsTest, VisitListsOnlyExplicitFlags) {
  ASSERT_TRUE(fs.Parse(Args{"-wait=15s", "-v"}));  // same as the default, still explicit
  std::vector<std::string> seen;
  // Visit goes by name, so v comes before wait although it was given second.
  fs.Visit([&](const Flag& f) { seen.push_back(f.name + "=" + f.value->String()); });
  EXPECT_EQ(seen, (std::vector<std::string>{"v=true", "wait=15s"}));
  EXPECT_TRUE(fs.IsSet("wait"));
  EXPECT_FALSE(fs.IsSet("n"));
  EXPECT_EQ(fs.NFlag(), 2u);

  // Set reads text by the same rules as the command line, here 0x1F = 31, and marks the flag as
  // explicit.
  ASSERT_TRUE(fs.Set("n", "0x1F"));
  EXPECT_EQ(*count, 31);
  EXPECT_TRUE(fs.IsSet("n"));
  EXPECT_EQ(fs.Set("zzz", "1").error().Text(), "no such flag -zzz");
  ASSERT_NE(fs.Lookup("name"), nullptr);
  // defValue keeps the default as text, separate from the current value.
  EXPECT_EQ(fs.Lookup("name")->defValue, "core");

  // Eight is the number of flags the fixture defines, whether given or not.
  size_t all = 0;
  fs.VisitAll([&](const Flag&) { ++all; });
  EXPECT_EQ(all, 8u);
}

TEST_F(FlagsTest, IntegerAndFloatForms) {
  struct Case {
    const char* text;
    bool ok;
    int64_t want;
  };
  // The prefix picks the base: 0x is 16, 0b is 2, and 0o or a bare leading 0 is 8, so "052" is 5 *
  // 8 + 2 = 42 and "08" fails on its digit 8. An underscore may stand between digits or after a
  // prefix, but not first, last or doubled.
  const Case cases[] = {
      {"42", true, 42},     {"+42", true, 42},    {"-42", true, -42},   {"0x2A", true, 42},
      {"0o52", true, 42},   {"052", true, 42},    {"0b101010", true, 42}, {"1_000", true, 1000},
      {"0x_2A", true, 42},  {"0", true, 0},       {"08", false, 0},     {"1__0", false, 0},
      {"1_", false, 0},     {"_1", false, 0},     {"0x", false, 0},     {"", false, 0},
      {"4.0", false, 0},    {"9223372036854775807", true, INT64_MAX},
  };
  for (const Case& c : cases) {
    FlagSet set("t", FlagErrorHandling::kContinueOnError);
    std::ostringstream o;
    set.SetOutput(&o);
    // The default -1 is none of the wanted numbers, so a match shows that the parsed value was
    // stored.
    int64_t* v = set.Int64("x", -1, "");
    // The text is joined with '=', so the empty case arrives as an empty value and not as a
    // missing one.
    auto st = set.Parse(Args{std::string("-x=") + c.text});
    EXPECT_EQ(st.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*v, c.want) << c.text;
    }
  }
  FlagSet set("t", FlagErrorHandling::kContinueOnError);
  double* f = set.Float64("f", 0, "");
  // A hexadecimal float: -1 times 2 to the power -2 is -0.25.
  ASSERT_TRUE(set.Parse(Args{"-f", "-0x1p-2"}));
  EXPECT_DOUBLE_EQ(*f, -0.25);
  ASSERT_TRUE(set.Set("f", "+Inf"));
  EXPECT_TRUE(std::isinf(*f));
  ASSERT_TRUE(set.Set("f", "1e-400"));  // underflow reads as zero, as a value near nothing
  EXPECT_EQ(*f, 0.0);
}

TEST(FlagsDeathTest, ExitCodes) {
  // Runs in the child process of a death test. Exit code 7 shows that Parse returned, since the
  // set itself ends the process with 0 or 2.
  auto run = [](std::vector<std::string> args) {
    FlagSet set("prog", FlagErrorHandling::kExitOnError);
    set.Bool("v", false, "verbose");
    set.Int("n", 0, "count");
    (void)set.Parse(args);
    std::exit(7);  // parsing went through
  };
  // The last argument is a pattern for standard error. "^$" in the checks below therefore demands
  // that nothing was written there.
  EXPECT_EXIT(run({"-x"}), ::testing::ExitedWithCode(2), "flag provided but not defined: -x\nUsage of prog:\n");
  EXPECT_EXIT(run({"-n", "abc"}), ::testing::ExitedWithCode(2), "invalid value \"abc\" for flag -n: parse error");
  // Help and version are answers, not errors: status 0 and nothing on standard error.
  EXPECT_EXIT(run({"-h"}), ::testing::ExitedWithCode(0), "^$");
  EXPECT_EXIT(run({"--version"}), ::testing::ExitedWithCode(0), "^$");
  EXPECT_EXIT(run({"-v", "-n", "1", "-help"}), ::testing::ExitedWithCode(0), "^$");
  // "--" ends the flags, so -x is an ordinary argument and parsing succeeds.
  EXPECT_EXIT(run({"-v", "--", "-x"}), ::testing::ExitedWithCode(7), "");
}

TEST(FlagsStandardRequestTest, HelpAndVersionGoToStandardOutputErrorsToStandardError) {
  struct Case {
    Args args;
    const char* error;   // the returned error's text
    std::string stdoutText;  // a prefix of what standard output shows
    bool stderrEmpty;
  };
  // The version line uses the last part of the path, "prog", while the usage heading shows the
  // name in full.
  const std::string version = "prog " + std::string(BuildVersion()) + "\n";
  const std::vector<Case> cases = {
      {{"--help"}, "flag: help requested", "Usage of /opt/x/prog:\n  -n int\n    \tcount\n", true},
      {{"-h"}, "flag: help requested", "Usage of /opt/x/prog:\n", true},
      {{"-n", "2", "-help"}, "flag: help requested", "Usage of /opt/x/prog:\n", true},
      {{"--version"}, "flag: version requested", version, true},
      {{"-version"}, "flag: version requested", version, true},
      // An unknown flag before the request is the error; the usage goes to standard error.
      {{"--bogus", "--help"}, "flag provided but not defined: -bogus", "", false},
  };
  for (const Case& c : cases) {
    // SetOutput is left out on purpose: the test is about where text goes when no stream was
    // chosen.
    FlagSet set("/opt/x/prog", FlagErrorHandling::kContinueOnError);
    set.Int("n", 0, "count");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto st = set.Parse(c.args);
    // Both captures are ended before the first ASSERT, which leaves the test on failure and would
    // otherwise leave the streams captured.
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string label = c.args.back();
    ASSERT_FALSE(st.has_value()) << label;
    EXPECT_EQ(st.error().Text(), c.error) << label;
    // An empty prefix would match any text, so an empty stdoutText is handled as a case of its
    // own: standard output must be empty.
    if (c.stdoutText.empty()) {
      EXPECT_EQ(out, "") << label;
      EXPECT_NE(err.find("Usage of /opt/x/prog:"), std::string::npos) << err;
    } else {
      EXPECT_EQ(out.rfind(c.stdoutText, 0), 0u) << label << ": " << out;
    }
    EXPECT_EQ(err.empty(), c.stderrEmpty) << label << ": " << err;
  }
  // A program's own -version flag is its own.
  FlagSet own("t", FlagErrorHandling::kContinueOnError);
  // As a string flag it takes "2.0.0" as its value, where the built-in request would have ended
  // the parse.
  std::string* v = own.String("version", "", "the version to install");
  ASSERT_TRUE(own.Parse(Args{"-version", "2.0.0"}));
  EXPECT_EQ(*v, "2.0.0");
}

TEST(FlagsStandardRequestTest, RequestsBeforeTheEndOfOptions) {
  struct Case {
    Args args;
    StandardRequest want;
  };
  // FirstStandardRequest sees only the arguments and no definitions, so it passes over "-auto" and
  // goes on past the plain "/x". The first request wins, "--" ends the search, and the name must
  // match exactly after one or two dashes.
  for (const Case& c : std::vector<Case>{
           {{}, StandardRequest::kNone},
           {{"-auto", "--help"}, StandardRequest::kHelp},
           {{"-dataPath", "/x", "-version"}, StandardRequest::kVersion},
           {{"--version", "-h"}, StandardRequest::kVersion},
           {{"-auto", "--", "--help"}, StandardRequest::kNone},
           {{"--helpme", "-vers", "---help"}, StandardRequest::kNone},
       }) {
    // The label guards against the empty list, on which front() would be undefined.
    EXPECT_EQ(FirstStandardRequest(c.args), c.want) << (c.args.empty() ? "" : c.args.front());
  }
  std::ostringstream o;
  // Only the last part of the path is printed.
  PrintVersion(o, "/usr/bin/kelvara-tova");
  EXPECT_EQ(o.str(), "kelvara-tova " + std::string(BuildVersion()) + "\n");
}

TEST(FlagSetNameTest, CommandLineTakesProgramName) {
  // The process-wide set learns its name from argv[0]; only checked through a copy here so that
  // other tests see an untouched command line.
  FlagSet set("", FlagErrorHandling::kContinueOnError);
  std::ostringstream o;
  set.SetOutput(&o);
  // The set has an empty name, so it takes argv[0] as its name, and parsing starts at argv[1].
  const char* argv[] = {"/opt/kelvara/orvane", "-bogus"};
  ASSERT_FALSE(set.Parse(2, argv));
  EXPECT_EQ(o.str(), "flag provided but not defined: -bogus\nUsage of /opt/kelvara/orvane:\n");
  // Equal addresses show that each call returns the same object, so flags defined in different
  // places meet in one set.
  EXPECT_EQ(&CommandLine(), &CommandLine());
  EXPECT_EQ(CommandLine().ErrorHandling(), FlagErrorHandling::kExitOnError);
}

}  // namespace flags_test
}  // namespace base
