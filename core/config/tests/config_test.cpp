/*
 * Checks how a core configuration is built from injected inputs and what it answers afterwards.
 * Most tests describe a start, turn it into Inputs through one helper, and compare the getters of
 * the built object with the expected text. Others call Build directly to read its error texts,
 * bind an in-memory key-value table to watch saved settings, or pass a capture probe that counts
 * its calls. The variables of a case reach Build through a lookup function in the inputs, so they
 * are not set in the process environment. The clip test is the one that touches that environment:
 * it unsets DISPLAY and sets it back at its end.
 */
#include "core/config/config.h"
#include "core/config/league_client_settings.h"
#include "core/config/promos_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "lib/base/log.h"
#include "lib/base/path.h"
#include "lib/base/process.h"
#include "platform/recorder/recorder.h"
#include "platform/workspace/testing/x11_testing.h"
#include "lib/base/semver.h"
#include "shared/dbconfig/table_interactors/fake.h"

namespace core::config {
namespace core_config_config_test {

using dbconfig::table_interactors::FakeKeyValueTableInteractor;

// One start of the program as a test case describes it. It stays an aggregate so that a case can
// name just the members it changes with designated initializers, which must follow this
// declaration order; the others keep these defaults. The default program path ends in
// Contents/bin, so the installation folder works out as /opt/kv/Contents.
struct Start {
  std::map<std::string, std::string> env{};
  std::vector<std::string> args{};
  std::string exe = "/opt/kv/Contents/bin/orvane";
  std::string cwd = "/work";
};

// Records a failed Build as a test failure and returns null, because the ASSERT macros need a
// function that returns void. Callers therefore assert on the pointer before they use it.
std::shared_ptr<ConfigI> Make(const Start& s) {
  Inputs in;
  // The map is captured by copy, so the lookup does not depend on the Start living on. A variable
  // set to empty text comes back as an empty string and a missing one as nullopt, so a case can
  // tell Build the two apart.
  in.Getenv = [env = s.env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  in.ExecutablePath = s.exe;
  in.WorkingFolder = s.cwd;
  in.Args = s.args;
  in.CoreApiKey = "key-1";
  auto c = Build(std::move(in));
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().Text());
  return c ? *c : nullptr;
}

// Data folders under /tmp would be made by Build (the icons folder): keep them in one place.
Start WithData(Start s) {
  // emplace leaves an existing entry alone, so a case that sets its own folder keeps it. TempDir
  // ends in a slash, which is why the names are appended directly.
  s.env.emplace("APP_DATA_PATH", ::testing::TempDir() + "cfgdata");
  s.env.emplace("TOVA_SHARED_DATA_PATH", ::testing::TempDir() + "cfgshared");
  return s;
}

// A core started alone by a user (its console): the folders the hub gives the installed core,
// in the user's data folder; the installation stays the program's folder.
TEST(CoreConfig, AUsersCoreStartedAloneUsesTheSuitesDataFolder) {
  Start s;
  const std::string home = ::testing::TempDir() + "cfghome";
  s.env.emplace("HOME", home);
  // This program folder does not end in bin, so nothing is dropped and the folder itself is the
  // installation, in contrast to the default path of Start.
  s.exe = "/usr/lib/kelvara-tova/apps/drevon/orvane";
  auto c = Make(s);
  ASSERT_TRUE(c);
  const std::string suite = home + "/.local/share/kelvara-tova";
  EXPECT_EQ(c->DataPath(), suite + "/apps/drevon/data");
  EXPECT_EQ(c->DatabasePath(), suite + "/apps/drevon/data/db");
  EXPECT_EQ(c->LogPath(), suite + "/apps/drevon/data/Logs");
  EXPECT_EQ(c->SharedDataPath(), suite + "/shared/data");
  EXPECT_EQ(c->InstallDirPath(), "/usr/lib/kelvara-tova/apps/drevon");
  EXPECT_EQ(c->SupportLispPath(), "/usr/lib/kelvara-tova/apps/drevon/lisp");
}

// Without a home folder there is no user folder to use.
TEST(CoreConfig, FoldersDefaultToTheProgramFolderWithItsBinDropped) {
  Start s;
  // The program sits in the temporary folder because, with neither HOME nor APP_DATA_PATH given,
  // the data folder is the program's own and Build makes the icons folder in it. Dropping the
  // trailing bin from kv/Contents/bin leaves kv/Contents.
  s.exe = ::testing::TempDir() + "kv/Contents/bin/orvane";
  auto c = Make(s);
  ASSERT_TRUE(c);
  const std::string contents = ::testing::TempDir() + "kv/Contents";
  EXPECT_EQ(c->DataPath(), contents);
  EXPECT_EQ(c->InstallDirPath(), contents);
  EXPECT_EQ(c->LibPath(), contents);
  EXPECT_EQ(c->SharedDataPath(), contents);
  // Without LOGPATH the log folder is the program folder too, not "Logs" under the data folder.
  EXPECT_EQ(c->LogPath(), contents);
  EXPECT_EQ(c->GuidPath(), contents);
  EXPECT_EQ(c->DatabasePath(), contents + "/db");
  EXPECT_EQ(c->DeviceSpecificationsPath(), contents + "/deviceSpecifications");
  EXPECT_EQ(c->ParenthLogFilePath(), contents + "/parenth-log.txt");
  // Nothing names an environment here, and the answer is then production.
  EXPECT_EQ(c->DBEnvironment(), "production");
  EXPECT_TRUE(c->IsProductionEnv());
  EXPECT_TRUE(c->IsInstall());
  // Make passes no capture probe, and without one the answer is no.
  EXPECT_FALSE(c->IsReelmarkSupported());
  EXPECT_EQ(c->CoreApiKey(), "key-1");
  EXPECT_EQ(c->DeviceFilePassphrase(), BuiltInDeviceFilePassphrase());
  EXPECT_EQ(c->DeviceFilePassphrase().size(), 128u);
}

TEST(CoreConfig, AnswersFollowEnvironmentAndFlags) {
  // One row of the table: a start and the checks on the configuration built from it. The checks
  // are a std::function because some of the lambdas capture the two folder strings by reference;
  // those strings are declared before the table and outlive it.
  struct Case {
    const char* name;
    Start setup;
    std::function<void(const ConfigI&)> check;
  };
  // The same two folders WithData puts into the environment, spelled out again so that derived
  // paths can be compared in full.
  const std::string data = ::testing::TempDir() + "cfgdata";
  const std::string shared = ::testing::TempDir() + "cfgshared";
  std::vector<Case> cases = {
      {"an empty logPath flag means Logs under the data folder", WithData({.args = {"-logPath="}}),
       [&](const ConfigI& c) { EXPECT_EQ(c.LogPath(), data + "/Logs"); }},
      {"LOGPATH", WithData({.env = {{"LOGPATH", "/var/log/kv"}}}),
       [](const ConfigI& c) { EXPECT_EQ(c.LogPath(), "/var/log/kv"); }},
      {"localhost becomes 127.0.0.1", WithData({.env = {{"ENCRYPTED_WEB_SERVER_ADDRESS", "localhost:6000"}}}),
       [](const ConfigI& c) { EXPECT_EQ(c.EncryptedServerAddress(), "127.0.0.1:6000"); }},
      {"a foreign host is replaced, its port kept",
       WithData({.env = {{"ENCRYPTED_WEB_SERVER_ADDRESS", "192.0.2.7:6001"}}}),
       [](const ConfigI& c) { EXPECT_EQ(c.EncryptedServerAddress(), "127.0.0.1:6001"); }},
      {"no address: a reserved loopback port", WithData({}),
       [](const ConfigI& c) {
         const std::string a = c.EncryptedServerAddress();
         // rfind with position 0 tests for a prefix. It must hold before the next line runs: the
         // prefix is 10 characters long, so substr(10) leaves the digits of the port for stoi,
         // which throws on text without a number.
         ASSERT_EQ(a.rfind("127.0.0.1:", 0), 0u) << a;
         EXPECT_GT(std::stoi(a.substr(10)), 0);
       }},
      {"test is neither production nor development", WithData({.env = {{"DBENV", "test"}}}),
       [&](const ConfigI& c) {
         EXPECT_TRUE(c.IsTestEnv());
         EXPECT_FALSE(c.IsProductionEnv());
         EXPECT_FALSE(c.IsDevelopmentEnv());
         // The icons folder depends on the environment: under the shared data folder for test,
         // under the core's own data folder for development.
         EXPECT_EQ(c.ApplicationIconsDirectory(), shared + "/externalAppIcons");
         // Outside the installation folder: /opt/kv/glimSync stands beside /opt/kv/Contents, while
         // production uses glim inside Contents. The data folder likewise stands beside cfgdata in
         // the temporary folder.
         EXPECT_EQ(c.GlimSyncInstallPath(), "/opt/kv/glimSync");
         EXPECT_EQ(c.GlimSyncDataPath(), ::testing::TempDir() + "glimSync");
         // The lock name differs between test and development, so cores of the two environments do
         // not compete for one lock.
         EXPECT_EQ(SingleInstanceLockName(c), "kelvaradrevon-5E45ECD6-B4CD-4FF5-AEA0-C836D321BE6A");
       }},
      {"development", WithData({.env = {{"DBENV", "development"}}}),
       [&](const ConfigI& c) {
         EXPECT_EQ(c.ApplicationIconsDirectory(), data + "/externalAppIcons");
         EXPECT_EQ(SingleInstanceLockName(c), "kelvaradrevon-CEB37F47-745F-4D56-9870-1885B53D620C");
         EXPECT_EQ(c.GlimSyncCommandLineParams(),
                   (std::vector<std::string>{"-dbEnv=development", "-glimSyncV2OnlyWhitelistedDevices"}));
       }},
      {"production installs under glim", WithData({}),
       [](const ConfigI& c) { EXPECT_EQ(c.GlimSyncInstallPath(), "/opt/kv/Contents/glim"); }},
      {"the lighting overrides win", WithData({.env = {{"GLIM_INSTALL_PATH", "/g/i"}, {"GLIM_DATA_PATH", "/g/d"}}}),
       [](const ConfigI& c) {
         EXPECT_EQ(c.GlimSyncInstallPath(), "/g/i");
         EXPECT_EQ(c.GlimSyncExecutableFolderPath(), "/g/i");
         EXPECT_EQ(c.GlimSyncDataPath(), "/g/d");
       }},
      {"the whitelist switched off outside production, with debug logging",
       WithData({.env = {{"DBENV", "development"}, {"GLIMSYNC_V2_DISABLE_WHITELIST", "1"}},
                 .args = {"-enableDebugLog", "-glimSyncV2OnlyWhitelistedDevices=true"}}),
       [](const ConfigI& c) {
         // The environment variable wins over the flag that asks for the whitelist. The parameters
         // below then carry an explicit =false, where the switched-on form is the bare flag.
         EXPECT_FALSE(c.GlimSyncV2OnlyAllowsWhitelistedDevices());
         EXPECT_EQ(c.GlimSyncCommandLineParams(),
                   (std::vector<std::string>{"-dbEnv=development", "-enableDebugLog",
                                             "-glimSyncV2OnlyWhitelistedDevices=false"}));
       }},
      {"production always whitelists", WithData({.env = {{"GLIMSYNC_V2_DISABLE_WHITELIST", "1"}}}),
       [](const ConfigI& c) {
         // The variable that switches the whitelist off in the development case has no effect
         // here, since WithData leaves the environment at production.
         EXPECT_TRUE(c.GlimSyncV2OnlyAllowsWhitelistedDevices());
         EXPECT_EQ(c.GlimSyncCommandLineParams(),
                   (std::vector<std::string>{"-dbEnv=production", "-glimSyncV2OnlyWhitelistedDevices"}));
       }},
      {"admin APIs only for exactly true", WithData({.env = {{"ENABLE_ADMIN_APIS", "TRUE"}}}),
       [](const ConfigI& c) { EXPECT_FALSE(c.AdminApisEnabled()); }},
      {"admin APIs", WithData({.env = {{"ENABLE_ADMIN_APIS", "true"}}}),
       [](const ConfigI& c) { EXPECT_TRUE(c.AdminApisEnabled()); }},
      {"relative folders: the install folder against the working folder, the rest against it",
       {.env = {{"APP_INSTALL_PATH", "inst"}}, .args = {"-dataPath=" + ::testing::TempDir() + "rel", "-libPath=lib"},
        .cwd = "/work"},
       [](const ConfigI& c) {
         // Two steps: inst is joined to the working folder and gives /work/inst, and then lib and
         // lisp are joined to that result. Taking lib against the working folder would give
         // /work/lib instead.
         EXPECT_EQ(c.InstallDirPath(), "/work/inst");
         EXPECT_EQ(c.LibPath(), "/work/inst/lib");
         EXPECT_EQ(c.SupportLispPath(), "/work/inst/lisp");
       }},
      {"hub settings come from the environment only",
       WithData({.env = {{"TOVA_SERVER_ADDRESS", "https://127.0.0.1:6327"},
                         {"TOVA_WS_ENDPOINT", "wss://127.0.0.1:6327/eventing"},
                         {"TOVA_CERT_TEXT", "PEM"},
                         {"TOVA_API_AUTH_TOKEN", "tok"},
                         {"TOVA_VERSION", "1.2.3-beta.1"}}}),
       [](const ConfigI& c) {
         EXPECT_EQ(c.TovaServerAddress(), "https://127.0.0.1:6327");
         EXPECT_EQ(c.TovaWsEndpoint(), "wss://127.0.0.1:6327/eventing");
         EXPECT_EQ(c.TovaTlsCertText(), "PEM");
         EXPECT_EQ(c.TovaApiAuthToken(), "tok");
         // Follows from TOVA_VERSION above: 1.2.3-beta.1 has a pre-release part.
         EXPECT_TRUE(c.IsPreReleaseBuild());
       }},
      {"the pass phrase setting", WithData({.env = {{"DEVICE_FILE_PASSPHRASE", "other"}}}),
       [](const ConfigI& c) { EXPECT_EQ(c.DeviceFilePassphrase(), "other"); }},
  };
  for (const Case& k : cases) {
    // Names the case in each failure message, as the checks share their lines with no hint of the
    // row. A case that cannot be built ends the whole test, so the rows after it do not run.
    SCOPED_TRACE(k.name);
    auto c = Make(k.setup);
    ASSERT_TRUE(c);
    k.check(*c);
  }
}

// Calls Build directly, since Make would record the expected errors as test failures. Each call
// gets a copy of the inputs, so one object can be changed step by step; assigning Args replaces
// the flag of the step before.
TEST(CoreConfig, BuildFailures) {
  Inputs in;
  in.Getenv = [](std::string_view) { return std::optional<std::string>(); };
  in.ExecutablePath = "";
  auto noExe = Build(in);
  ASSERT_FALSE(noExe);
  EXPECT_EQ(noExe.error().Text(), "config defaults returned error: could not retrieve executable folder");

  in.ExecutablePath = "/opt/kv/orvane";
  // An empty value takes away the default folder instead of falling back to it, and Build then
  // names the variable to set. This differs from an empty logPath, which has a meaning of its own.
  in.Args = {"-libPath="};
  auto noLib = Build(in);
  ASSERT_FALSE(noLib);
  EXPECT_EQ(noLib.error().Text(), "could not find path to drivers directory, set APP_LIB_PATH");

  in.Args = {"-dataPath="};
  auto noData = Build(in);
  ASSERT_FALSE(noData);
  EXPECT_EQ(noData.error().Text(), "could not find path to Application Data directory, set APP_DATA_PATH");

  // A flag that is no setting (the hub's environment entries are not flags).
  in.Args = {"-environment=production"};
  // Pins just the refusal, not its text.
  EXPECT_FALSE(Build(in));
}

TEST(CoreConfig, SavedSettingsReadTheTableOnEveryCall) {
  // The flag is the key locale with "set" in front. It is a request to store a value, which can be
  // carried out once a table is bound.
  auto c = Make(WithData({.args = {"-setlocale=fr_FR"}}));
  ASSERT_TRUE(c);
  // Before binding: command line or default, and no setter.
  EXPECT_TRUE(c->AnalyticsOptedIn());
  // Asked before InitializeDatabaseSettings on purpose: locale is a known key, but without a table
  // there is nothing to write to, so it gets the same error as a key that is not saved.
  auto early = GetAppSettingStringSetterByKey("locale", c.get());
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().Text(), "Key is not valid for DB settings");

