// The desktop client's view of the demo devices through the core's API, with the core API key the
// hub handed it: the device list holds the simulated keyboard and mouse, and a device function of
// the mouse's description file answers its value; a model the demo leaves unplugged connects
// virtually through the admin route and is then listed among the connected devices.
#include <chrono>
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/client_road.h"
#include "e2e/support/demo_suite_reads.h"
#include "e2e/support/suite.h"

namespace device_routes_road_test {

using namespace std::chrono_literals;
using e2e::DemoSuiteReads;

class DeviceRoutesRoad : public e2e::ClientRoadTest {
 protected:
  DeviceRoutesRoad() : ClientRoadTest("e2e_device_routes") {}

  base::Result<web::HttpResponse> Core(const std::string& method, const std::string& path, const std::string& body,
                                       const std::function<bool(const web::HttpResponse&)>& done) {
    return CoreCall(method, path, body, done);
  }
};

TEST_F(DemoSuiteReads, TheClientListsTheDemoDevicesAndCallsAFunctionOfTheMouse) {
  auto Core = [this](const std::string& method, const std::string& path, const std::string& body,
                     const std::function<bool(const web::HttpResponse&)>& done) { return CoreCall(method, path, body, done); };
  // Both simulated devices are linked to the user once they have connected.
  std::set<std::string> names;
  std::int64_t mouseId = 0;
  auto devices = Core("GET", "/devices", "", [&](const web::HttpResponse& a) {
    auto body = nlohmann::json::parse(a.body, nullptr, false);
    if (a.status != 200 || !body.contains("devices") || !body["devices"].is_array()) return false;
    names.clear();
    for (const auto& d : body["devices"]) {
      names.insert(d.value("name", ""));
      if (d.value("name", "") == "kelvara_demo_mouse" && d.value("connected", 0) == 1) mouseId = d.value("id", 0);
    }
    return names.count("kelvara_demo_keyboard") == 1 && mouseId != 0;
  });
  ASSERT_TRUE(devices) << devices.error().Text();
  EXPECT_EQ(names, (std::set<std::string>{"kelvara_demo_keyboard", "kelvara_demo_mouse"})) << devices->body;
  ASSERT_NE(mouseId, 0) << devices->body;

  // Each record's image is one the installation ships, served by the core from its data folder.
  const nlohmann::json listed = nlohmann::json::parse(devices->body);
  for (const auto& d : listed["devices"]) {
    const std::string url = d.value("imageUrl", "");
    const std::string prefix = "https://" + suite_->CoreAddress();
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    auto image = Core("GET", url.substr(prefix.size()), "", [](const web::HttpResponse& a) { return a.status != 401; });
    ASSERT_TRUE(image) << image.error().Text();
    EXPECT_EQ(image->status, 200) << url;
    EXPECT_EQ(image->body.substr(0, 4), "RIFF") << url;  // a WebP file
  }

  auto version = Core("POST", "/device/" + std::to_string(mouseId) + "/function/get_fw_version", "[]",
                      [](const web::HttpResponse& a) { return a.status == 200; });
  ASSERT_TRUE(version) << version.error().Text();
  EXPECT_EQ(version->body, R"({"function_data": "1.0.0"})");

  // A device function that the mouse's file does not define is a failure, hidden from the client.
  auto missing = Core("POST", "/device/" + std::to_string(mouseId) + "/function/no-such-function", "[]",
                      [](const web::HttpResponse& a) { return a.status == 200; });
  ASSERT_TRUE(missing) << missing.error().Text();
  EXPECT_EQ(missing->body, R"({"error": {"message": "Something bad happened"}})");
}

TEST_F(DeviceRoutesRoad, AVirtuallyConnectedModelIsListedAmongTheConnectedDevices) {
  auto listed = [&](const std::string& name) {
    std::set<std::string> names;
    auto connected = Core("GET", "/v1/connectedDevices", "", [&](const web::HttpResponse& a) {
      auto body = nlohmann::json::parse(a.body, nullptr, false);
      if (a.status != 200 || !body.contains("devices") || !body["devices"].is_array()) return false;
      names.clear();
      for (const auto& d : body["devices"]) names.insert(d.value("name", ""));
      return names.count("kelvara_demo_mouse") == 1;
    });
    return connected && names.count(name) == 1;
  };
  // The Torvik keyboard is in the demo's device table, but nothing plugs it in.
  EXPECT_FALSE(listed("torvik_k1"));

  auto connect = Core("POST", "/admin/productId/0x4B561646/virtualConnect", "{}",
                      [](const web::HttpResponse& a) { return a.status != 401; });
  ASSERT_TRUE(connect) << connect.error().Text();
  ASSERT_EQ(connect->status, 200) << connect->body;
  EXPECT_TRUE(e2e::WaitFor([&] { return listed("torvik_k1"); }, std::chrono::seconds(20)));
}

}  // namespace device_routes_road_test
