#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tova/config/config.h"

namespace tova::config {
namespace core_props_file_test {

namespace fs = std::filesystem;

class FakeSingleInstance final : public singleinstance::ISingleInstance {
 public:
  explicit FakeSingleInstance(bool answer) : answer_(answer) {}
  bool IsSingleInstance(std::string_view name) override {
    names.emplace_back(name);
    return answer_;
  }
  std::vector<std::string> names;

 private:
  bool answer_;
};

class CorePropsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("coreprops-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "legacy");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::unique_ptr<ConfigStruct> Make(FakeSingleInstance* si, std::vector<std::string> args = {},
                                     std::string environment = "production") {
    BuildInputs in;
    in.executableFolder = (dir_ / "data").string();
    in.tlsAddress = "localhost:6328";
    in.publicAddress = "127.0.0.2:41000";
    in.env = [environment](std::string_view name) { return name == "ENVIRONMENT" ? environment : std::string(); };
    in.singleInstance = si;
    in.defaultDataPath = (dir_ / "missing-default").string();
    in.legacyCorePropsPath = (dir_ / "legacy").string();
    auto c = ConfigStruct::Build(in);
    EXPECT_TRUE(c);
    base::FlagSet fs("t", base::FlagErrorHandling::kContinueOnError);
    auto settings = (*c)->TypedSettings();
    EXPECT_TRUE(dbconfig::types::ParseFlagsWith(fs, args, settings));
    return std::move(*c);
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
};

TEST_F(CorePropsTest, FirstInstancePublishesItsAddressesWhereFoldersExist) {
  FakeSingleInstance single(true);
  auto c = Make(&single);
  auto dup = c->IsDuplicateInstance();
  ASSERT_TRUE(dup) << dup.error().Text();
  EXPECT_FALSE(*dup);
  EXPECT_EQ(single.names, std::vector<std::string>{std::string(kLockName)});
  const std::string want = "{\"encryptedAddress\":\"\",\"tovaEncryptedAddress\":\"127.0.0.1:6328\",\"address\":\"127.0.0.1:41000\"}";
  EXPECT_EQ(Read(dir_ / "data" / "coreProps.json"), want);
  EXPECT_EQ(Read(dir_ / "legacy" / "coreProps.json"), want);
  EXPECT_FALSE(fs::exists(dir_ / "missing-default")) << "shared folders are never created";
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "data" / "coreProps.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  CoreProperties read;
  ASSERT_TRUE(c->GetCoreProps(read));
  EXPECT_EQ(read.TovaEncryptedAddress, "127.0.0.1:6328");
  EXPECT_EQ(read.EncryptedAddress, "");
}

TEST_F(CorePropsTest, DuplicateAndHostedHubsWriteNothing) {
  FakeSingleInstance taken(false);
  auto dup = Make(&taken, {}, "development");
  EXPECT_TRUE(*dup->IsDuplicateInstance());
  EXPECT_EQ(taken.names, std::vector<std::string>{std::string(kDevelopmentLockName)});

  FakeSingleInstance single(true);
  auto hosted = Make(&single, {"-hosted"});
  EXPECT_FALSE(*hosted->IsDuplicateInstance());
  EXPECT_FALSE(fs::exists(dir_ / "data" / "coreProps.json"));
  CoreProperties read;
  read.EncryptedAddress = "kept";
  EXPECT_FALSE(hosted->GetCoreProps(read));
}

TEST_F(CorePropsTest, WriteFailuresNameTheCopy) {
  FakeSingleInstance single(true);
  auto c = Make(&single);
  fs::remove_all(dir_ / "data");
  auto st = c->StoreCoreProps({"127.0.0.1:1", "127.0.0.1:2", "127.0.0.1:3"});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("Could not write core properties file for client. ")) << st.error().Text();

  fs::create_directories(dir_ / "data");
  fs::permissions(dir_ / "legacy", fs::perms::owner_read | fs::perms::owner_exec);
  auto legacy = c->StoreCoreProps({"127.0.0.1:1", "127.0.0.1:2", "127.0.0.1:3"});
  fs::permissions(dir_ / "legacy", fs::perms::owner_all);
  if (geteuid() != 0) {  // root writes anyway
    ASSERT_FALSE(legacy);
    EXPECT_TRUE(legacy.error().Text().starts_with("Could not write core properties file for client at legacy path. "));
  }
  EXPECT_TRUE(fs::exists(dir_ / "data" / "coreProps.json")) << "copies written before the failure stay";

  std::ofstream(dir_ / "data" / "coreProps.json") << "{\"encryptedAddress\":5,\"address\":\"127.0.0.1:9\"";
  CoreProperties read;
  EXPECT_FALSE(c->GetCoreProps(read));
}

}  // namespace core_props_file_test
}  // namespace tova::config
