// The profile bridge over the real dispatch service and the real keyboard, mouse, microphone and
// headset models: a keyboard's and an earbuds case's status reaching the hub event socket
// (faked), a mouse's CPI and the microphone's outputs written into the stored documents and read
// back.
#include <gmock/gmock.h>

#include "core/db/configurations.h"
#include "core/db/core_db.h"
#include "core/db/device_tables.h"
#include "core/generic_device_settings/devices/headsets/headsets.h"
#include "core/generic_device_settings/devices/keyboards/keyboards.h"
#include "core/generic_device_settings/devices/mice/mice.h"
#include "core/generic_device_settings/devices/microphone/microphone.h"
#include "core/generic_device_settings/devices/vendor_ids.h"
#include "core/generic_device_settings/service.h"
#include "core/loadout_generic_device_settings/loadout_generic_device_settings.h"
#include "core/loadout_generic_device_settings/tests/fakes.h"
#include "core/models/configuration/tests/linked_model_fixture.h"
#include "core/models/device_game_eq_preset/device_game_eq_preset.h"
#include "core/models/global_device_settings/global_device_settings.h"
#include "core/models/global_device_settings/tests/fakes.h"

namespace core::loadout_generic_device_settings {
namespace device_models_bridge_test {

namespace devices = core::generic_device_settings::devices;
namespace gds = ::generic_device_settings;
using Broadcast = testing::FakeEvents::Broadcast;
using Json = nlohmann::json;
using ::testing::ElementsAre;

// Equals FakeUser's default id, so the configurations added here belong to the user the bridge
// writes as.
constexpr std::int64_t kUser = 1;
constexpr std::int64_t kMouse = 11, kMicrophone = 12;
// The index counts from zero: 2 selects resolution_3, whose stored 59 reads back as 5000. Slots 4
// and 5 lie beyond num_cpi_levels and hold 0.
const std::string kMouseSettings =
    R"({"batch_resolution":{"active_level_index":2,"num_cpi_levels":3,"resolution_1":9,"resolution_2":38,"resolution_3":59,"resolution_4":0,"resolution_5":0}})";
const std::string kMicrophoneSettings =
    R"({"audio_path":{"status":1},"headphone_out_level":{"level":20},"headphone_out_mute_state":{"state":0},"line_out_level":{"level":35},"line_out_mute_state":{"state":1}})";

// Registers the real models in a registry of its own and gives the bridge one profile, p1, with a
// mouse and a microphone entry. The keyboard and the earbuds case need no such entry for their
// status updates.
class DeviceModelsBridgeTest : public core::models::configuration::testing::LinkedModelTest {
 protected:
  void SetUp() override {
    LinkedModelTest::SetUp();
    core::models::configuration::SetInstance(model_);
    devices::keyboards::Register(registry_);
    devices::mice::Register(registry_);
    devices::microphone::Register(registry_);
    devices::headsets::Register(registry_);
    devices::headsets::InitializeWithDependencies(
        core::models::device_game_eq_preset::NewService(std::make_shared<core::db::CoreDB>(), nullptr, nullptr, nullptr),
        registry_);
    AddDevice(kMouse, "skellan_m2", 0x4B56183a);
    AddDevice(kMicrophone, "vocane_v1", 0x4B561111);
    // A global write is merged into a stored document, so one must exist before the microphone
    // test writes; the merge fails without it.
    ASSERT_TRUE(core::db::UpdateGlobalDeviceSettingsAndSchemaForDevice(kMicrophone, kMicrophoneSettings, 1));
    mouseConfig_ = Add("mouse", kMouseSettings, kMouse);
    // The microphone properties tested here live in the global document, but a profile entry
    // without a configuration id is refused, so the device still gets an empty configuration.
    microphoneConfig_ = Add("microphone", "{}", kMicrophone);
    global_ = std::make_shared<core::models::global_device_settings::globalDeviceSettingsService>(nullptr, deviceWrites_);
    loadouts::Loadout profile;
    profile.ID = "p1";
    profile.Configs = {{"drevon", std::to_string(kMouse), mouseConfig_}, {"drevon", std::to_string(kMicrophone), microphoneConfig_}};
    hub_->Set({profile}, "p1");
    bridge_ = service::New({hub_, events_, std::make_shared<testing::FakeDevices>(devices_->devices), model_,
                            std::make_shared<core::generic_device_settings::service>(registry_), global_,
                            std::make_shared<testing::FakeUser>()});
  }
  // Pending hooks are drained while the bridge still exists; then the bridge goes before the
  // global settings service and the base fixture it was built on.
  void TearDown() override {
    Settle();
    bridge_.reset();
    global_.reset();
    LinkedModelTest::TearDown();
  }
  // Shuts both services down so that no hook firing is left running. The check on global_ covers a
  // SetUp that stopped at its ASSERT before the service was made, since TearDown runs even then.
  void Settle() {
    model_->Shutdown();
    if (global_) global_->Shutdown();
  }