  auto table = std::make_shared<FakeKeyValueTableInteractor>();
  // The rows are filled in before binding, as if left by an earlier run. FALSE in capitals checks
  // that reading a boolean ignores case.
  table->rows["analyticsOptIn"] = "FALSE";
  table->rows["firmwareBetaOptIn"] = "no";
  InitializeDatabaseSettings(table, c.get());
  EXPECT_FALSE(c->AnalyticsOptedIn());
  EXPECT_FALSE(c->IsOptedIntoBetaFirmware());  // a row that is no boolean reads false
  // The "set" flag writes the row because there was none.
  EXPECT_EQ(table->rows["locale"], "fr_FR");

  // Changes the row behind the configuration's back; a value remembered from the check above would
  // still be false.
  table->rows["analyticsOptIn"] = "true";
  EXPECT_TRUE(c->AnalyticsOptedIn());  // no cache

  auto setter = GetAppSettingStringSetterByKey("firmwareBetaOptIn", c.get());
  ASSERT_TRUE(setter) << setter.error().Text();
  // The setter stores the normal form, so TRUE becomes true in the row.
  ASSERT_TRUE((*setter)->SetValueFromString("TRUE"));
  EXPECT_EQ(table->rows["firmwareBetaOptIn"], "true");
  EXPECT_TRUE(c->IsOptedIntoBetaFirmware());
  // Writing is stricter than reading: a saved "no" reads as false, but "yes" is refused and the
  // row keeps its earlier value.
  EXPECT_FALSE((*setter)->SetValueFromString("yes"));
  EXPECT_EQ(table->rows["firmwareBetaOptIn"], "true");

