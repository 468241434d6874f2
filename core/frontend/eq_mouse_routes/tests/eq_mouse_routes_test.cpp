// The flattening, mouse-tracking and system mouse routes on the real UI API server with the core
// key: the flattening and tracking services as recording fakes, the mouse settings through a
// simulated user client of the driver that keeps what it was set to.
#include "core/frontend/eq_mouse_routes/eq_mouse_routes.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/device/driver/driver.h"
#include "core/device/driver/tests/quiet_driver.h"
#include "core/frontend/tests/route_server.h"

namespace eq_mouse_routes_test {

namespace routes = core::frontend::eq_mouse_routes;
namespace driver = core::device::driver;
using Bytes = std::vector<std::uint8_t>;

// The pointer settings' command library: a set stores speed and acceleration (bytes 8 and 12 of
// the chunk), a get answers them there; `code` is every answer's result.
class SimulatedUserClient final : public driver::testing::QuietDriver {
 public:
  driver::PacketResult SendCommand(std::uint32_t, std::uint32_t libraryType, const Bytes& p) override {
    std::lock_guard lock(mu);
    driver::PacketResult r{p, code};
    if (libraryType != 2 || p.size() < 16) return {p, 0x80000003u};
    if (p[0] == 25) {
      cpi = p[8];
      accel = p[12];
    } else if (p[0] == 26) {
      r.Data[8] = cpi;
      r.Data[12] = accel;
    }
    return r;
  }

  std::mutex mu;
  std::uint8_t cpi = 6, accel = 1;
  std::uint32_t code = 0;
};

class EqMouseRoutes : public ::testing::Test {
 protected:
  void Serve(bool withTracking) {
    routes::Handlers h;
    h.autoFlatten = {.IsAutoFlattenDevice =
                         [this](const std::string& name) {
                           Record("is " + name);
                           return name == "nyxa_pro";
                         },
                     .ManualFlattenForDevice =
                         [this](const std::string& name) -> base::Status {
                           Record("flatten " + name);
                           if (flattenErr) return base::Fail(*flattenErr);
                           return {};
                         },
                     .ShouldAutoFlattenForDevice = [this](const std::string& name) -> base::Result<bool> {
                       Record("should " + name);
                       if (name == "broken") return base::Fail("no mixer status");
                       return name == "nyxa_pro";
                     }};
    if (withTracking) {
      h.mouseTracking = {.StartTracking =
                             [this](const routes::MouseData& d) -> base::Status {
                               Record("start " + d.DeviceName + " " + std::to_string(d.Pid) + " " + std::to_string(d.Dpi) +
                                      " " + std::to_string(d.Increment));
                               if (d.Dpi == 0) return base::Fail("tracking already running");
                               return {};
                             },
                         .StopTracking = [this](std::uint32_t pid) -> base::Status {
                           Record("stop " + std::to_string(pid));
                           if (pid == 1) return base::Fail("not tracking");
                           return {};
                         }};
    }
    h.systemMouse = routes::SystemMouseOver(client);
    core::frontend::DrevonAPI api;
    api.tables.push_back([h](core::frontend::web::Server& s) { routes::RegisterRoutes(s, h); });
    ASSERT_TRUE(server.Start(std::move(api)));
  }
  void Record(std::string call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    return std::exchange(calls, {});
  }

