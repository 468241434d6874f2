// The audio-endpoint metadata and OEM routes on the real UI API server with the core key.
#include "core/frontend/bound_service_routes/bound_service_routes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "core/frontend/tests/route_server.h"

namespace bound_service_routes_test {

namespace routes = core::frontend::bound_service_routes;

TEST(BoundServiceRoutes, AnswerTheServicesValues) {
  std::atomic<bool> msi{false};
  routes::Services services{
      .getDeviceFeaturesForAllDevices =
          [] {
            core::mm_device_info::MMDeviceApiInfo headset;
            headset.DeviceId = 7;
            headset.MMDeviceId = "{0.0.1}";
            headset.DeviceName = "Headset";
            return std::vector<core::mm_device_info::MMDeviceApiInfo>{headset};
          },
      .isMSISupportedCHID = [&msi] { return msi.load(); }};
  core::frontend::DrevonAPI api;
  api.tables.push_back([services](core::frontend::web::Server& s) { routes::RegisterRoutes(s, services); });
  core::frontend::route_testing::RouteServer server;
  ASSERT_TRUE(server.Start(std::move(api)));

  auto a = server.Call("GET", "/v1/mmDevicesMetadata");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(nlohmann::json::parse(a.body),
            nlohmann::json::parse(
                R"({"devices":[{"deviceId":7,"mmDeviceId":"{0.0.1}","deviceName":"Headset","supportedFeatures":[]}]})"));
  EXPECT_EQ(server.Call("GET", "/oemInfo").body, R"({"oemInfo": {"isMsi":false}})");
  msi = true;
  EXPECT_EQ(server.Call("GET", "/oemInfo").body, R"({"oemInfo": {"isMsi":true}})");
}

}  // namespace bound_service_routes_test