  // Two different refusals: auto is a known key that is not a saved setting, while Locale is not
  // found at all because keys are matched with their case.
  auto autoKey = GetAppSettingStringSetterByKey("auto", c.get());
  ASSERT_FALSE(autoKey);
  EXPECT_EQ(autoKey.error().Text(), "Key is not valid for DB settings");
  auto wrongCase = GetAppSettingStringSetterByKey("Locale", c.get());
  ASSERT_FALSE(wrongCase);
  EXPECT_EQ(wrongCase.error().Text(), "Key not found: Locale");

  auto values = GetAppSettingValues(c.get());
  // Each value is a variant holding the setting's own type. std::get throws when the type is
  // another one and at() when the key is missing, so these lines check both as well as the value.
  EXPECT_EQ(std::get<std::string>(values.at("locale")), "fr_FR");
  EXPECT_EQ(std::get<bool>(values.at("analyticsOptIn")), true);
  EXPECT_EQ(std::get<bool>(values.at("downloadBeforeNotify")), true);  // default without a row
  EXPECT_EQ(values.count("dataPath"), 0u);                              // not saved
}

// A plain flag overrides the row for this run, and the bare form without a value means true.
// Compare -setlocale above, which goes into the table when the row is missing.
TEST(CoreConfig, TheFlagBeatsTheSavedRow) {
  auto c = Make(WithData({.args = {"-analyticsOptIn"}}));
  ASSERT_TRUE(c);
  auto table = std::make_shared<FakeKeyValueTableInteractor>();
  table->rows["analyticsOptIn"] = "FALSE";
  InitializeDatabaseSettings(table, c.get());
  EXPECT_TRUE(c->AnalyticsOptedIn());
}

// Text that does not parse counts as a pre-release, so an empty or two-part version is treated as
// an unfinished build and not as a release.
TEST(CoreConfig, PreReleaseVersions) {
  EXPECT_TRUE(IsBuildPreRelease("1.2.3-beta.1"));
  EXPECT_FALSE(IsBuildPreRelease("1.2.3"));
  EXPECT_TRUE(IsBuildPreRelease(""));
  EXPECT_TRUE(IsBuildPreRelease("1.2"));  // strict: three parts
}

// The name must be the whole first identifier, with its case: 2.3.4-TestDeviceConnections.7 has
// the identifiers TestDeviceConnections and 7 and matches on the first, while in
// 1.0.0-beta.LocalInstaller the first is beta. Text that does not parse is not unsigned, although
// the test above counts it as a pre-release.
TEST(CoreConfig, UnsignedBuildsAreNamedByTheFirstPreReleaseIdentifier) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"1.0.0-LocalInstaller", true},          {"2.3.4-TestDeviceConnections.7", true},
      {"1.0.0", false},                        {"1.0.0-beta.LocalInstaller", false},
      {"1.0.0-localinstaller", false},         {"", false},
      {"LocalInstaller", false},               {"1.0-LocalInstaller", false},
  };
  for (const auto& [version, unsigned_] : cases) EXPECT_EQ(IsBuildUnsigned(version), unsigned_) << version;
}

