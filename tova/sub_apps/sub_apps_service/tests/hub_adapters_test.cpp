#include "tova/sub_apps/sub_apps_service/hub_adapters.h"

#include <fstream>
#include <sstream>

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

}  // namespace hub_adapters_test
}  // namespace tova::sub_apps
