// The flattening, mouse-tracking and system mouse routes on the real UI API server with the core
// key, over the real services: the flattening service on a core database in a file (its flat
// presets), with the hub's side (profiles, settings, the audio mixer, the signed-in user) played
// by a fake; the tracking service on this platform's movement source, its pushes to a recording
// client socket; the mouse settings through a simulated user client of the driver that keeps
// what it was set to.
#include "core/frontend/eq_mouse_routes/eq_mouse_routes.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/db/core_db.h"
#include "core/db/tests/store_fixture.h"
#include "core/device/driver/driver.h"
#include "core/device/driver/tests/quiet_driver.h"
#include "core/frontend/outgoing/outgoing_model.h"
#include "core/frontend/outgoing/tests/recording_push.h"
#include "core/frontend/tests/route_server.h"
#include "core/models/device_game_eq_preset/device_game_eq_preset.h"
#include "core/models/mouse_tracking/mouse_tracker.h"
#include "core/models/mouse_tracking/tests/silent_tracker.h"
#include "core/models/mouse_tracking/mouse_tracking.h"
#include "core/utils/auto_flatten_eq/auto_flatten_eq.h"

namespace eq_mouse_routes_test {

namespace routes = core::frontend::eq_mouse_routes;
namespace driver = core::device::driver;
namespace flatten = core::utils::auto_flatten_eq;
namespace gds = generic_device_settings;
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

// The hub as the flattening service sees it: the audio mixer ready and onboarded, the setting on,
// an active profile whose settings of a device are `settings`, and the profile writes it took.
// Nothing is connected for the signed-in user, so starting flattens nothing.
class Hub final : public flatten::LoadoutsAPI,
                  public flatten::UserService,
                  public flatten::EventManager,
                  public flatten::DeviceService,
                  public flatten::DeviceConnector,
                  public flatten::ProfileBridge,
                  public flatten::SettingsService,
                  public flatten::Config,
                  public flatten::SubAppsView,
                  public flatten::FutureDevicesFlag {
 public:
  base::Result<loadouts::Loadout> GetActiveLoadout() override {
    std::lock_guard lock(mu);
    if (down) return base::Fail(*down);
    loadouts::Loadout l;
    l.ID = "active-profile";
    return l;
  }
  base::Result<core::models::user::User> GetCurrent() override {
    core::models::user::User u;
    u.Id = 1;
    return u;
  }
  base::Status BroadcastEvent(std::string_view, const base::JsonAny&) override { return {}; }
  std::string Register(std::string, std::function<void(const nlohmann::json&)>) override { return "1"; }
  base::Result<std::vector<core::domains::Device>> UserConnectedDevices(std::int64_t) override {
    return std::vector<core::domains::Device>{};
  }
  void RegisterDeviceConnectCb(std::function<void(core::domains::Device)>) override {}
  base::Result<gds::PropertyMap> GetGenericSettingsForLoadoutDevice(const std::string&, const std::string& name) override {
    std::lock_guard lock(mu);
    auto it = settings.find(name);
    if (it == settings.end()) return base::Fail("no settings for " + name);
    return it->second;
  }
  base::Status SetGenericDeviceSettingsForActiveLoadout(const std::string& name, const gds::PropertyMap& properties) override {
    std::lock_guard lock(mu);
    if (down) return base::Fail(*down);
    for (const auto& [key, value] : properties) {
      if (const auto* preset = std::get_if<gds::EQSetPreset>(&value.AsVariant())) writes.push_back(name + " " + key + " " + preset->ID);
    }
    return {};
  }
  base::Result<bool> Bool(const std::string& key) override { return key == flatten::kAutoFlattenSetting; }
  bool UseAudioXpFutureDevices() const override { return false; }
  module_ipc::IpcResponse Get(const std::string&, const std::string&) override {
    module_ipc::IpcResponse r;
    r.Status = 200;
    r.Value = {{"isOnboardingDone", true}, {"mode", "classic"}};
    return r;
  }
  bool IsSubAppReady(const std::string& name) override { return name == flatten::kMurmelSubApp; }
  void RegisterSubAppDisabledCallback(const std::string&, std::function<void()>) override {}
  void RegisterSubAppReadyCallback(const std::string&, std::function<void()>) override {}
  bool IsAudioXPFutureDevice(const std::string&) override { return false; }

  std::vector<std::string> Writes() {
    std::lock_guard lock(mu);
    return std::exchange(writes, {});
  }

  std::mutex mu;
  std::optional<base::Error> down;  // the hub's answer to profile reads and writes
  std::map<std::string, gds::PropertyMap> settings;
  std::vector<std::string> writes;
};

class EqMouseRoutes : public core::db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    presets = core::models::device_game_eq_preset::NewService(std::make_shared<core::db::CoreDB>(), nullptr, nullptr, nullptr);
    ASSERT_TRUE(presets);
  }
  void TearDown() override {
    if (tracking) {
      EXPECT_TRUE(tracking->WaitForTasks(std::chrono::seconds(5)));
    }
    StoreTest::TearDown();
  }
  void Serve(bool withTracking) {
    class Presets final : public flatten::EQPresets {
     public:
      explicit Presets(std::shared_ptr<core::models::device_game_eq_preset::DeviceGameEqpresetService> s) : s_(std::move(s)) {}
      base::Result<core::domains::GameEQPreset> GetDefaultEqForSupportedMode(std::int64_t mode) override {
        return s_->GetDefaultEqForSupportedMode(mode);
      }

     private:
      std::shared_ptr<core::models::device_game_eq_preset::DeviceGameEqpresetService> s_;
    };
    auto service = flatten::autoFlattenEQService::New(
        {hub, hub, hub, hub, hub, std::make_shared<Presets>(presets), hub, hub, hub, hub, hub});
    service->Initialize();
    routes::Handlers h;
    h.autoFlatten = routes::AutoFlattenOver(service);
    if (withTracking) {
      tracking = std::make_shared<core::models::mouse_tracking::mouseTrackingService>(
          std::make_shared<core::models::mouse_tracking::testing::SilentTracker>(),
          std::make_shared<core::frontend::outgoing::OutgoingModel>(socket));
    }
    h.mouseTracking = routes::MouseTrackingOver(tracking);
    h.systemMouse = routes::SystemMouseOver(client);
    core::frontend::DrevonAPI api;
    api.tables.push_back([h](core::frontend::web::Server& s) { routes::RegisterRoutes(s, h); });
    ASSERT_TRUE(server.Start(std::move(api)));
  }
  // The shipped flat preset of an EQ mode, as the preset service reads it.
  std::string FlatPreset(std::int64_t mode) {
    auto p = presets->GetDefaultEqForSupportedMode(mode);
    return p ? p->Id : "none: " + p.error().Text();
  }
  static gds::PropertyMap Eq(std::string name, bool maker) {
    gds::ParametricEQ eq;
    eq.EQType = gds::EQTypeParametricEQ;
    eq.Name = std::move(name);
    eq.Metadata.IsKelvaraPreset = maker;
    gds::PropertyMap m;
    m.emplace(gds::PropertyEQTwoFourGhz, eq);
    return m;
  }

  std::shared_ptr<Hub> hub = std::make_shared<Hub>();
  std::shared_ptr<core::models::device_game_eq_preset::DeviceGameEqpresetService> presets;
  std::shared_ptr<core::frontend::outgoing::testing::RecordingPushServer> socket =
      std::make_shared<core::frontend::outgoing::testing::RecordingPushServer>();
  std::shared_ptr<core::models::mouse_tracking::mouseTrackingService> tracking;
  std::shared_ptr<SimulatedUserClient> client = std::make_shared<SimulatedUserClient>();
  core::frontend::route_testing::RouteServer server;
};

