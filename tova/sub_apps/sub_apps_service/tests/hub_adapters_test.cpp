#include "tova/sub_apps/sub_apps_service/hub_adapters.h"

#include <fstream>
#include <sstream>

#include "shared/launcher_core_file/launcher_core_file.h"
#include "tova/sub_apps/sub_apps_service/tests/fixture.h"

namespace tova::sub_apps {
namespace hub_adapters_test {

TEST(HubAdapters, CoreRegistrationRewritesThePropertiesFileThroughTheHubServices) {
  auto dir = testing::TestDir("adapters");
  std::filesystem::create_directories(dir / "data");
  config::BuildInputs in;
  in.executableFolder = (dir / "install").string();
  in.tlsAddress = "127.0.0.1:6327";
  in.publicAddress = "127.0.0.1:41000";
  in.env = [&](std::string_view name) -> std::string {
    if (name == "APP_DATA_PATH") return (dir / "data").string();
    if (name == "APP_INSTALL_PATH") return (dir / "install").string();
    if (name == "ENVIRONMENT") return "production";
    return "";
  };
  in.defaultDataPath = (dir / "no-default").string();
  in.legacyCorePropsPath = (dir / "no-legacy").string();
  auto cfg = config::ConfigStruct::Build(in);
  ASSERT_TRUE(cfg) << cfg.error().Text();

  HubConfig hub(**cfg);
  EXPECT_EQ(hub.CoreInstallPath(), (*cfg)->CoreInstallPath());
  EXPECT_EQ(hub.EncryptedServerAddress(), "127.0.0.1:6327");
  EXPECT_EQ(*hub.SubAppInstallPath("tools/murmel"), *(*cfg)->SubAppInstallPath("tools/murmel"));
  EXPECT_FALSE(hub.SubAppInstallPath(".."));

  ASSERT_TRUE((*cfg)->StoreCoreProps({"", "127.0.0.1:6327", "127.0.0.1:41000"}));
  auto props = core_props::Service::New(cfg->get());
  ASSERT_TRUE(props);
  HubCoreProps rewrite(**props, **cfg);
  rewrite.StoreCoreEncryptedAddress("127.0.0.1:5555");

  std::ifstream file(dir / "data" / "coreProps.json");
  std::stringstream text;
  text << file.rdbuf();
  config::CoreProperties stored;
  ASSERT_TRUE(base::JsonUnmarshal(text.str(), stored)) << text.str();
  EXPECT_EQ(stored, (config::CoreProperties{"127.0.0.1:5555", "127.0.0.1:6327", "127.0.0.1:41000"}));
  std::filesystem::remove_all(dir);
}

TEST(HubAdapters, TheLauncherFileIsPrivateReplacesALinkAndGoesAtShutdown) {
  namespace fs = std::filesystem;
  auto dir = testing::TestDir("launcher-file");
  fs::create_directories(dir / "data");
  fs::create_directories(dir / "run");
  config::BuildInputs in;
  in.executableFolder = (dir / "install").string();
  in.env = [&](std::string_view name) -> std::string { return name == "APP_DATA_PATH" ? (dir / "data").string() : ""; };
  in.defaultDataPath = (dir / "no-default").string();
  in.legacyCorePropsPath = (dir / "no-legacy").string();
  auto cfg = config::ConfigStruct::Build(in);
  ASSERT_TRUE(cfg) << cfg.error().Text();
  auto props = core_props::Service::New(cfg->get());
  ASSERT_TRUE(props);

  // A link planted in the file's place must not lead the write elsewhere.
  std::ofstream(dir / "victim") << "untouched";
  const fs::path file = dir / "run" / std::string(shared::launcher_core_file::kFileName);
  fs::create_symlink(dir / "victim", file);

  HubCoreProps hub(**props, **cfg, "the-core-key", (dir / "run").string());
  hub.StoreLauncherCoreFile("127.0.0.1:7000", "PEM-CORE");
  ASSERT_FALSE(fs::is_symlink(file));
  std::stringstream victim;
  victim << std::ifstream(dir / "victim").rdbuf();
  EXPECT_EQ(victim.str(), "untouched");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  EXPECT_EQ(text.str(), R"({"encryptedAddress":"127.0.0.1:7000","coreApiKey":"the-core-key","coreCertificate":"PEM-CORE"})");

  hub.RemoveLauncherCoreFile();
  EXPECT_FALSE(fs::exists(file));
  fs::remove_all(dir);
}

}  // namespace hub_adapters_test
}  // namespace tova::sub_apps