// The hub hands the core its version; one that is missing or not a semantic version stands
// for the build's own, as the hub reads a damaged version.json, so both agree on the build's kind.
TEST(CoreConfig, AVersionThatDoesNotParseIsTheBuildsOwn) {
  auto given = Make(WithData({.env = {{"TOVA_VERSION", "2.0.0-LocalInstaller"}}}));
  ASSERT_NE(given, nullptr);
  EXPECT_EQ(given->AppVersion(), "2.0.0-LocalInstaller");
  auto none = Make(WithData({}));
  ASSERT_NE(none, nullptr);
  // The build's own version changes from build to build, so it is read from a start without
  // TOVA_VERSION and checked just for being a semantic version.
  const std::string built = none->AppVersion();
  EXPECT_TRUE(base::semver::Parse(built)) << built;
  // Empty text stands for a variable that is set but blank. In the second text the brace is not
  // allowed in a pre-release identifier, so the whole version is dropped, even though its first
  // three numbers are fine.
  for (const char* text : {"", "1.0.0-Loc{", "not a version"}) {
    auto broken = Make(WithData({.env = {{"TOVA_VERSION", text}}}));
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(broken->AppVersion(), built) << text;
    EXPECT_EQ(IsBuildUnsigned(broken->AppVersion()), IsBuildUnsigned(built)) << text;
  }
}