  std::mutex mu;
  std::vector<std::string> calls;
  std::optional<base::Error> flattenErr;
  std::shared_ptr<SimulatedUserClient> client = std::make_shared<SimulatedUserClient>();
  core::frontend::route_testing::RouteServer server;
};

constexpr char kHidden[] = R"({"error": {"message": "Something bad happened"}})";

TEST_F(EqMouseRoutes, EveryRowReachesItsOperation) {
  Serve(true);
  struct Case {
    std::string method, path, body;
    long status;
    std::string wantBody;
    std::vector<std::string> wantCalls;
  };
  const Case cases[] = {
      {"POST", "/v1/device/nyxa_pro/flattenEQ", "", 200, "{}", {"is nyxa_pro", "flatten nyxa_pro"}},
      {"GET", "/v1/device/nyxa_pro/shouldFlattenEQ", "", 200, R"({"shouldAutoFlatten": true})", {"should nyxa_pro"}},
      {"GET", "/v1/device/vocane-2/shouldFlattenEQ", "", 200, R"({"shouldAutoFlatten": false})", {"should vocane-2"}},
      {"POST", "/mouseTracking/startMouseTracking", R"({"deviceName":"Kestra","pid":6936,"dpi":800,"increment":50})", 200,
       R"({"startMouseTracking": 200})", {"start Kestra 6936 800 50"}},
      {"POST", "/mouseTracking/stopMouseTracking/6936", "", 200, R"({"stopMouseTracking": 200})", {"stop 6936"}},
  };
  for (const auto& c : cases) {
    auto a = server.Call(c.method, c.path, c.body);
    EXPECT_EQ(a.status, c.status) << c.path;
    EXPECT_EQ(a.body, c.wantBody) << c.path;
    EXPECT_EQ(Calls(), c.wantCalls) << c.path;
  }
  // Names outside letters, digits, "_" and "-" reach nothing.
  EXPECT_EQ(server.Call("POST", "/v1/device/nyxa.pro/flattenEQ").status, 404);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(EqMouseRoutes, FlatteningAnswersItsOwnStatus) {
  Serve(true);
  // Not a flattening device: refused before any flattening, the name in the text.
  auto a = server.Call("POST", "/v1/device/vocane/flattenEQ");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(nlohmann::json::parse(a.body),
            nlohmann::json::parse(R"({"error":"Auto-flatten not supported for device: vocane","reasonForError":""})"));
  EXPECT_EQ(Calls(), std::vector<std::string>{"is vocane"});

  flattenErr = base::Error("profile write failed");
  a = server.Call("POST", "/v1/device/nyxa_pro/flattenEQ");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(nlohmann::json::parse(a.body), nlohmann::json::parse(R"({"error":"profile write failed","reasonForError":""})"));

  a = server.Call("GET", "/v1/device/broken/shouldFlattenEQ");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(nlohmann::json::parse(a.body), nlohmann::json::parse(R"({"error":"no mixer status","reasonForError":""})"));
}

TEST_F(EqMouseRoutes, FailedTrackingHidesTheError) {
  Serve(true);
  EXPECT_EQ(server.Call("POST", "/mouseTracking/startMouseTracking", R"({"deviceName":"Kestra","pid":1,"dpi":0})").body,
            kHidden);
  EXPECT_EQ(server.Call("POST", "/mouseTracking/stopMouseTracking/1").body, kHidden);
}

TEST_F(EqMouseRoutes, WithoutATrackingServiceTheKeyCarries500) {
  Serve(false);
  EXPECT_EQ(server.Call("POST", "/mouseTracking/startMouseTracking", R"({"deviceName":"Kestra","pid":6936,"dpi":800})").body,
            R"({"startMouseTracking": 500})");
  EXPECT_EQ(server.Call("POST", "/mouseTracking/stopMouseTracking/6936").body, R"({"stopMouseTracking": 500})");
}

TEST_F(EqMouseRoutes, SystemMouseSettingsThroughTheUserClient) {
  Serve(false);
  EXPECT_EQ(server.Call("GET", "/systemSettings/mouse").body, R"({"get_mouse_settings": {"cpi":6,"accel":1}})");
  EXPECT_EQ(server.Call("POST", "/systemSettings/setMouse", R"({"cpi":14,"accel":2})").body, "{}");
  EXPECT_EQ(server.Call("GET", "/systemSettings/mouse").body, R"({"get_mouse_settings": {"cpi":14,"accel":2}})");
  EXPECT_EQ(server.Call("POST", "/systemSettings/setDefaultMouseSettings").body, "{}");
  EXPECT_EQ(server.Call("GET", "/systemSettings/mouse").body, R"({"get_mouse_settings": {"cpi":10,"accel":0}})");
  // Without the JSON content type nothing is set.
  EXPECT_EQ(server.Call("POST", "/systemSettings/setMouse", R"({"cpi":3,"accel":3})", "text/plain").body, kHidden);
  EXPECT_EQ(client->cpi, 10);

  // A user client that refuses: both failures reach the client as the error body.
  client->code = 0xE00002C7;
  EXPECT_EQ(server.Call("POST", "/systemSettings/setMouse", R"({"cpi":3,"accel":3})").body, kHidden);
  EXPECT_EQ(server.Call("POST", "/systemSettings/setDefaultMouseSettings").body, kHidden);
  EXPECT_EQ(server.Call("GET", "/systemSettings/mouse").body, kHidden);
}

}  // namespace eq_mouse_routes_test
