#include "core/cloud_environment/cloud_environment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace core::cloud_environment {
namespace cloud_environment_test {

class Config final : public BaseEnvironmentConfigI {
 public:
  bool AdminApisEnabled() const override { return admin; }
  bool IsPreReleaseBuild() const override { return preRelease; }
  bool IsProductionEnv() const override { return production; }
  std::string SharedDataPath() const override { return shared; }
  bool admin = false, preRelease = false, production = false;
  std::string shared;
};

// A system file path and a shared data folder in a temporary folder.
class CoreCloudEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("cloud-env-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "shared");
    config_.shared = (dir_ / "shared").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void WriteSystem(const std::string& text) { std::ofstream(SystemPath()) << text; }
  void WriteShared(const std::string& text) { std::ofstream(dir_ / "shared" / "cloud.json") << text; }
  std::string SystemPath() const { return (dir_ / "cloud.json").string(); }
  std::string Compute() { return ComputeEnvironmentModel(config_, SystemPath()).AccountUploadUrl; }

  std::filesystem::path dir_;
  Config config_;
};

// An environment without a service address has no upload address either.
std::string UploadOf(const std::string& base) { return base.empty() ? std::string() : base + "/account"; }

TEST_F(CoreCloudEnvironment, BaseFollowsTheEnvironmentWithoutOverride) {
  struct Case {
    bool production, admin, preRelease;
    std::string base;
  };
  const Case cases[] = {
      {true, false, false, ProductionBaseUrl()},
      {true, false, true, ProductionBaseUrl()},
      {true, true, false, StagingBaseUrl()},
      {false, false, false, StagingBaseUrl()},
      {false, true, true, StagingBaseUrl()},
  };
  for (const auto& c : cases) {
    config_.production = c.production;
    config_.admin = c.admin;
    config_.preRelease = c.preRelease;
    EXPECT_EQ(Compute(), UploadOf(c.base)) << c.production << c.admin << c.preRelease;
  }
}

TEST_F(CoreCloudEnvironment, FirstReadableFileDecides) {
  config_.production = true;
  const std::string production = UploadOf(ProductionBaseUrl());
  struct Case {
    const char* name;
    std::optional<std::string> system, shared;
    std::string want;
  };
  const Case cases[] = {
      {"system file wins", R"({"baseUrl":"https://a.test"})", R"({"baseUrl":"https://b.test"})", "https://a.test/account"},
      {"shared file alone", std::nullopt, R"({"baseUrl":"https://b.test","other":1})", "https://b.test/account"},
      {"invalid system file hides the shared one", "{not json", R"({"baseUrl":"https://b.test"})", production},
      {"empty baseUrl is none", R"({"baseUrl":""})", R"({"baseUrl":"https://b.test"})", production},
      {"wrong type is none", R"({"baseUrl":5})", std::nullopt, production},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(SystemPath());
    std::filesystem::remove(dir_ / "shared" / "cloud.json");
    if (c.system) WriteSystem(*c.system);
    if (c.shared) WriteShared(*c.shared);
    EXPECT_EQ(Compute(), c.want) << c.name;
  }
  // The override holds outside production too.
  config_.production = false;
  WriteSystem(R"({"baseUrl":"https://a.test"})");
  EXPECT_EQ(Compute(), "https://a.test/account");
}

TEST_F(CoreCloudEnvironment, ProcessRecordIsComputedOnce) {
  config_.production = false;
  auto first = GetEnvironmentModel(config_);
  config_.production = true;
  WriteShared(R"({"baseUrl":"https://later.test"})");
  EXPECT_EQ(GetEnvironmentModel(config_), first) << "a later change counts from the next start";
}

}  // namespace cloud_environment_test
}  // namespace core::cloud_environment