constexpr char kHidden[] = R"({"error": {"message": "Something bad happened"}})";

TEST_F(EqMouseRoutes, EveryRowReachesItsService) {
  Serve(true);
  hub->settings["halvern_b1_tx"] = Eq("Bass Boost", false);
  hub->settings["halvern_c1_tx"] = Eq("Flat", true);
  const std::string flat = FlatPreset(3);
  ASSERT_EQ(flat.size(), 36u) << flat;

  // A listed headset takes the shipped flat preset of its EQ mode into the active profile.
  auto a = server.Call("POST", "/v1/device/halvern_b1_tx/flattenEQ");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{}");
  EXPECT_EQ(hub->Writes(), std::vector<std::string>{"halvern_b1_tx eq_twoFourGhz " + flat});
  const std::pair<std::string, std::string> should[] = {
      {"halvern_b1_tx", R"({"shouldAutoFlatten": true})"},  // another EQ in the profile
      {"halvern_c1_tx", R"({"shouldAutoFlatten": false})"},  // the maker's flat one already
      {"vocane-2", R"({"shouldAutoFlatten": false})"},       // not a listed headset
  };
  for (const auto& [name, want] : should) {
    a = server.Call("GET", "/v1/device/" + name + "/shouldFlattenEQ");
    EXPECT_EQ(a.status, 200) << name;
    EXPECT_EQ(a.body, want) << name;
  }

  a = server.Call("POST", "/mouseTracking/startMouseTracking", R"({"deviceName":"Kestra","pid":6936,"dpi":800,"increment":50})");
  EXPECT_EQ(a.body, R"({"startMouseTracking": 200})");
  EXPECT_TRUE(tracking->IsTracking());
  a = server.Call("POST", "/mouseTracking/stopMouseTracking/6936");
  EXPECT_EQ(a.body, R"({"stopMouseTracking": 200})");
  EXPECT_FALSE(tracking->IsTracking());
  ASSERT_TRUE(tracking->WaitForTasks(std::chrono::seconds(5)));
  // The client hears that the measurement ended, at no progress.
  const auto sent = socket->Sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), R"(EVENT_MOUSE_TRACKER {"mouseTrackData":{"progress":0,"dpi":0,"isTracking":false},"deviceName":"Kestra"})");

  // Names outside letters, digits, "_" and "-" reach nothing.
  EXPECT_EQ(server.Call("POST", "/v1/device/halvern.b1/flattenEQ").status, 404);
  EXPECT_TRUE(hub->Writes().empty());
}

