// The virtual-device routes over bare device declarations, a recording connector and fakes of the
// declaration's initialisation and main product id; the routes on the real UI API server.
#include "core/frontend/virtual_device_routes/virtual_device_routes.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/device/support/declaration.h"
#include "core/device/support/device_connector.h"
#include "core/frontend/communication/wrappers.h"
#include "core/frontend/tests/route_server.h"
#include "lib/base/format.h"

namespace virtual_device_routes_test {

namespace routes = core::frontend::virtual_device_routes;
using core::device::support::DeviceDeclaration;

class RecordingConnector final : public core::device::support::IDeviceConnector {
 public:
  void DeviceEvent(std::uint32_t pid, std::uint32_t flags, const std::string& json) override {
    Record(base::Sprintf("event 0x%x %d %s", pid, flags, json));
  }
  base::Status StopDevice(std::uint32_t) override { return {}; }
  base::Status PreConnect(std::uint32_t, std::uint32_t) override { return {}; }
  base::Status Connect(std::uint32_t main, std::uint32_t connected) override {
    Record(base::Sprintf("connect 0x%x 0x%x", main, connected));
    if (refuse) return base::Fail("cannot connect");
    return {};
  }
  base::Status Disconnect(std::uint32_t, std::uint32_t) override { return {}; }
  base::Status FirmwareUpdateProgress(std::uint32_t, std::uint32_t, std::uint32_t) override { return {}; }
  void MultimediaDeviceRefresh() override {}

  std::vector<std::string> Calls() {
    std::lock_guard g(mu_);
    return calls_;
  }
  bool refuse = false;

 private:
  void Record(std::string line) {
    std::lock_guard g(mu_);
    calls_.push_back(std::move(line));
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
};

// Declarations by product id: "loaded" ones are found either way, "unloaded" only with loading on.
struct World {
  std::map<std::uint32_t, std::shared_ptr<DeviceDeclaration>> loaded, unloaded;
  std::map<const DeviceDeclaration*, std::optional<std::uint32_t>> mainIds;
  std::optional<base::Error> mainError;
  std::vector<std::string> inits;
  std::shared_ptr<RecordingConnector> connector = std::make_shared<RecordingConnector>();

  routes::Services Services() {
    routes::Services s;
    s.declaration = [this](std::uint32_t pid, bool lazy) -> base::Result<std::shared_ptr<DeviceDeclaration>> {
      if (auto it = loaded.find(pid); it != loaded.end()) return it->second;
      if (auto it = unloaded.find(pid); lazy && it != unloaded.end()) {
        loaded[pid] = it->second;
        return it->second;
      }
      return std::shared_ptr<DeviceDeclaration>();
    };
    s.init = [this](DeviceDeclaration& d) -> base::Status {
      // What the device file's init code would see.
      std::string data;
      for (const auto& [api, text] : d.SimulatedReadData) data += api + "=" + text + " ";
      inits.push_back(base::Sprintf("%t %s", d.IsConnectionSimulated.load(), data));
      return {};
    };
    s.mainProductId = [this](DeviceDeclaration& d) -> base::Result<std::optional<std::uint32_t>> {
      if (mainError) return base::Fail(*mainError);
      return mainIds[&d];
    };
    s.connector = connector;
    return s;
  }
};

TEST(VirtualDeviceProductIds, HexadecimalAfterItsPrefixElseDecimal) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> id;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"4660", 4660, ""},
           {"0x1234", 0x1234, ""},
           {"0X0000ABCD", 0xABCD, ""},
           {"0xffffffff", 0xFFFFFFFFu, ""},
           {"12ab", std::nullopt, R"(Error parsing base 10 product id (12ab): strconv.ParseUint: parsing "12ab": invalid syntax)"},
           {"0x", std::nullopt, R"(Error parsing hex product id (0x): strconv.ParseUint: parsing "": invalid syntax)"},
           {"0x12x4", std::nullopt, R"(Error parsing hex product id (0x12x4): strconv.ParseUint: parsing "12x4": invalid syntax)"},
           {"4294967296", std::nullopt,
            R"(Error parsing base 10 product id (4294967296): strconv.ParseUint: parsing "4294967296": value out of range)"},
           {"0x100000000", std::nullopt,
            R"(Error parsing hex product id (0x100000000): strconv.ParseUint: parsing "100000000": value out of range)"}}) {
    SCOPED_TRACE(c.text);
    auto id = routes::ParseProductId(c.text);
    if (c.id) {
      ASSERT_TRUE(id) << id.error().Text();
      EXPECT_EQ(*id, *c.id);
    } else {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error().Text(), c.error);
    }
  }
}

