// The global and profile device-settings routes on the real UI API server with the core key, over
// recording fakes of the device records and the two settings services (the profile service's
// own errors, wrapped as it wraps them).
#include "core/frontend/device_settings_routes/device_settings_routes.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/frontend/communication/wrappers.h"
#include "core/frontend/tests/route_server.h"
#include "core/loadout_generic_device_settings/loadout_generic_device_settings.h"
#include "lib/base/format.h"

namespace device_settings_routes_test {

namespace routes = core::frontend::device_settings_routes;
namespace profiles = core::loadout_generic_device_settings;
using core::domains::Device;
using nlohmann::json;

const std::string kHidden(core::frontend::communication::kHiddenErrorBody);

struct World {
  bool userFails = false;
  std::vector<std::string> calls;
  std::optional<json> stored = json::parse(R"({"version": 2, "sidetone": 3})");
  std::optional<base::Error> serviceError;
  std::optional<base::Error> profileError;
};

routes::Services FakeServices(World& w) {
  routes::Services s;
  s.currentUser = [&w]() -> base::Result<core::models::user::User> {
    if (w.userFails) return base::Fail("no current user");
    core::models::user::User u;
    u.Id = 42;
    return u;
  };
  s.userDevice = [&w](std::int64_t user, std::int64_t id) -> base::Result<Device> {
    w.calls.push_back(base::Sprintf("userDevice %d %d", user, id));
    if (id != 5) return base::Fail("not the user's device");
    Device d;
    d.Id = 5;
    return d;
  };
  auto status = [&w](std::string what) {
    return [&w, what](const Device& d, const json& settings) -> base::Status {
      w.calls.push_back(base::Sprintf("%s %d %s", what, d.Id, settings.dump()));
      if (w.serviceError) return base::Fail(*w.serviceError);
      return {};
    };
  };
  s.getSettings = [&w](const Device& d) -> base::Result<std::optional<json>> {
    w.calls.push_back(base::Sprintf("get %d", d.Id));
    if (w.serviceError) return base::Fail(*w.serviceError);
    return w.stored;
  };
  s.updateSettings = status("update");
  s.liveDeploy = status("live");
  s.redeployFromDB = [&w](const Device& d) -> base::Status {
    w.calls.push_back(base::Sprintf("redeploy %d", d.Id));
    if (w.serviceError) return base::Fail(*w.serviceError);
    return {};
  };
  s.getGenericSettingsForLoadoutDevice = [&w](const std::string& loadout,
                                              const std::string& device) -> base::Result<routes::LoadoutDeviceSettings> {
    w.calls.push_back(base::Sprintf("profile %q %q", loadout, device));
    if (w.profileError) return base::Fail(*w.profileError);
    routes::LoadoutDeviceSettings out;
    out.ConfigID = "cfg";
    out.Settings["sidetone"] = json(3);
    out.Status["batteryLevel"] = json(80);
    return out;
  };
  s.setGenericDeviceSettingsForActiveLoadout = [&w](const std::string& device, const routes::PropertyMap& settings) {
    auto text = base::JsonMarshal(settings);
    w.calls.push_back(base::Sprintf("set %q %s", device, text ? *text : text.error().Text()));
    if (w.profileError) return base::Status(base::Fail(*w.profileError));
    return base::Status();
  };
  return s;
}

class DeviceSettingsRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    core::frontend::DrevonAPI api;
    api.tables.push_back([this](core::frontend::web::Server& s) { routes::RegisterRoutes(s, FakeServices(world_)); });
    ASSERT_TRUE(server_.Start(std::move(api)));
  }

  World world_;
  core::frontend::route_testing::RouteServer server_;
};