  void AddDevice(std::int64_t id, const std::string& name, std::uint32_t pid) {
    Exec("insert into devices (id, product_id, name) values (?, ?, ?)", core::db::Params(id, pid, name));
    domains::Device& d = devices_->devices[id];
    d.Id = id;
    d.Name = name;
    d.ProductId = pid;
    d.ConnectedProductId = pid;
    d.Connected = 1;
  }
  // Returns the new configuration's id. A failure is reported through EXPECT, because ASSERT
  // cannot be used in a function that returns a value, and gives an empty id, which the bridge
  // treats as no configuration.
  static std::string Add(const char* name, const std::string& settings, std::int64_t device) {
    auto id = core::db::CreateMutableConfiguration(name, kUser, device, 0, settings, "{}", 0, "0", "", 0);
    EXPECT_TRUE(id) << id.error().Text();
    return id.value_or("");
  }
  // The property values of a read, as their JSON texts.
  std::map<std::string, std::string> Read(const std::string& device) {
    auto read = bridge_->GetGenericSettingsForLoadoutDevice("p1", device);
    EXPECT_TRUE(read) << read.error().Text();
    std::map<std::string, std::string> out;
    if (read) {
      // Comparing texts rather than values also pins the order of the keys and the form of the
      // numbers, for example 5000 and not 5000.0.
      for (const auto& [k, v] : read->Settings) out[k] = *v.MarshalJSON();
    }
    return out;
  }

  devices::Registry registry_;
  std::shared_ptr<testing::FakeHub> hub_ = std::make_shared<testing::FakeHub>();
  std::shared_ptr<testing::FakeEvents> events_ = std::make_shared<testing::FakeEvents>();
  std::shared_ptr<core::models::global_device_settings::testing::ScriptedDeviceHandler> deviceWrites_ =
      std::make_shared<core::models::global_device_settings::testing::ScriptedDeviceHandler>();
  std::shared_ptr<core::models::global_device_settings::globalDeviceSettingsService> global_;
  std::shared_ptr<service> bridge_;
  std::string mouseConfig_, microphoneConfig_;
};

std::string Links(const char* wired) {
  return std::string(R"({"type":"twoFour_bt_wired","twoFourGHZStatus":"not_connected","btStatus":"not_connected","wiredStatus":")") +
         wired + R"("})";
}
// An unknown battery still carries a percent, 0, so statusKnown is what tells it from an empty
// one.
std::string Battery(bool known, int percent) {
  return std::string(R"({"type":"single_battery","statusKnown":)") + (known ? "true" : "false") + R"(,"percent":)" +
         std::to_string(percent) + R"(,"charging":false})";
}

// Follows one keyboard through connect, battery report, repeated report and disconnect. A
// broadcast holds just the properties that differ from the status known before, with their old and
// new values.
TEST_F(DeviceModelsBridgeTest, AKeyboardsCableConnectionAndEventsReachTheHub) {
  const std::string event = "EVENT_DEVICE_STATUS_CHANGED";
  module_ipc::DeviceConnectionData connected;
  connected.DeviceName = "torvik_k1";
  connected.ConnectedProductId = devices::USBId(0x1646);
  bridge_->HandleDeviceConnectionStatusUpdate(connected);
  // The level arrives as the double 64.0 and goes out as the integer 64.
  bridge_->HandleDeviceEventStatusUpdate("torvik_k1", {{"battery_status", {{"level", 64.0}}}});
  bridge_->HandleDeviceEventStatusUpdate("torvik_k1", {{"battery_status", {{"level", 64.0}}}});  // nothing new
  module_ipc::DeviceDisconnectionData gone;
  gone.DeviceName = "torvik_k1";
  gone.DisconnectedProductId = connected.ConnectedProductId;
  gone.FullyDisconnected = true;
  bridge_->HandleDeviceDisconnectionStatusUpdate(gone);

  // Four calls give three broadcasts. The disconnect also resets the battery from 64 to unknown,
  // so two statuses change at once and are listed in name order. The calls broadcast before they
  // return, so no Settle is needed here.
  EXPECT_THAT(
      events_->Sent(),
      ElementsAre(
          Broadcast{event, R"({"version":1,"device":"torvik_k1","changedStatuses":["wirelessConnection"],)"
                           R"("oldStatus":{"wirelessConnection":)" + Links("not_connected") +
                               R"(},"newStatus":{"wirelessConnection":)" + Links("connected") + "}}"},
          Broadcast{event, R"({"version":1,"device":"torvik_k1","changedStatuses":["batteryLevels"],)"
                           R"("oldStatus":{"batteryLevels":)" + Battery(false, 0) +
                               R"(},"newStatus":{"batteryLevels":)" + Battery(true, 64) + "}}"},
          Broadcast{event, R"({"version":1,"device":"torvik_k1","changedStatuses":["batteryLevels","wirelessConnection"],)"
                           R"("oldStatus":{"batteryLevels":)" + Battery(true, 64) + R"(,"wirelessConnection":)" +
                               Links("connected") + R"(},"newStatus":{"batteryLevels":)" + Battery(false, 0) +
                               R"(,"wirelessConnection":)" + Links("not_connected") + "}}"}));
}

