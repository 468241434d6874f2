#include "tova/config/config.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "lib/base/format.h"
#include "lib/base/path.h"
#include "lib/base/semver.h"
#include "shared/ioutils/tests/fake_utils.h"

namespace tova::config {
namespace tova_config_config_test {

struct Fixture {
  std::map<std::string, std::string> env{};
  std::vector<std::string> args{};
  std::optional<std::string> version = std::string("1.0.0");
  std::string marker{};
  bool harness = false;
};

// A configuration as Init would build it, from an environment, a command line and the
// installation's version.json (in a fake file system).
struct Built {
  ioutils::FakeUtils utils;
  std::unique_ptr<ConfigStruct> config;
};

std::unique_ptr<Built> Make(const Fixture& f) {
  auto b = std::make_unique<Built>();
  BuildInputs in;
  in.developmentMarker = f.marker;
  in.testHarness = f.harness;
  in.executableFolder = "/opt/tova";
  in.tlsAddress = "127.0.0.1:6327";
  in.publicAddress = "127.0.0.1:40000";
  in.env = [env = f.env](std::string_view name) {
    auto it = env.find(std::string(name));
    return it == env.end() ? std::string() : it->second;
  };
  in.utils = &b->utils;
  auto built = ConfigStruct::Build(in);
  EXPECT_TRUE(built);
  b->config = std::move(*built);
  base::FlagSet fs("tova", base::FlagErrorHandling::kContinueOnError);
  std::ostringstream sink;
  fs.SetOutput(&sink);
  auto settings = b->config->TypedSettings();
  EXPECT_TRUE(dbconfig::types::ParseFlagsWith(fs, f.args, settings)) << sink.str();
  std::string install = b->config->InstallPath();
  if (f.version) b->utils.SetFile(install + "/version.json", "{\"version\":\"" + *f.version + "\"}");
  return b;
}

TEST(Config, EntriesFromEnvironmentAndFlags) {
  auto plain = Make({});
  const ConfigStruct& c = *plain->config;
  EXPECT_EQ(c.DataPath(), "/opt/tova");
  EXPECT_EQ(c.InstallPath(), "/opt/tova");
  EXPECT_EQ(c.DBEnvironment(), "production");
  EXPECT_EQ(c.Environment(), "production");
  EXPECT_FALSE(c.AdminApisEnabled());
  EXPECT_TRUE(c.IsApiAuthEnforced()) << "authentication is on unless turned off";
  EXPECT_EQ(c.EncryptedServerAddress(), "127.0.0.1:6327");
  EXPECT_EQ(c.VyrelServerAddress(), "127.0.0.1:40000");
  EXPECT_EQ(c.WindowsClientExe(), "KelvaraTovaClient.exe");
  EXPECT_EQ(c.CoreCommandLineParams(), std::vector<std::string>{"-dbEnv=production"});
  EXPECT_TRUE(c.SubAppCommandLineParams().empty());

  // A user's own folders: the data folder and the two shared copies of coreProps.json follow
  // XDG; the installation stays the program's folder.
  const std::string runtime = ::testing::TempDir();
  auto user = Make({.env = {{"HOME", "/home/kim"}, {"XDG_RUNTIME_DIR", runtime}}});
  EXPECT_EQ(user->config->DataPath(), "/home/kim/.local/share/kelvara-tova");
  EXPECT_EQ(user->config->InstallPath(), "/opt/tova");
  EXPECT_EQ(user->config->DefaultDataPath(), "/home/kim/.local/share/kelvara-tova/");
  EXPECT_EQ(user->config->LegacyCorePropsPath(), base::path::Clean(runtime) + "/");
  EXPECT_EQ(Make({.env = {{"HOME", "/home/kim"}, {"XDG_DATA_HOME", "/data"}}})->config->DataPath(), "/data/kelvara-tova");

  auto env = Make({.env = {{"ENABLE_ADMIN_APIS", "TRUE"},
                           {"FORCE_APP_UPDATE_STAGING_SERVER", "0"},
                           {"REELMARK_STANDALONE", "true"},
                           {"APP_DATA_PATH", "/data"},
                           {"DBENV", "test"},
                           {"ENVIRONMENT", "staging"},
                           {"TOVA_API_AUTH_TOKEN", "s3cret"}}});
  EXPECT_FALSE(env->config->AdminApisEnabled()) << "only the exact text true counts";
  EXPECT_TRUE(env->config->ForceStagingServerForAppUpdate()) << "any text counts";
  EXPECT_TRUE(env->config->IsReelmarkStandalone());
  EXPECT_EQ(env->config->DataPath(), "/data");
  EXPECT_EQ(env->config->InstallPath(), "/opt/tova");
  EXPECT_EQ(env->config->Environment(), "staging");
  EXPECT_EQ(env->config->HaldenApiAuthToken(), "s3cret");

  auto flags = Make({.env = {{"ENABLE_ADMIN_APIS", "true"}},
                     .args = {"-auto", "--dbEnv", "development", "-enableDebugLog", "-useContentfulPreview",
                              "-enforceApiAuthentication=false", "-reelmarkTrace", "-enableAudioXpFutureDevices",
                              "-installPath=/inst"}});
  EXPECT_EQ(flags->config->CoreCommandLineParams(),
            (std::vector<std::string>{"-auto", "-dbEnv=development", "-enableDebugLog", "-adminApisEnabled",
                                      "-reelmarkTrace", "-enableAudioXpFutureDevices"}));
  EXPECT_EQ(flags->config->SubAppCommandLineParams(), (std::vector<std::string>{"-enableDebugLog", "-useContentfulPreview"}));
  EXPECT_FALSE(flags->config->IsApiAuthEnforced());
  EXPECT_EQ(flags->config->InstallPath(), "/inst");

  EXPECT_EQ(Make({.marker = "1", .harness = true})->config->Environment(), "development");
  EXPECT_EQ(Make({.env = {{"ENVIRONMENT", "staging"}}, .harness = true})->config->Environment(), "test");
}

TEST(Config, WebSitesAndContentAddressesAreFlagsEmptyByDefault) {
  auto plain = Make({});
  const ConfigStruct& c = *plain->config;
  EXPECT_EQ(c.HomepageContentBaseURL(), "");
  EXPECT_EQ(c.GiveawaysContentBaseURL(), "");
  EXPECT_EQ(c.DrevonContentBaseURL(), "");
  EXPECT_EQ(c.WhatsNewTestBaseURL(), "");
  EXPECT_EQ(c.WhatsNewProductionBaseURL(), "");
  EXPECT_EQ(c.DeepLinkBaseURL(), "/deeplink/tova");

  const std::vector<std::string> args = {"-webSite", "https://www.kelvara.test", "-testWebSite=https://test.kelvara.test",
                                         "-homepageContentBaseURL=https://cdn.test/home/",
                                         "-giveawaysContentBaseURL=https://cdn.test/g/",
                                         "-drevonContentBaseURL=https://cdn.test/d/",
                                         "-whatsNewTestBaseURL=https://wn-test.test/",
                                         "-whatsNewProductionBaseURL=https://wn.test/"};
  // The welcome page is the web site's for installed environments, the test site's otherwise.
  auto installed = Make({.env = {{"ENVIRONMENT", "staging"}}, .args = args});
  EXPECT_EQ(installed->config->WelcomePageURL(), "https://www.kelvara.test/tova/welcome");
  EXPECT_EQ(installed->config->DeepLinkBaseURL(), "https://www.kelvara.test/deeplink/tova");
  EXPECT_EQ(installed->config->HomepageContentBaseURL(), "https://cdn.test/home/");
  EXPECT_EQ(installed->config->GiveawaysContentBaseURL(), "https://cdn.test/g/");
  EXPECT_EQ(installed->config->DrevonContentBaseURL(), "https://cdn.test/d/");
  EXPECT_EQ(installed->config->WhatsNewTestBaseURL(), "https://wn-test.test/");
  EXPECT_EQ(installed->config->WhatsNewProductionBaseURL(), "https://wn.test/");
  auto development = Make({.args = args, .marker = "1"});
  EXPECT_EQ(development->config->WelcomePageURL(), "https://test.kelvara.test/tova/welcome");
}

TEST(Config, FlagsOfEntriesWithoutOneEndTheProcessWithStatusTwo) {
  for (std::string arg : {"-environment=development", "-tovaApiAuthToken=x", "-encryptedWebServerAddress=a", "-setauto"}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      BuildInputs in;
      in.executableFolder = "/opt/tova";
      in.env = [](std::string_view) { return std::string(); };
      auto config = ConfigStruct::Build(in);
      base::FlagSet fs("tova", base::FlagErrorHandling::kExitOnError);
      auto settings = (*config)->TypedSettings();
      std::vector<std::string> args{arg};
      (void)dbconfig::types::ParseFlagsWith(fs, args, settings);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << arg;
  }
}

TEST(Config, PathsPerEnvironment) {
  struct Case {
    std::string env;
    std::string sharedData, iconDir, coreData, coreInstall, reelmarkInstall, subAppInstall, subAppData;
  };
  for (const Case& c : std::vector<Case>{
           {"development", "/d/sharedData", "/d/externalAppIcons", "/d", "/i", "/i/reelmark", "/glimSync", "/glimSync"},
           {"production", "/d/shared/data", "/d/shared/data/externalAppIcons", "/d/apps/drevon/data",
            "/d/apps/drevon/install", "/i/apps/reelmark", "/i/apps/glimSync", "/d/apps/glimSync"},
       }) {
    auto b = Make({.env = {{"ENVIRONMENT", c.env}}, .args = {"-dataPath=/d", "-installPath=/i"}});
    const ConfigStruct& cfg = *b->config;
    EXPECT_EQ(cfg.DatabasePath(), "/d/db");
    EXPECT_EQ(cfg.LogPath(), "/d/Logs");
    EXPECT_EQ(cfg.UpdateDir(), "/d/updates");
    EXPECT_EQ(cfg.LocalizationPath(), "/i/localization");
    EXPECT_EQ(cfg.SharedDataPath(), c.sharedData) << c.env;
    EXPECT_EQ(cfg.ApplicationIconsDirectory(), c.iconDir) << c.env;
    EXPECT_EQ(cfg.CoreDataPath(), c.coreData) << c.env;
    EXPECT_EQ(cfg.CoreInstallPath(), c.coreInstall) << c.env;
    EXPECT_EQ(cfg.ReelmarkInstallPath(), c.reelmarkInstall) << c.env;
    EXPECT_EQ(*cfg.SubAppInstallPath("some/folder/glimSync"), c.subAppInstall) << c.env;
    EXPECT_EQ(*cfg.SubAppDataPath("glimSync"), c.subAppData) << c.env;
    for (std::string bad : {"", ".", "..", "x/..", "/"}) EXPECT_FALSE(cfg.SubAppInstallPath(bad)) << bad;
    EXPECT_EQ(cfg.CorePropsFileAbsolutePath(), "/d/coreProps.json");
    EXPECT_EQ(cfg.VyaiExePath(), "/i/cvvyrel/KelvaraCVVyrel.exe");
  }
  auto overridden = Make({.env = {{"TOVA_DATABASE_PATH", "/db"}, {"CORE_DATA_PATH", "/core"}}});
  EXPECT_EQ(overridden->config->DatabasePath(), "/db");
  EXPECT_EQ(overridden->config->CoreDataPath(), "/core");
}

TEST(Config, BuildKindsFromVersionFileReadOnEveryCall) {
  struct Case {
    std::optional<std::string> version;
    bool pre, local, tdc;
  };
  for (const Case& c : std::vector<Case>{{"1.2.3", false, false, false},
                                         {"1.2.3-LocalInstaller", true, true, false},
                                         {"1.2.3-TestDeviceConnections.4", true, false, true},
                                         {"1.2.3-beta", true, false, false}}) {
    auto b = Make({.version = c.version});
    std::string label = c.version.value_or("(missing)");
    EXPECT_EQ(b->config->IsPreReleaseBuild(), c.pre) << label;
    EXPECT_EQ(b->config->IsLocalInstallerInstall(), c.local) << label;
    EXPECT_EQ(b->config->IsTestDeviceConnectionsInstall(), c.tdc) << label;
    EXPECT_EQ(b->config->Environment(), c.pre ? "staging" : "production") << label;
  }
  // A file that is missing, cut short or without a semantic version stands for the build's own
  // version, whose kind every test then answers.
  auto missing = Make({.version = std::nullopt});
  const std::string built = *missing->config->GetVersion();
  ASSERT_TRUE(base::semver::Parse(built)) << built;
  auto reference = Make({.version = built});
  for (const std::optional<std::string>& text : std::vector<std::optional<std::string>>{
           std::nullopt, std::string(R"({"version": "1.2.3-Loc)"), std::string(R"({"version": "not a version"})")}) {
    auto broken = Make({.version = std::nullopt});
    if (text) broken->utils.SetFile("/opt/tova/version.json", *text);
    const std::string label = text.value_or("(missing)");
    EXPECT_EQ(*broken->config->GetVersion(), built) << label;
    EXPECT_EQ(broken->config->IsPreReleaseBuild(), reference->config->IsPreReleaseBuild()) << label;
    EXPECT_EQ(broken->config->IsLocalInstallerInstall(), reference->config->IsLocalInstallerInstall()) << label;
    EXPECT_EQ(broken->config->IsTestDeviceConnectionsInstall(), reference->config->IsTestDeviceConnectionsInstall()) << label;
  }
  auto b = Make({.env = {{"TOVA_APP_UPDATE_CHECK_INTERVAL", "1m"}}});
  EXPECT_EQ(b->config->AppUpdateCheckInterval(), "24h");
  EXPECT_EQ(b->config->TokenRefreshPercentageRemainingThreshold(), "25");
  b->utils.SetFile("/opt/tova/version.json", "{\"version\":\"2.0.0-rc.1\"}");
  EXPECT_EQ(b->config->AppUpdateCheckInterval(), "1m") << "the version is read again";
  EXPECT_EQ(*b->config->GetVersion(), "2.0.0-rc.1");
}

TEST(Config, KeysIntervalsAndSampling) {
  auto prod = Make({});
  auto staging = Make({.env = {{"ENVIRONMENT", "staging"}}});
  auto test = Make({.harness = true});
  EXPECT_EQ(prod->config->AnonymousAnalyticsWriteKey(), "Mw4Ta8Qe2Yr6Ui0Op3As7Df1Gh5Jk9Lz");
  EXPECT_EQ(staging->config->AnonymousAnalyticsWriteKey(), "Zq7Rb2Lm9Xc4Vn8Tw1Hy6Pk3Sd5Gf0Ju");
  EXPECT_EQ(prod->config->IdentifiedAnalyticsWriteKey(), "Kj2Hg6Fd0Sa4Lp8Ok1Ij5Uh9Yg3Tf7Rd");
  EXPECT_EQ(staging->config->IdentifiedAnalyticsWriteKey(), "Bx9Cv3Nm7Qw1Er5Ty8Ui2Op6As4Df0Gh");
  EXPECT_EQ(test->config->IdentifiedAnalyticsWriteKey(), "Wn5Eb1Rv9Tc3Yx7Uz2Iq6Oa0Ps4Dl8Fk");

  EXPECT_EQ(prod->config->AppUpdateCheckScheduleAccuracy(), base::kHour);
  EXPECT_EQ(Make({.env = {{"TOVA_APP_UPDATE_SCHEDULE_ACCURACY", "30m"}}})->config->AppUpdateCheckScheduleAccuracy(),
            30 * base::kMinute);
  EXPECT_EQ(Make({.env = {{"TOVA_APP_UPDATE_SCHEDULE_ACCURACY", "soon"}}})->config->AppUpdateCheckScheduleAccuracy(),
            base::kHour);
  EXPECT_EQ(Make({.env = {{"TOVA_USER_TOKEN_PERCENTAGE_REMAINING_THRESHOLD", "40"}, {"ENVIRONMENT", "staging"}}})
                ->config->TokenRefreshPercentageRemainingThreshold(),
            "40");

  EXPECT_FALSE(Make({.args = {"-sampleAllErrors"}})->config->ShouldSampleAllErrors());
  EXPECT_TRUE(Make({.args = {"-sampleAllErrors"}, .version = "1.0.0-beta"})->config->ShouldSampleAllErrors());
  EXPECT_TRUE(Make({.args = {"-sampleAllErrors"}, .marker = "1"})->config->ShouldSampleAllErrors());

  auto games = prod->config->VyaiEnabledGames();
  ASSERT_EQ(games.size(), 20u);
  EXPECT_EQ(games.front(), "VALORANT");
  EXPECT_EQ(games.back(), "STREET_FIGHTER_6");
}

TEST(Config, PrintedFormKeepsTheApiTokenOut) {
  auto b = Make({.env = {{"TOVA_API_AUTH_TOKEN", "tok-very-secret"}}, .args = {"-campaign=store"}});
  std::string v = base::Sprintf("%v", *b->config);
  std::string plus = base::Sprintf("%+v", *b->config);
  EXPECT_EQ(v.find("tok-very-secret"), std::string::npos) << v;
  EXPECT_EQ(plus.find("tok-very-secret"), std::string::npos) << plus;
  EXPECT_NE(plus.find("campaign:store"), std::string::npos) << plus;
  EXPECT_NE(plus.find("tovaApiAuthToken:<redacted>"), std::string::npos) << plus;
}

TEST(Config, YoutubeClientDocumentFromTheSettingsWithItsSecretKeptOut) {
  auto none = Make({});
  EXPECT_EQ(none->config->YoutubeClientDocument(), "");
  EXPECT_TRUE(none->config->YoutubeScopes().empty());

  auto b = Make({.env = {{"YOUTUBE_CLIENT_ID", "123-abc.apps"},
                         {"YOUTUBE_CLIENT_SECRET", "yt-very-secret"},
                         {"YOUTUBE_AUTH_URI", "https://auth.test/o"},
                         {"YOUTUBE_TOKEN_URI", "https://auth.test/token"},
                         {"YOUTUBE_REDIRECT_URIS", "urn:oob http://localhost"},
                         {"YOUTUBE_UPLOAD_SCOPE", "scope.upload"},
                         {"YOUTUBE_PROFILE_SCOPE", "scope.profile"},
                         {"YOUTUBE_USER_INFO_URL", "https://auth.test/userinfo"},
                         {"YOUTUBE_VIDEO_API_URL", "https://video.test/youtube/v3"},
                         {"YOUTUBE_UPLOAD_URL", "https://video.test/upload/youtube/v3"},
                         {"YOUTUBE_WATCH_URL", "https://watch.test"}}});
  auto doc = nlohmann::json::parse(b->config->YoutubeClientDocument());
  EXPECT_EQ(doc["installed"]["client_id"], "123-abc.apps");
  EXPECT_EQ(doc["installed"]["client_secret"], "yt-very-secret");
  EXPECT_EQ(doc["installed"]["token_uri"], "https://auth.test/token");
  EXPECT_EQ(doc["installed"]["redirect_uris"], nlohmann::json::array({"urn:oob", "http://localhost"}));
  EXPECT_EQ(b->config->YoutubeScopes(), (std::vector<std::string>{"scope.upload", "scope.profile"}));
  EXPECT_EQ(b->config->YoutubeUserInfoURL(), "https://auth.test/userinfo");
  EXPECT_EQ(b->config->YoutubeVideoAPIURL(), "https://video.test/youtube/v3");
  EXPECT_EQ(b->config->YoutubeUploadURL(), "https://video.test/upload/youtube/v3");
  EXPECT_EQ(b->config->YoutubeWatchURL(), "https://watch.test");
  std::string plus = base::Sprintf("%+v", *b->config);
  EXPECT_EQ(plus.find("yt-very-secret"), std::string::npos) << plus;
  EXPECT_NE(plus.find("youtubeClientSecret:<redacted>"), std::string::npos) << plus;
}

}  // namespace tova_config_config_test
}  // namespace tova::config

namespace tova::config {
namespace tova_config_config_test {

TEST(Config, InitBuildsOncePublishesAndMakesTheIconsFolder) {
  // In a child: Init parses the process's own command line and keeps process-wide state.
  std::string data = std::filesystem::temp_directory_path() / ("tova-init-" + std::to_string(getpid()));
  std::filesystem::create_directories(data + "/shared/data");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (const std::string& a : dbconfig::types::ProcessArguments()) {
      if (a.rfind("--gtest", 0) != 0) continue;
      if (a.find('=') == std::string::npos) {
        base::CommandLine().Bool(a.substr(2), false, "");
      } else {
        base::CommandLine().String(a.substr(2, a.find('=') - 2), "", "");
      }
    }
    setenv("APP_DATA_PATH", data.c_str(), 1);
    bool ok = Config() == nullptr;
    MarkTestHarness();
    ok = ok && Init("127.0.0.1:6327", "127.0.0.1:5000").has_value();
    ConfigI* first = Config();
    ok = ok && first && first->Environment() == "test" && first->DataPath() == data &&
         first->EncryptedServerAddress() == "127.0.0.1:6327" &&
         std::filesystem::is_directory(data + "/shared/data/externalAppIcons");
    ok = ok && Init("127.0.0.1:1", "127.0.0.1:2").has_value() && Config() == first &&
         first->EncryptedServerAddress() == "127.0.0.1:6327";
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::filesystem::remove_all(data);
}

}  // namespace tova_config_config_test
}  // namespace tova::config