TEST_F(EqMouseRoutes, FlatteningAnswersItsOwnStatus) {
  Serve(true);
  // Not a flattening device: refused before any flattening, the name in the text.
  auto a = server.Call("POST", "/v1/device/vocane/flattenEQ");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(nlohmann::json::parse(a.body),
            nlohmann::json::parse(R"({"error":"Auto-flatten not supported for device: vocane","reasonForError":""})"));
  EXPECT_TRUE(hub->Writes().empty());

  // The database ships no flat preset of EQ mode 8, which the Halvern G1 uses.
  const std::string missing = FlatPreset(8);
  ASSERT_TRUE(missing.starts_with("none: ")) << missing;
  a = server.Call("POST", "/v1/device/halvern_g1/flattenEQ");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(nlohmann::json::parse(a.body), (nlohmann::json{{"error", missing.substr(6)}, {"reasonForError", ""}}));

  // The hub refuses the profile's read and write.
  hub->down = base::Error("hub unreachable");
  a = server.Call("POST", "/v1/device/halvern_b1_tx/flattenEQ");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(nlohmann::json::parse(a.body), nlohmann::json::parse(R"({"error":"hub unreachable","reasonForError":""})"));
  a = server.Call("GET", "/v1/device/halvern_b1_tx/shouldFlattenEQ");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(nlohmann::json::parse(a.body), nlohmann::json::parse(R"({"error":"hub unreachable","reasonForError":""})"));
  EXPECT_TRUE(hub->Writes().empty());
}

TEST_F(EqMouseRoutes, FailedTrackingHidesTheError) {
  Serve(true);
  // No CPI to measure against; and a stop from a mouse that is not being measured.
  EXPECT_EQ(server.Call("POST", "/mouseTracking/startMouseTracking", R"({"deviceName":"Kestra","pid":1,"dpi":0})").body,
            kHidden);
  EXPECT_FALSE(tracking->IsTracking());
  EXPECT_EQ(server.Call("POST", "/mouseTracking/startMouseTracking", R"({"deviceName":"Kestra","pid":6936,"dpi":800,"increment":50})").body,
            R"({"startMouseTracking": 200})");
  EXPECT_EQ(server.Call("POST", "/mouseTracking/stopMouseTracking/1").body, kHidden);
  EXPECT_TRUE(tracking->IsTracking());
  EXPECT_EQ(server.Call("POST", "/mouseTracking/stopMouseTracking/6936").body, R"({"stopMouseTracking": 200})");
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