TEST_F(DeviceSettingsRoutes, GlobalSettingsGoToTheUsersRecordOfTheDevice) {
  const std::string posted = R"({"sidetone": 4, "names": ["a", "b"]})";
  struct Case {
    std::string method, path, body, answer, call;
  };
  for (const Case& c : std::vector<Case>{
           {"GET", "/device/5/globalDeviceSettings", "", R"({"global_device_settings": {"sidetone":3,"version":2}})",
            "get 5"},
           {"POST", "/device/5/globalDeviceSettings", posted,
            R"({"global_device_settings": {"sidetone": 4, "names": ["a", "b"]}})",
            R"(update 5 {"names":["a","b"],"sidetone":4})"},
           {"POST", "/device/5/globalDeviceSettings/liveDeploy", posted,
            R"({"global_device_settings": {"sidetone": 4, "names": ["a", "b"]}})",
            R"(live 5 {"names":["a","b"],"sidetone":4})"},
           {"DELETE", "/device/5/globalDeviceSettings/liveDeploy", "", "{}", "redeploy 5"}}) {
    SCOPED_TRACE(c.method + " " + c.path);
    world_.calls.clear();
    auto a = server_.Call(c.method, c.path, c.body);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, c.answer);
    EXPECT_EQ(world_.calls, (std::vector<std::string>{"userDevice 42 5", c.call}));

    // The service's failure, another user's device and a missing user all answer the hidden error.
    world_.serviceError = base::Error("device is busy");
    EXPECT_EQ(server_.Call(c.method, c.path, c.body).body, kHidden);
    world_.serviceError.reset();
    EXPECT_EQ(server_.Call(c.method, "/device/6/" + c.path.substr(std::string("/device/5/").size()), c.body).body, kHidden);
    world_.userFails = true;
    EXPECT_EQ(server_.Call(c.method, c.path, c.body).body, kHidden);
    world_.userFails = false;
  }
  world_.stored.reset();
  EXPECT_EQ(server_.Call("GET", "/device/5/globalDeviceSettings").body, R"({"global_device_settings": null})");
  world_.calls.clear();
  EXPECT_EQ(server_.Call("POST", "/device/5/globalDeviceSettings", "{not json").body, kHidden);
  EXPECT_EQ(world_.calls, std::vector<std::string>{"userDevice 42 5"});
}

TEST_F(DeviceSettingsRoutes, ProfileSettingsAreReadByTheQuerysFirstValues) {
  auto a = server_.Call("GET", "/v2/device/config/loadout?loadoutId=L1&device=headset&device=other");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(json::parse(a.body), json::parse(R"({"loadoutConfiguration":{"device":"headset","loadoutId":"L1",
            "configId":"cfg","settings":{"sidetone":3},"statuses":{"batteryLevel":80}}})"));
  EXPECT_EQ(world_.calls.back(), R"(profile "L1" "headset")");
  world_.profileError = base::Errorf("reading: %w", profiles::ErrCouldNotFindDeviceConfigInLoadout());
  a = server_.Call("GET", "/v2/device/config/loadout");
  EXPECT_EQ(world_.calls.back(), R"(profile "" "")");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, R"({"error": "reading: could not find device config in loadout"})");
}

TEST_F(DeviceSettingsRoutes, WritingProfileSettingsAnswersTheStatusOfTheWrappedError) {
  auto a = server_.Call("POST", "/v1/device/settings", R"({"device": "headset", "settings": {"sidetone": 4}})");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{}");
  EXPECT_EQ(world_.calls.back(), R"(set "headset" {"sidetone":4})");

  world_.profileError = base::Errorf("checking: %w", profiles::ErrSettingsNotWritable());
  a = server_.Call("POST", "/v1/device/settings", R"({"device": "headset", "settings": {"sidetone": 4}})");
  EXPECT_EQ(a.status, 422);
  EXPECT_EQ(a.body, R"({"error": "Error updating settings: checking: one or more specified settings are not writable"})");
}

TEST_F(DeviceSettingsRoutes, StatusCodesFollowTheWrappedError) {
  struct Case {
    base::Error err;
    int status;
  };
  for (const Case& c : std::vector<Case>{{profiles::ErrCouldNotFindLoadout(), 404},
                                         {profiles::ErrCouldNotFindActiveLoadout(), 404},
                                         {profiles::ErrCouldNotFindDevice(), 404},
                                         {profiles::ErrCouldNotFindDeviceConfigInLoadout(), 404},
                                         {profiles::ErrSettingsNotWritable(), 422},
                                         {profiles::ErrGlobalSettingsNotAnObject(), 422},
                                         {profiles::ErrDataConversionFailed(), 422},
                                         // The same text without the identity is another error.
                                         {base::Error("could not find loadout"), 500}}) {
    SCOPED_TRACE(c.err.Text());
    EXPECT_EQ(routes::statusCodeForError(c.err), c.status);
    EXPECT_EQ(routes::statusCodeForError(base::Errorf("a: %w", base::Errorf("b: %w", c.err))), c.status);
  }
}

}  // namespace device_settings_routes_test
