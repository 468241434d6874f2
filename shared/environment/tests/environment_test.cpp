#include "shared/environment/environment.h"

#include "lib/base/log.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace environment {
namespace shared_environment_environment_test {

struct FakeConfig : BaseEnvironmentConfigI {
  bool install = false, preRelease = false, admin = false;
  std::string shared;
  bool IsInstall() const override { return install; }
  bool IsPreReleaseBuild() const override { return preRelease; }
  bool AdminApisEnabled() const override { return admin; }
  std::string SharedDataPath() const override { return shared; }
  bool IsProductionEnv() const override { return install; }
};

class BaseEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("baseenv-" + std::to_string(getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir / "shared");
    config.shared = (dir / "shared").string();
    systemFile = (dir / "system-baseEnv.json").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void WriteSystem(const std::string& text) { std::ofstream(systemFile) << text; }
  void WriteShared(const std::string& text) { std::ofstream(dir / "shared" / "baseEnv.json") << text; }
  BaseEnvironment Compute() { return ComputeBaseEnvironment(config, systemFile); }

  std::filesystem::path dir;
  std::string systemFile;
  FakeConfig config;
};

TEST_F(BaseEnvironmentTest, InstalledReleaseIgnoresOverrideFiles) {
  WriteSystem(R"({"baseKVUrl":"https://a.test"})");
  WriteShared(R"({"baseAccountsUrl":"https://b.test"})");
  config.install = true;
  EXPECT_EQ(Compute(), ProductionDefaults());

  // A pre-release build reads them but keeps the production set underneath.
  config.preRelease = true;
  BaseEnvironment want = ProductionDefaults();
  want.BaseKVUrl = "https://a.test";
  want.BaseAccountsUrl = "https://b.test";
  EXPECT_EQ(Compute(), want);

  // The administrator APIs switch to staging and read the files too.
  config.preRelease = false;
  config.admin = true;
  want = StagingDefaults();
  want.BaseKVUrl = "https://a.test";
  want.BaseAccountsUrl = "https://b.test";
  EXPECT_EQ(Compute(), want);
}

TEST_F(BaseEnvironmentTest, OverrideKeysReplaceOnlyTheirFields) {
  EXPECT_EQ(Compute(), StagingDefaults());  // a development run without files

  WriteShared(R"({"baseAccountsUrl":"https://accounts.dev.test"})");
  BaseEnvironment want = StagingDefaults();
  want.BaseAccountsUrl = "https://accounts.dev.test";
  EXPECT_EQ(Compute(), want);

  // Both files: the shared folder's wins, a key only in the system file still applies.
  WriteSystem(R"({"baseAccountsUrl":"https://sys.test","baseUserInfoUrl":"https://id.sys.test"})");
  want.BaseUserInfoUrl = "https://id.sys.test";
  EXPECT_EQ(Compute(), want);
}

TEST_F(BaseEnvironmentTest, ClientIdAndSecretAreTakenAsAPair) {
  // A secret without its id is ignored; an id without a secret brings an empty secret.
  WriteSystem(R"({"kvUrlClientSecret":"orphan-secret","accountsUrlClientSecret":"system-secret"})");
  WriteShared(R"({"accountsUrlClientID":"my-accounts-client"})");
  BaseEnvironment got = Compute();
  EXPECT_EQ(got.KVUrlClientID, StagingDefaults().KVUrlClientID);
  EXPECT_EQ(got.KVUrlClientSecret, StagingDefaults().KVUrlClientSecret);
  EXPECT_EQ(got.AccountsUrlClientID, "my-accounts-client");
  EXPECT_EQ(got.AccountsUrlClientSecret, "system-secret");  // the merged file's secret

  std::filesystem::remove(systemFile);
  got = Compute();
  EXPECT_EQ(got.AccountsUrlClientID, "my-accounts-client");
  EXPECT_EQ(got.AccountsUrlClientSecret, "");
}

// Test runs trust their loopback stand-ins through the file; an installed release never does.
TEST_F(BaseEnvironmentTest, TrustedCertificateComesOnlyFromFilesTheRunMayRead) {
  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  WriteShared(R"({"baseAccountsUrl":"https://127.0.0.1:4443","trustedCertificate":)" + nlohmann::json(pem).dump() + "}");
  EXPECT_EQ(Compute().TrustedCertificate, pem);
  EXPECT_EQ(Compute().BaseAccountsUrl, "https://127.0.0.1:4443");
  config.install = true;
  EXPECT_EQ(Compute().TrustedCertificate, "");
  config.preRelease = true;
  EXPECT_EQ(Compute().TrustedCertificate, pem);
  // Without the key every client trusts the system's roots.
  config.install = false;
  WriteShared(R"({"baseAccountsUrl":"https://127.0.0.1:4443"})");
  EXPECT_EQ(Compute().TrustedCertificate, "");
}

// The hub's analytics follow the file only where the file is read at all.
TEST_F(BaseEnvironmentTest, AnalyticsEndpointComesOnlyFromFilesTheRunMayRead) {
  WriteShared(R"({"analyticsEndpoint":"https://127.0.0.1:5443"})");
  EXPECT_EQ(Compute().AnalyticsEndpoint, "https://127.0.0.1:5443");
  config.install = true;
  EXPECT_EQ(Compute().AnalyticsEndpoint, "");
  EXPECT_EQ(ProductionDefaults().AnalyticsEndpoint, "");
  EXPECT_EQ(StagingDefaults().AnalyticsEndpoint, "");
}

TEST_F(BaseEnvironmentTest, MalformedFilesAddNothing) {
  auto lines = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("malformed-base-env", base::LogLevel::kWarning, lines);
  const std::string file = (dir / "shared" / "baseEnv.json").string();
  for (const std::string& text : {std::string("{not json"), std::string(R"({"baseKVUrl":"https://x.test"} trailing)"),
                                  std::string("[]"), std::string()}) {
    WriteShared(text);
    EXPECT_EQ(Compute(), StagingDefaults()) << text;
  }
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("malformed-base-env");
  // The damaged files are named; "[]" is JSON, only of another shape.
  int named = 0;
  for (const auto& m : lines->Messages()) named += m == file + " is not valid JSON; the base environment does without it";
  EXPECT_EQ(named, 3);
  // A wrong-typed key leaves only that key out.
  WriteShared(R"({"baseKVUrl":5,"baseUserInfoUrl":"https://id.test"})");
  BaseEnvironment want = StagingDefaults();
  want.BaseUserInfoUrl = "https://id.test";
  EXPECT_EQ(Compute(), want);
}

TEST_F(BaseEnvironmentTest, ProcessRecordIsComputedOnce) {
  WriteShared(R"({"baseKVUrl":"https://a.test"})");
  BaseEnvironment first = GetEnvironmentModel(config);
  EXPECT_EQ(first.BaseKVUrl, "https://a.test");
  std::filesystem::remove(dir / "shared" / "baseEnv.json");
  config.install = true;
  EXPECT_EQ(GetEnvironmentModel(config), first);
}

TEST(BaseEnvironmentDefaults, SetsHaveTheirForms) {
  for (const BaseEnvironment& env : {ProductionDefaults(), StagingDefaults()}) {
    // No service is asked unless the build names its address.
    for (const std::string& url : {env.BaseKVUrl, env.BaseUserInfoUrl, env.BaseAccountsUrl}) {
      EXPECT_TRUE(url.empty() || url.rfind("https://", 0) == 0) << url;
    }
    EXPECT_EQ(env.KVUrlClientID, env.AccountsUrlClientID);
  }
  EXPECT_EQ(ProductionDefaults().KVUrlClientSecret, "");
  EXPECT_EQ(ProductionDefaults().KVUrlClientID.size(), 22u);
  EXPECT_EQ(StagingDefaults().KVUrlClientID.size(), 40u);
}

}  // namespace shared_environment_environment_test
}  // namespace environment