TEST(CoreConfig, TheClipWebAddressesAreFlags) {
  auto none = Make(WithData({}));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(ReelmarkPromosBaseUrls(*none).test, "");
  EXPECT_EQ(ReelmarkPromosBaseUrls(*none).normal, "");
  EXPECT_EQ(ReelmarkVideoOEmbedHost(*none), "https://www.youtube.com");
  Start given = WithData({});
  // Uses both spellings of a flag: name and value joined by an equals sign, and the value as the
  // next argument. If the second form were not understood, the address would be taken for an
  // argument of its own.
  given.args = {"-reelmarkPromosTestBaseUrl=https://bucket.test/staging/v1/",
                "-reelmarkPromosBaseUrl", "https://bucket.test/production/v1/",
                "-reelmarkVideoOEmbedHost=https://video.test"};
  auto c = Make(given);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ReelmarkPromosBaseUrls(*c).test, "https://bucket.test/staging/v1/");
  EXPECT_EQ(ReelmarkPromosBaseUrls(*c).normal, "https://bucket.test/production/v1/");
  EXPECT_EQ(ReelmarkVideoOEmbedHost(*c), "https://video.test");
}

// The League client's root: in the installation folder by default, a relative flag taken against
// that folder, an absolute one as it stands.
TEST(CoreConfig, TheLeagueClientRootIsTakenAgainstTheInstallFolder) {
  auto none = Make(WithData({}));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(LeagueClientRootCertificatePath(*none), base::path::Join(none->InstallDirPath(), "league_client_root.pem"));
  // The flag and the path expected from it. The relative row is completed below, because the
  // installation folder is known only once the configuration is built.
  for (const auto& [flag, want] : std::vector<std::pair<std::string, std::string>>{
           {"certs/root.pem", "certs/root.pem"}, {"/etc/league/root.pem", "/etc/league/root.pem"}}) {
    Start given = WithData({});
    given.args = {"-leagueClientRootCertificate=" + flag};
    auto c = Make(given);
    ASSERT_NE(c, nullptr);
    // A leading slash marks the absolute row, which must come back unchanged; the other is joined
    // to the folder, giving /opt/kv/Contents/certs/root.pem for the default program path.
    EXPECT_EQ(LeagueClientRootCertificatePath(*c),
              want.front() == '/' ? want : base::path::Join(c->InstallDirPath(), want));
  }
}

