/*
 * Feeds argument vectors to the parser and reads the outcome back through configService's getters
 * or the returned error. The table test and the help test differ in the parser's last argument:
 * false gives one fixed error text for each failure, true lets the parser's own messages and help
 * through. NewConfiguration succeeds once per process, so it is called in the last test only, and
 * the others use ParseArguments, which can be repeated.
 */
#include "update-service/config/config.h"

#include <gtest/gtest.h>

namespace update_service::config {
namespace config_test {

// Holds just the four required options. The two slashes that end the data path are deliberate
// input: DataPath() must return them unchanged, while LogPath() and UpdatesDir() must join without
// them.
const std::vector<std::string> kHubArgs = {"KelvaraTovaUpdateService", "--installPath", "/opt/tova", "--dataPath",
                                           "/var/tova//", "--installPackageName", "Tova.pkg", "--checksum", "ABC"};

// Works on a copy, so kHubArgs stays the same for each case; the extra arguments come after the
// required ones.
std::vector<std::string> With(std::vector<std::string> extra) {
  std::vector<std::string> args = kHubArgs;
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(UpdateServiceConfig, ArgumentVectors) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool ok;
    // The expected values from here on are read only when ok is true, so failing cases leave them
    // out.
    std::string mode{}, type{};
    bool dev = false, openFrontend = false, forceStartCore = false, silent = false;
  };
  // An option that needs a value takes the next argument whatever it looks like: `--mode --dev`
  // gives the mode "--dev" and leaves dev false, while `--mode` at the end fails. Flags take no
  // value, so `--dev=true` fails too.
  const std::vector<Case> cases = {
      {"no arguments", {"KelvaraTovaUpdateService"}, false},
      {"-h in the delivered build", {"KelvaraTovaUpdateService", "-h"}, false},
      {"--help in the delivered build", With({"--help"}), false},
      {"the hub's four", kHubArgs, true, "install", "full"},
      {"-m Install is the parser's to accept", With({"-m", "Install"}), true, "Install", "full"},
      {"short and long forms", With({"-t", "delta", "--mode", "check"}), true, "check", "delta"},
      {"a value joined with =", With({"--type=delta"}), true, "install", "delta"},
      {"the four flags", With({"--dev", "--openFrontend", "--forceStartCore", "--silentInstallerUpdate"}), true,
       "install", "full", true, true, true, true},
      {"a value that looks like an option", With({"--mode", "--dev"}), true, "--dev", "full"},
      {"a missing value", With({"--mode"}), false},
      {"an unknown option", With({"--unknown", "x"}), false},
      {"a stray argument", With({"extra"}), false},
      {"a flag given a value", With({"--dev=true"}), false},
      {"a required option missing",
       {"KelvaraTovaUpdateService", "--installPath", "/i", "--dataPath", "/d", "--installPackageName", "p"}, false},
  };
  for (const auto& c : cases) {
    auto v = ParseArguments("KelvaraTovaUpdateService", "Kelvara Tova Update Service", c.args, false);
    // Has to be an ASSERT: the lines below read either the error or the value, and only one of
    // them exists.
    ASSERT_EQ(v.has_value(), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_TRUE(v.error().Is(FlagParsingFailedError())) << c.what;
      // The text is the same for each cause, so a caller can't tell an unknown option from a
      // missing one by it.
      EXPECT_EQ(v.error().Text(), "Failed to parse flags") << c.what;
      continue;
    }
    configService config(*v);
    EXPECT_EQ(config.Mode(), c.mode) << c.what;
    EXPECT_EQ(config.Type(), c.type) << c.what;
    EXPECT_EQ(config.DevMode(), c.dev) << c.what;
    EXPECT_EQ(config.OpenFrontend(), c.openFrontend) << c.what;
    EXPECT_EQ(config.ForceStartCore(), c.forceStartCore) << c.what;
    EXPECT_EQ(config.SilentInstallerUpdate(), c.silent) << c.what;
    EXPECT_EQ(config.InstallPath(), "/opt/tova") << c.what;
    EXPECT_EQ(config.InstallPackageName(), "Tova.pkg") << c.what;
    EXPECT_EQ(config.Checksum(), "ABC") << c.what;
    EXPECT_EQ(config.LogPath(), "/var/tova/Logs") << c.what;
    EXPECT_EQ(config.UpdatesDir(), "/var/tova/updates") << c.what;
  }
}

TEST(UpdateServiceConfig, WithHelpTheParserKeepsItsOwnTexts) {
  auto missing = ParseArguments("KelvaraTovaUpdateService", "d", {"KelvaraTovaUpdateService"}, true);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Text(), "Failed to parse flags");
  // The parser's own message names a required option that is missing, which the fixed text would
  // hide.
  EXPECT_NE(missing.error().Text().find("--dataPath"), std::string::npos) << missing.error().Text();
  testing::internal::CaptureStdout();
  auto help = ParseArguments("KelvaraTovaUpdateService", "Kelvara Tova Update Service",
                             {"KelvaraTovaUpdateService", "--help"}, true);
  // Ends the capture before the checks, so that their failure output isn't swallowed.
  std::string printed = testing::internal::GetCapturedStdout();
  // Printing the help yields no configuration, so a caller has to treat it like a failed parse.
  EXPECT_FALSE(help);
  EXPECT_NE(printed.find("Kelvara Tova Update Service"), std::string::npos);
  // The help texts in declaration order, the two blanks after "opened." included.
  size_t mode = printed.find("Default: install");
  size_t open = printed.find("skipped or opened.  If the value is found");
  size_t dev = printed.find("Runs the application in dev mode. Enables debug logging");
  EXPECT_NE(mode, std::string::npos);
  // npos is the largest size_t, so the two comparisons and the last check together also prove that
  // the middle text was found.
  EXPECT_LT(mode, open);
  EXPECT_LT(open, dev);
  EXPECT_NE(dev, std::string::npos);
}

TEST(UpdateServiceConfig, BuildSwitchAndOncePerProcess) {
  // Only exact spellings switch it on. Case isn't folded and blanks aren't trimmed, so "tRUE" and
  // " true" count as off.
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(ParseBuildSwitch(t)) << t;
  for (const char* f : {"", "0", "f", "FALSE", "yes", "tRUE", " true"}) EXPECT_FALSE(ParseBuildSwitch(f)) << f;

  // Runs before the successful call to show that a failed parse doesn't use up the one
  // initialization.
  auto bad = NewConfiguration("KelvaraTovaUpdateService", "d", {"KelvaraTovaUpdateService"}, false);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(FlagParsingFailedError()));
  auto first = NewConfiguration("KelvaraTovaUpdateService", "d", kHubArgs, false);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ((*first)->DataPath(), "/var/tova//");
  // The same valid arguments as before: the error comes from the earlier success, not from
  // parsing.
  auto second = NewConfiguration("KelvaraTovaUpdateService", "d", kHubArgs, false);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Text(), "Config is already initialized");
}

}  // namespace config_test
}  // namespace update_service::config
