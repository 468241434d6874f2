// A keyboard's status through the real dispatch service and profile bridge, to the hub event
// socket (faked): what the hub hears when the keyboard connects, reports and goes away.
#include <gmock/gmock.h>

#include "core/generic_device_settings/devices/keyboards/keyboards.h"
#include "core/generic_device_settings/devices/vendor_ids.h"
#include "core/generic_device_settings/service.h"
#include "core/loadout_generic_device_settings/loadout_generic_device_settings.h"
#include "core/loadout_generic_device_settings/tests/fakes.h"
#include "core/models/configuration/tests/linked_model_fixture.h"
#include "core/models/global_device_settings/global_device_settings.h"
#include "core/models/global_device_settings/tests/fakes.h"

namespace keyboard_status_bridge_test {

namespace bridge = core::loadout_generic_device_settings;
namespace devices = core::generic_device_settings::devices;
using Broadcast = bridge::testing::FakeEvents::Broadcast;
using ::testing::ElementsAre;

// Joins the real registry, dispatch service, global settings service and bridge, with fakes for
// the hub, devices, user and event socket at the edges. Tests call the bridge's handlers and then
// read what the fake socket recorded.
class KeyboardStatusBridgeTest : public core::models::configuration::testing::LinkedModelTest {
 protected:
  void SetUp() override {
    LinkedModelTest::SetUp();
    core::models::configuration::SetInstance(model_);
    // The keyboards are registered before the dispatch service is built from the registry, so it
    // can find them by name.
    devices::keyboards::Register(registry_);
    global_ = std::make_shared<core::models::global_device_settings::globalDeviceSettingsService>(nullptr, deviceWrites_);
    service_ = bridge::service::New({std::make_shared<bridge::testing::FakeHub>(), events_,
                                     std::make_shared<bridge::testing::FakeDevices>(records_), model_,
                                     std::make_shared<core::generic_device_settings::service>(registry_), global_,
                                     std::make_shared<bridge::testing::FakeUser>()});
  }
  // The model and global settings are shut down while the bridge still exists. The bridge is then
  // released before the global service it was given, and the base fixture, which provides the
  // model, is torn down last.
  void TearDown() override {
    model_->Shutdown();
    global_->Shutdown();
    service_.reset();
    global_.reset();
    LinkedModelTest::TearDown();
  }

  devices::Registry registry_;
  std::map<std::int64_t, core::domains::Device> records_;
  // Shared with the bridge, so the test reads the same object the bridge sends to.
  std::shared_ptr<bridge::testing::FakeEvents> events_ = std::make_shared<bridge::testing::FakeEvents>();
  std::shared_ptr<core::models::global_device_settings::testing::ScriptedDeviceHandler> deviceWrites_ =
      std::make_shared<core::models::global_device_settings::testing::ScriptedDeviceHandler>();
  std::shared_ptr<core::models::global_device_settings::globalDeviceSettingsService> global_;
  std::shared_ptr<bridge::service> service_;
};

// Builds the expected connection record with only the cable state varying. Broadcasts are compared
// as text, so the field order matters as much as the values.
std::string Links(const char* wired) {
  return std::string(R"({"type":"twoFour_bt_wired","twoFourGHZStatus":"not_connected","btStatus":"not_connected","wiredStatus":")") +
         wired + R"("})";
}
// Builds the expected battery record; `Battery(true, 64)` gives a known status at 64 percent.
// Charging is fixed to false because the event sent below carries no charging value.
std::string Battery(bool known, int percent) {
  return std::string(R"({"type":"single_battery","statusKnown":)") + (known ? "true" : "false") +
         R"(,"percent":)" + std::to_string(percent) + R"(,"charging":false})";
}

TEST_F(KeyboardStatusBridgeTest, TheCableConnectionAndItsEventsReachTheHub) {
  const std::string event = "EVENT_DEVICE_STATUS_CHANGED";
  module_ipc::DeviceConnectionData connected;
  connected.DeviceName = "torvik_k1";
  // The USB form of 0x1646 selects the cable; the Bluetooth form of the same product id would
  // change `btStatus` instead of `wiredStatus`.
  connected.ConnectedProductId = static_cast<std::uint32_t>(devices::USBId(0x1646));
  service_->HandleDeviceConnectionStatusUpdate(connected);
  // The event has no connection part, so only the battery may be reported. The level arrives as
  // the floating-point 64.0 and must be shown as the integer 64.
  service_->HandleDeviceEventStatusUpdate("torvik_k1", {{"battery_status", {{"level", 64.0}}}});
  module_ipc::DeviceDisconnectionData gone;
  gone.DeviceName = "torvik_k1";
  gone.DisconnectedProductId = connected.ConnectedProductId;
  // This flag makes the keyboard drop its battery reading along with the link. Without it only the
  // cable state would change and the 64 percent would stay.
  gone.FullyDisconnected = true;
  service_->HandleDeviceDisconnectionStatusUpdate(gone);

  // Exactly three broadcasts are expected, in this order. Each lists only the properties that
  // changed, and its old values are what the earlier steps left: the battery goes from unknown to
  // 64 in the second and from 64 back to unknown in the third. The first old values come from the
  // keyboard's initial state, with all links "not_connected". The full disconnection must arrive
  // as one broadcast covering both properties, not as two.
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

}  // namespace keyboard_status_bridge_test