// The support check is the recorder's capture probe, asked once: no display and an ffmpeg built
// without x11grab say no, each with one INFO line naming why; Xvfb with Debian's ffmpeg says
// yes. However often it is asked, it probes once.
TEST(CoreConfig, ClipSupportIsTheCaptureProbeAskedOnce) {
  // Needs real tools, so it is skipped where ffmpeg or Xvfb is not available. The display server
  // object is kept to the end of the test, because several cases use its display.
  auto ffmpeg = base::LookPath("ffmpeg");
  if (!ffmpeg) GTEST_SKIP() << "no ffmpeg";
  auto xvfb = platform::x11_testing::Xvfb::Start();
  if (!xvfb) GTEST_SKIP() << xvfb.error().Text();
  // What ffmpeg prints when it was built without the X11 grabber.
  const std::string fake = ::testing::TempDir() + "cfg-ffmpeg-without-x11grab";
  {
    // The inner block closes the stream before the script is used. Until then its text may still
    // be in the buffer, and Linux can refuse to run a file that is open for writing.
    std::ofstream f(fake);
    f << "#!/bin/sh\necho \"[in#0 @ 0x1] Unknown input format: 'x11grab'\" >&2\nexit 8\n";
  }
  // A file made by ofstream has no execute permission, and the probe has to start it as a program.
  ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);

  struct Case {
    const char* name;
    std::string ffmpeg;
    std::string display;  // empty: $DISPLAY, unset for the case
    bool supported;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"no display", *ffmpeg, "", false, "no display"},
      {"ffmpeg without x11grab", fake, (*xvfb)->Display(), false, "has no x11grab"},
      {"no ffmpeg", "", (*xvfb)->Display(), false, "no ffmpeg"},
      {"Xvfb", *ffmpeg, (*xvfb)->Display(), true, nullptr},
  };
  const char* saved = std::getenv("DISPLAY");
  // Copied into a string because the pointer from getenv may no longer be valid after the variable
  // is removed.
  const std::string savedDisplay = saved ? saved : "";
  ::unsetenv("DISPLAY");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder for each case, so the lines counted below come from this case alone. The
    // filter's name is what removes it again.
    auto log = std::make_shared<base::RecordingLogWriter>();
    base::DefaultLogger().AddFilter("clip-support-test", base::LogLevel::kInfo, log);
    int probes = 0;
    Inputs in;
    in.Getenv = [](std::string_view name) -> std::optional<std::string> {
      if (name == "APP_DATA_PATH") return ::testing::TempDir() + "cfgdata";
      if (name == "TOVA_SHARED_DATA_PATH") return ::testing::TempDir() + "cfgshared";
      return std::nullopt;
    };
    in.ExecutablePath = "/opt/kv/Contents/bin/orvane";
    in.WorkingFolder = "/work";
    // Captures the counter and the case by reference. That holds because the configuration, which
    // may keep the probe, is destroyed at the end of the same loop pass.
    in.CaptureProbe = [&] {
      ++probes;
      return platform::recorder::ProbeCapture(c.ffmpeg, c.display);
    };
    auto built = Build(std::move(in));
    ASSERT_TRUE(built) << built.error().Text();
    EXPECT_EQ((*built)->IsReelmarkSupported(), c.supported);
    // Asked a second time on purpose: the answer must stay the same while the counter below stays
    // at 1.
    EXPECT_EQ((*built)->IsReelmarkSupported(), c.supported);
    EXPECT_EQ(probes, 1);
    // Waits up to five seconds for pending records to reach the recorder before they are read;
    // without it a line still on its way could be missed.
    base::DefaultLogger().Flush(std::chrono::seconds(5));
    base::DefaultLogger().RemoveFilter("clip-support-test");
    std::vector<std::string> lines;
    // Building a configuration may log other things at this level, so just the lines about clip
    // capture are kept.
    for (const auto& r : log->Records())
      if (r.message.find("Clip capture") != std::string::npos) lines.push_back(r.message);
    if (c.supported) {
      // The message after the check is evaluated only when the check fails, so front() is not
      // called on an empty list.
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      // Must stop the case here if it fails, since the next line reads the first element.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(c.why), std::string::npos) << lines[0];
      // The list holds texts alone, so the level is found by looking up the record with the same
      // message.
      for (const auto& r : log->Records()) {
        if (r.message == lines[0]) {
          EXPECT_EQ(r.level, base::LogLevel::kInfo);
        }
      }
    }
  }
  // Empty text stands for a variable that was not set, or was blank, before the test; it is then
  // left unset.
  if (!savedDisplay.empty()) ::setenv("DISPLAY", savedDisplay.c_str(), 1);
}

}  // namespace core_config_config_test
}  // namespace core::config
