#include "glimSync/config/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace glimSync::config {
namespace glimSync_config_config_test {

using Env = std::map<std::string, std::string>;

base::Result<std::shared_ptr<ConfigI>> BuildWith(Env env, std::vector<std::string> args) {
  Inputs in;
  in.Getenv = [env](std::string_view k) -> std::optional<std::string> {
    auto it = env.find(std::string(k));
    return it == env.end() ? std::nullopt : std::optional(it->second);
  };
  in.ExecutableFolder = "/opt/glim/bin/";
  in.Args = std::move(args);
  in.FreeLoopbackAddress = [] { return base::Result<std::string>("127.0.0.1:4242"); };
  return Build(std::move(in));
}

TEST(Config, DefaultsWithNoEnvironment) {
  auto c = BuildWith({}, {});
  ASSERT_TRUE(c);
  auto& cfg = **c;
  EXPECT_EQ(cfg.DataPath(), "/opt/glim/bin");
  EXPECT_EQ(cfg.InstallPath(), "/opt/glim/bin");
  EXPECT_EQ(cfg.TovaSharedDataPath(), "/opt/glim/bin");
  EXPECT_EQ(cfg.TovaSharedInstallPath(), "/opt/glim/bin");
  EXPECT_EQ(cfg.DBEnvironment(), "production");
  EXPECT_TRUE(cfg.IsProductionEnv());
  EXPECT_TRUE(cfg.OnlyAllowWhitelistedDevices());
  EXPECT_FALSE(cfg.DebugLoggingEnabled());
  EXPECT_FALSE(cfg.ShouldSampleAllErrors());
  EXPECT_EQ(cfg.EncryptedServerAddress(), "127.0.0.1:4242");
  EXPECT_TRUE(cfg.IsPreReleaseBuild());  // an empty version is no version
}

TEST(Config, EnvironmentAndOptionCases) {
  struct Case {
    const char* what;
    Env env;
    std::vector<std::string> args;
    std::function<void(const ConfigI&)> check;
  } cases[] = {
      {"address override with localhost", {{"GLIMSYNC_ENCRYPTED_WEB_SERVER_ADDRESS", "localhost:7000"}}, {},
       [](const ConfigI& c) { EXPECT_EQ(c.EncryptedServerAddress(), "127.0.0.1:7000"); }},
      {"non-loopback override refused", {{"GLIMSYNC_ENCRYPTED_WEB_SERVER_ADDRESS", "10.0.0.5:7000"}}, {},
       [](const ConfigI& c) { EXPECT_EQ(c.EncryptedServerAddress(), "127.0.0.1:4242"); }},
      {"dataPath option wins", {{"APP_DATA_PATH", "/env/data"}}, {"-dataPath=/tmp/x"},
       [](const ConfigI& c) { EXPECT_EQ(c.DatabaseFile(), "/tmp/x/db/database.db"); }},
      {"empty folder variables count as unset", {{"APP_DATA_PATH", ""}, {"DBENV", ""}}, {},
       [](const ConfigI& c) {
         EXPECT_EQ(c.DataPath(), "/opt/glim/bin");
         EXPECT_EQ(c.DBEnvironment(), "production");
       }},
      {"whitelist off", {}, {"-glimSyncV2OnlyWhitelistedDevices=false"},
       [](const ConfigI& c) { EXPECT_FALSE(c.OnlyAllowWhitelistedDevices()); }},
      {"sampling needs exactly true", {{"TOVA_SAMPLE_ALL_ERRORS", "TRUE"}}, {},
       [](const ConfigI& c) { EXPECT_FALSE(c.ShouldSampleAllErrors()); }},
      {"sampling on", {{"TOVA_SAMPLE_ALL_ERRORS", "true"}}, {}, [](const ConfigI& c) { EXPECT_TRUE(c.ShouldSampleAllErrors()); }},
      {"release version", {{"TOVA_VERSION", "2.1.0"}}, {}, [](const ConfigI& c) { EXPECT_FALSE(c.IsPreReleaseBuild()); }},
      {"pre-release version", {{"TOVA_VERSION", "2.1.0-rc.2"}}, {}, [](const ConfigI& c) { EXPECT_TRUE(c.IsPreReleaseBuild()); }},
      {"db env option and debug", {{"DBENV", "test"}}, {"-dbEnv", "development", "-enableDebugLog"},
       [](const ConfigI& c) {
         EXPECT_TRUE(c.IsDevelopmentEnv());
         EXPECT_FALSE(c.IsTestEnv());
         EXPECT_TRUE(c.DebugLoggingEnabled());
       }},
      {"peers from the environment",
       {{"DREVON_SERVER_ADDRESS", "https://127.0.0.1:1"}, {"TOVA_API_AUTH_TOKEN", "tok"}, {"DREVON_WS_ENDPOINT", "wss://x/eventing"}},
       {},
       [](const ConfigI& c) {
         EXPECT_EQ(c.DrevonServerAddress(), "https://127.0.0.1:1");
         EXPECT_EQ(c.TovaApiAuthToken(), "tok");
         EXPECT_EQ(c.DrevonWsEndpoint(), "wss://x/eventing");
       }},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    auto c = BuildWith(cs.env, cs.args);
    ASSERT_TRUE(c);
    cs.check(**c);
  }
}

TEST(Config, BadCommandLinesAndMissingPieces) {
  EXPECT_FALSE(BuildWith({}, {"-appVersion=1.0.0"}));  // not an option
  EXPECT_FALSE(BuildWith({}, {"-nope"}));
  Inputs in;
  in.Getenv = [](std::string_view) { return std::optional<std::string>(); };
  auto noExe = Build(in);
  ASSERT_FALSE(noExe);
  EXPECT_EQ(noExe.error().Text(), "Could not retrieve executable folder");
  in.ExecutableFolder = "/x";
  in.FreeLoopbackAddress = [] { return base::Result<std::string>(base::Fail("no ports")); };
  auto noPort = Build(in);
  ASSERT_FALSE(noPort);
  EXPECT_EQ(noPort.error().Text(), "Could not find a free port for the API server: no ports");
  auto real = FindFreeLoopbackAddress();
  ASSERT_TRUE(real);
  EXPECT_EQ(real->rfind("127.0.0.1:", 0), 0u);
}

TEST(Config, EnvironmentNumbersAndRates) {
  ::setenv("GLIM_TEST_RATE", "75.9", 1);
  EXPECT_EQ(GetEnvRate("GLIM_TEST_RATE", 60), 75);
  EXPECT_DOUBLE_EQ(GetEnvNumber("GLIM_TEST_RATE", 1), 75.9);
  ::setenv("GLIM_TEST_RATE", "fast", 1);
  EXPECT_EQ(GetEnvRate("GLIM_TEST_RATE", 60), 60);
  ::setenv("GLIM_TEST_RATE", "0.5", 1);
  EXPECT_EQ(GetEnvRate("GLIM_TEST_RATE", 60), 60);  // below 1: no valid period
  ::unsetenv("GLIM_TEST_RATE");
  EXPECT_DOUBLE_EQ(GetEnvNumber("GLIM_TEST_RATE", 0.1), 0.1);
}

}  // namespace glimSync_config_config_test
}  // namespace glimSync::config