// The case reports under its own name, but the broadcast names the dongle. The earbud links stay
// not_connected; the case link alone changes.
TEST_F(DeviceModelsBridgeTest, AnEarbudsCaseGoesOutUnderItsDongle) {
  module_ipc::DeviceConnectionData connected;
  connected.DeviceName = "pipwick_case";
  connected.ConnectedProductId = devices::USBId(0x230c);
  bridge_->HandleDeviceConnectionStatusUpdate(connected);
  // Ends inside the open quote of caseStatus, so both uses below add the value, the closing quote
  // and the braces.
  const std::string links = R"({"type":"left_right_case","leftStatus":"not_connected","rightStatus":"not_connected","caseStatus":")";
  EXPECT_THAT(events_->Sent(),
              ElementsAre(Broadcast{"EVENT_DEVICE_STATUS_CHANGED",
                                    R"({"version":1,"device":"pipwick_dongle","changedStatuses":["wirelessConnection"],)"
                                    R"("oldStatus":{"wirelessConnection":)" + links + R"(not_connected"}},"newStatus":{"wirelessConnection":)" +
                                        links + R"(connected"}}})"}));
}

TEST_F(DeviceModelsBridgeTest, AMouseCPIWriteLandsInItsConfiguration) {
  EXPECT_EQ(Read("skellan_m2").at("cpi"),
            R"({"type":"single_cpi","current":5000,"step":100,"min":100,"max":18000,"minOnboardLength":1,)"
            R"("maxOnboardLength":5,"onboard":[800,3200,5000],"index":2})");
  ASSERT_TRUE(bridge_->SetGenericDeviceSettingsForActiveLoadout(
      "skellan_m2", {{gds::PropertyCPI, Json::parse(R"({"type":"single_cpi_write_current","current":1000})")}}));
  // The active 5000 gives way to 1000 and the levels stay in ascending order: 800, 3200, 5000
  // becomes 800, 1000, 3200. The new value lands in resolution_2, so 3200 moves to resolution_3
  // and the active index goes from 2 to 1. The number of levels stays 3.
  EXPECT_EQ(Load(mouseConfig_).Settings,
            R"({"batch_resolution":{"active_level_index":1,"num_cpi_levels":3,"resolution_1":9,"resolution_2":11,)"
            R"("resolution_3":38,"resolution_4":0,"resolution_5":0}})");
  EXPECT_EQ(Read("skellan_m2").at("cpi"),
            R"({"type":"single_cpi","current":1000,"step":100,"min":100,"max":18000,"minOnboardLength":1,)"
            R"("maxOnboardLength":5,"onboard":[800,1000,3200],"index":1})");
}

TEST_F(DeviceModelsBridgeTest, AMicrophoneOutputWriteLandsInItsGlobalSettings) {
  // One value comes as JSON and the other as a typed struct; the bridge takes both forms.
  ASSERT_TRUE(bridge_->SetGenericDeviceSettingsForActiveLoadout(
      "vocane_v1", {{gds::PropertyHeadphoneOut, Json::parse(R"({"type":"headphone_out_write","volume":49.9})")},
                    {gds::PropertyAudioPath, gds::AudioPath{gds::AudioPathTypeWrite, "line_out", {}}}}));
  // The volume 49.9 is cut to 49, not rounded to 50. The audio path status turns from 1 to 2,
  // while the mute states and the line out level keep their stored values.
  EXPECT_EQ(core::db::GetGlobalDeviceSettingsForDevice(kMicrophone)->Settings,
            R"({"audio_path":{"status":2},"headphone_out_level":{"level":49},"headphone_out_mute_state":{"state":0},)"
            R"("line_out_level":{"level":35},"line_out_mute_state":{"state":1}})");
  // Both properties are kept in the global settings, so the profile's configuration is left as it
  // was.
  EXPECT_EQ(Load(microphoneConfig_).Settings, "{}");
  const auto read = Read("vocane_v1");
  EXPECT_EQ(read.at("audio_path"), R"({"type":"audio_path","current":"line_out","options":["headphone_out","line_out"]})");
  EXPECT_EQ(read.at("headphone_out"), R"({"type":"headphone_out","mute":false,"volume":49,"step":1,"min":0,"max":100})");
  // The read joins level and mute state into one property per output: level 35 with state 1 gives
  // volume 35 and mute true.
  EXPECT_EQ(read.at("line_out"), R"({"type":"line_out","mute":true,"volume":35,"step":1,"min":0,"max":100})");
}

}  // namespace device_models_bridge_test
}  // namespace core::loadout_generic_device_settings