TEST(VirtualDeviceConnect, ASimulatedModelConnectsWithItsReadDataAndMainProductId) {
  World w;
  auto mouse = std::make_shared<DeviceDeclaration>();
  w.unloaded[0x1234] = mouse;
  w.mainIds[mouse.get()] = 0x9999;
  mouse->SimulatedReadData["stale"] = "1";
  routes::VirtualConnectionData body;
  body.SimulatedReadData["dpi"] = nlohmann::json::parse(R"({"levels": [400, 800]})");
  body.SimulatedReadData["firmware"] = "1.0.2";
  ASSERT_TRUE(routes::VirtualConnectProductId(w.Services(), "4660", body));
  EXPECT_EQ(w.inits, std::vector<std::string>{R"(true dpi={"levels":[400,800]} firmware="1.0.2" )"});
  EXPECT_TRUE(mouse->Connected.load());
  EXPECT_EQ(mouse->MainDeviceProductId.load(), 0x9999u);
  EXPECT_EQ(w.connector->Calls(), std::vector<std::string>{"connect 0x9999 0x1234"});

  // Without a number from the device file the parsed id is the main id.
  auto headset = std::make_shared<DeviceDeclaration>();
  w.loaded[0xABCD] = headset;
  ASSERT_TRUE(routes::VirtualConnectProductId(w.Services(), "0X0000ABCD", {}));
  EXPECT_EQ(w.connector->Calls().back(), "connect 0xabcd 0xabcd");
}

TEST(VirtualDeviceConnect, FailuresNameWhatWentWrong) {
  World w;
  auto st = routes::VirtualConnectProductId(w.Services(), "0x42", {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "No device found for id 0x42");

  w.loaded[0x42] = std::make_shared<DeviceDeclaration>();
  w.mainError = base::Error("boom");
  st = routes::VirtualConnectProductId(w.Services(), "0x42", {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Error executing get-main-product-id (for original productId 0x42: boom");
  EXPECT_TRUE(w.connector->Calls().empty());

  w.mainError.reset();
  w.connector->refuse = true;
  EXPECT_THROW((void)routes::VirtualConnectProductId(w.Services(), "0x42", {}), std::runtime_error);
}

TEST(VirtualDeviceEvents, OnlyAVirtuallyConnectedModelTakesEvents) {
  World w;
  auto real = std::make_shared<DeviceDeclaration>();
  real->Connected.store(true);
  w.loaded[0x10] = real;
  auto unplugged = std::make_shared<DeviceDeclaration>();
  unplugged->IsConnectionSimulated.store(true);
  w.loaded[0x11] = unplugged;
  w.unloaded[0x12] = std::make_shared<DeviceDeclaration>();
  routes::VirtualDeviceEventsData body;
  body.SimulatedEvents = {nlohmann::json::parse(R"({"battery": 50})")};
  struct Case {
    std::string pid, error;
  };
  for (const Case& c : std::vector<Case>{
           {"0x12", "No device found for id 0x12, did you already virtually connect it?"},
           {"16", "Simulated device events cannot be sent for a real physical device"},
           {"0x11", "Simulated device must be virtually connected before device events can be sent"}}) {
    SCOPED_TRACE(c.pid);
    auto st = routes::VirtualDeviceEventsProductId(w.Services(), c.pid, body);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.error);
  }
  EXPECT_TRUE(w.connector->Calls().empty());

  ASSERT_TRUE(routes::VirtualConnectProductId(w.Services(), "0x11", {}));
  body.SimulatedEvents.push_back(nlohmann::json::parse(R"({"dpi": 800})"));
  ASSERT_TRUE(routes::VirtualDeviceEventsProductId(w.Services(), "17", body));
  EXPECT_EQ(w.connector->Calls(), (std::vector<std::string>{"connect 0x11 0x11", R"(event 0x11 17 {"battery":50})",
                                                            R"(event 0x11 17 {"dpi":800})"}));
}

TEST(VirtualDeviceRoutes, ServedWithoutAdminApis) {
  World w;
  w.unloaded[0x1234] = std::make_shared<DeviceDeclaration>();
  core::frontend::DrevonAPI api;
  api.tables.push_back([&w](core::frontend::web::Server& s) { routes::RegisterRoutes(s, w.Services()); });
  core::frontend::route_testing::RouteServer server;
  ASSERT_TRUE(server.Start(std::move(api), false));
  EXPECT_EQ(server.Call("POST", "/admin/productId/0x1234/virtualConnect", R"({"simulatedReadData": {"a": 1}})").body, "{}");
  EXPECT_EQ(w.inits, std::vector<std::string>{"true a=1 "});
  EXPECT_EQ(server.Call("POST", "/admin/productId/4660/virtualDeviceEvents", R"({"simulatedEvents": [{"b": 2}]})").body,
            "{}");
  EXPECT_EQ(w.connector->Calls().back(), R"(event 0x1234 17 {"b":2})");
  const std::string hidden(core::frontend::communication::kHiddenErrorBody);
  EXPECT_EQ(server.Call("POST", "/admin/productId/12ab/virtualConnect", "{}").body, hidden);
  EXPECT_EQ(server.Call("POST", "/admin/productId/0x99/virtualDeviceEvents", "{}").body, hidden);
  w.connector->refuse = true;
  auto a = server.Call("POST", "/admin/productId/0x1234/virtualConnect", "{}");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, "Server Error");
}

}  // namespace virtual_device_routes_test
