// A command binding the hub relays, through the running suite: the demo keyboard's F1 command
// deploys its default configuration and then "Game Mode". A client of the hub's event socket
// sends EVENT_KVE_COMMAND_BINDING with the command's local id, as the hub's input bridge does
// when a universal trigger fires; the core's executor deploys both in order, so the core's database
// marks "Game Mode" last deployed.
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/client_road.h"
#include "e2e/support/hub_eventing.h"

namespace command_binding_road_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CommandBindingRoad : public e2e::ClientRoadTest {
 protected:
  CommandBindingRoad() : ClientRoadTest("e2e_command_binding") {}

  std::string CoreText(const std::string& sql) const { return suite_->CoreText(sql); }
  std::string ConfigNamed(const std::string& name) const {
    return CoreText("select id from configurations where device_id = 1 and is_deleted = 0 and name = '" + name + "'");
  }
};

TEST_F(CommandBindingRoad, TheRelayedF1CommandDeploysBothKeyboardConfigurationsInOrder) {
  // The keyboard's configurations exist once it has connected, its F1 command naming both.
  std::string defaultConfig, gameMode, localId;
  ASSERT_TRUE(e2e::WaitFor(
      [&] {
        defaultConfig = ConfigNamed("Default");
        gameMode = ConfigNamed("Game Mode");
        localId = CoreText("select local_id from kve_commands where command_type = 'deploy_configs' and params like '%" +
                           gameMode + "%'");
        return !defaultConfig.empty() && !gameMode.empty() && !localId.empty();
      },
      90s))
      << "the keyboard's configurations and command were not made";
  ASSERT_EQ(CoreText("select params from kve_commands where local_id = " + localId),
            R"({"configIds":[")" + defaultConfig + R"(",")" + gameMode + R"("],"glimConfigId":""})");

  // The connector deployed the default configuration when the keyboard connected.
  ASSERT_TRUE(e2e::WaitFor([&] { return CoreText("select last_deployed from configurations where id = '" + defaultConfig + "'") == "1"; }, 30s));

  auto eventing = e2e::OpenHubEventing(*suite_, client_->Token(), client_->HubCertificate());
  ASSERT_TRUE(eventing) << eventing.error().Text();
  ASSERT_TRUE((*eventing)->Send("EVENT_KVE_COMMAND_BINDING", {{"CommandId", std::stoll(localId)}}));
  // Deployed in the command's order, "Game Mode" second: it is the one marked last deployed.
  EXPECT_TRUE(e2e::WaitFor([&] { return CoreText("select last_deployed from configurations where id = '" + gameMode + "'") == "1"; }, 60s))
      << e2e::Read(suite_->home() / "Logs" / "tova-stdout.txt");
  EXPECT_EQ(CoreText("select last_deployed from configurations where id = '" + defaultConfig + "'"), "0");
}

}  // namespace command_binding_road_test
