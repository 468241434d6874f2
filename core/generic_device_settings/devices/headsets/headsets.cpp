// The headset model table: the seventeen models' constants, the earbuds' rules, the start
// records and the registration.
#include "core/generic_device_settings/devices/headsets/headsets.h"

#include "core/generic_device_settings/devices/vendor_ids.h"

namespace core::generic_device_settings::devices::headsets {

namespace gds = ::generic_device_settings;

PrimaryAndBackupBattery UnknownPrimaryAndBackupBattery() {
  return {gds::BatteryLevelsTypePrimaryAndBackup, false, 0, false, 0, false};
}
LeftRightCaseBattery UnknownLeftRightCaseBattery() {
  return {gds::BatteryLevelsTypeLeftRightCase, false, 0, false, false, 0, false, false, 0, false};
}
LeftRightCaseConnection NotConnectedLeftRightCase() {
  return {gds::WirelessConnectionTypeLeftRightCase, gds::ConnectionStatusNotConnected, gds::ConnectionStatusNotConnected,
          gds::ConnectionStatusNotConnected};
}

std::map<GenericDeviceProperty, PropertyStorageType> eqTwoFourGhzWritable() {
  return {{gds::PropertyEQTwoFourGhz, gds::ConfigSettingsStorage}};
}

// ---- The earbuds ----

devicePipwickDongle::devicePipwickDongle(std::shared_ptr<audio_devices_shared::eqIntermediateService> eqService,
                                         std::int64_t deviceId, std::int64_t donglePid, std::int64_t casePid,
                                         std::string name)
    : donglePID(donglePid),
      casePID(casePid),
      part_(deviceId, std::move(eqService), kHeadsetSupportedModes, UnknownLeftRightCaseBattery(), NotConnectedLeftRightCase(),
            sharedConverter<device_events::PipwickDeviceEventConverter>(), std::move(name)) {}

base::Result<PropertyMap> devicePipwickDongle::ConvertConfigSettingsToGenericDeviceProperties(std::string_view settings,
                                                                                             std::string_view) {
  return readParametricConfig(part_, settings, family::kWirelessEQError,
                              [](const pipwickDongleConfigData& config, PropertyMap& out) {
                                out.insert_or_assign(gds::PropertyEQBT,
                                                     gds::EqualizerName{gds::EQTypeEQName, config.BluetoothEQ.Name});
                              });
}

base::Result<ConfigSettingsChanges> devicePipwickDongle::ConvertGenericDevicePropertiesToConfigSettings(
    const PropertyMap& properties, std::string_view, std::string_view) {
  return writeParametricConfig(part_, properties, convertPipwickDongleParametricEQToDrevonEQ);
}

std::vector<GenericDeviceProperty> devicePipwickDongle::SupportedReadableGenericDeviceProperties() {
  return {gds::PropertyEQTwoFourGhz, gds::PropertyEQBT};
}
std::map<GenericDeviceProperty, PropertyStorageType> devicePipwickDongle::SupportedWritableGenericDevicePropertyMetadata() {
  return eqTwoFourGhzWritable();
}
std::vector<GenericDeviceProperty> devicePipwickDongle::SupportedStatusGenericDeviceProperties() {
  return {gds::PropertyWirelessConnection, gds::PropertyBatteryLevels};
}
PropertyMap devicePipwickDongle::GetCachedStatusProperties() { return part_.GenericGetCachedStatusProperties(); }

base::Result<PropertyMap> devicePipwickDongle::ConvertDeviceEventToStatusGenericDeviceProperties(const JSONMap& event) {
  return part_.GenericConvertDeviceEventToStatusGenericDeviceProperties(event);
}

// The dongle's own connection says nothing of the earbuds: only their events do.
base::Result<PropertyMap> devicePipwickDongle::ConvertDeviceConnectionToStatusGenericDeviceProperties(std::int64_t productId) {
  return part_.EditConnection([&](LeftRightCaseConnection& c) {
    if (productId != casePID) return false;
    c.CaseStatus = gds::ConnectionStatusConnected;
    return true;
  });
}

base::Result<PropertyMap> devicePipwickDongle::ConvertDeviceDisconnectionToStatusGenericDeviceProperties(
    std::int64_t productId, bool fullyDisconnected) {
  if (fullyDisconnected) {
    part_.ClearPrimaryEQCache();
    return part_.StatusUpdateFromFullDisconnect();
  }
  return part_.EditStatus([&](LeftRightCaseBattery& b, LeftRightCaseConnection& c) -> std::pair<bool, bool> {
    if (productId == casePID) {
      c.CaseStatus = gds::ConnectionStatusNotConnected;
      b.CaseStatusKnown = false;
      return {true, true};
    }
    if (productId == donglePID) {
      c.LeftStatus = gds::ConnectionStatusNotConnected;
      c.RightStatus = gds::ConnectionStatusNotConnected;
      b.LeftStatusKnown = false;
      b.RightStatusKnown = false;
      return {true, true};
    }
    return {false, false};
  });
}

// ---- The model table ----

namespace {
std::vector<std::int64_t> usbIds(std::initializer_list<std::uint32_t> pids) {
  std::vector<std::int64_t> out;
  for (std::uint32_t pid : pids) out.push_back(USBId(pid));
  return out;
}
}  // namespace

std::shared_ptr<deviceHalvernA1Tx> newHalvernA1Tx(EQBridge eqService) {
  return std::make_shared<deviceHalvernA1Tx>(std::move(eqService), 316, usbIds({0x2249, 0x2276}), usbIds({0x2244, 0x2270}),
                                             kHalvernA1Tx);
}
std::shared_ptr<deviceHalvernB1Tx> newHalvernB1Tx(EQBridge eqService) {
  return std::make_shared<deviceHalvernB1Tx>(std::move(eqService), 358, usbIds({0x227c, 0x22a0, 0x22a8, 0x22aa}),
                                             usbIds({0x227e, 0x22a1, 0x22a9, 0x22ab}), kHalvernB1Tx);
}
std::shared_ptr<deviceHalvernB1Tx> newHalvernB2Tx(EQBridge eqService) {
  return std::make_shared<deviceHalvernB1Tx>(std::move(eqService), 362, usbIds({0x229c, 0x22a4, 0x22ac}),
                                             usbIds({0x229e, 0x22a5, 0x22ad}), kHalvernB2Tx);
}
std::shared_ptr<deviceHalvernB1Tx> newHalvernB3Tx(EQBridge eqService) {
  return std::make_shared<deviceHalvernB1Tx>(std::move(eqService), 360, usbIds({0x2288, 0x22a6}), usbIds({0x2298, 0x22a7}),
                                             kHalvernB3Tx);
}
std::shared_ptr<deviceHalvernC1Tx> newHalvernC1Tx(EQBridge eqService) {
  return std::make_shared<deviceHalvernC1Tx>(std::move(eqService), 353, usbIds({0x2267}), usbIds({0x2269}), kHalvernC1Tx);
}
std::shared_ptr<deviceHalvernC1Tx> newHalvernC2Tx(EQBridge eqService) {
  return std::make_shared<deviceHalvernC1Tx>(std::move(eqService), 355, usbIds({0x226b}), usbIds({0x226d}), kHalvernC2Tx);
}
std::shared_ptr<deviceHalvernDGeneric> newHalvernDGeneric(EQBridge eqService, std::int64_t deviceId, std::int64_t rxPID,
                                                          std::int64_t txPID, std::string name,
                                                          SupportedModes supportedModes) {
  return std::make_shared<deviceHalvernDGeneric>(std::move(eqService), deviceId, std::vector<std::int64_t>{rxPID},
                                                 std::vector<std::int64_t>{txPID}, std::move(name), supportedModes);
}
std::shared_ptr<deviceHalvernDGeneric> newHalvernD1Tx(EQBridge eqService) {
  return newHalvernDGeneric(std::move(eqService), 308, USBId(0x2230), USBId(0x2232), kHalvernD1Tx, kHeadsetSupportedModes);
}
std::shared_ptr<deviceHalvernDGeneric> newHalvernD2Tx(EQBridge eqService) {
  return newHalvernDGeneric(std::move(eqService), 310, USBId(0x2251), USBId(0x2253), kHalvernD2Tx, kHeadsetSupportedModes);
}
std::shared_ptr<deviceHalvernDGeneric> newHalvernD3Tx(EQBridge eqService) {
  return newHalvernDGeneric(std::move(eqService), 340, USBId(0x2262), USBId(0x2264), kHalvernD3Tx, kHeadsetSupportedModes);
}
std::shared_ptr<devicePipwickDongle> newPipwickDongle(EQBridge eqService) {
  return std::make_shared<devicePipwickDongle>(std::move(eqService), 324, USBId(0x230a), USBId(0x230c), kPipwickDongle);
}
std::shared_ptr<devicePipwickDongle> newPipwickE2Dongle(EQBridge eqService) {
  return std::make_shared<devicePipwickDongle>(std::move(eqService), 326, USBId(0x2317), USBId(0x231a), kPipwickE2Dongle);
}
std::shared_ptr<deviceHalvernF1Tx> newHalvernF1Tx(EQBridge eqService) {
  return std::make_shared<deviceHalvernF1Tx>(std::move(eqService), usbIds({0x12e2, 0x2240}), usbIds({0x12e0}), kHalvernF1Tx);
}
std::shared_ptr<deviceHalvernF2Tx> newHalvernF2Tx(EQBridge eqService) {
  return std::make_shared<deviceHalvernF2Tx>(std::move(eqService), usbIds({0x12e8, 0x2242}), usbIds({0x12e5}), kHalvernF2Tx);
}
std::shared_ptr<deviceHalvernF3Tx> newHalvernF3Tx(EQBridge eqService) {
  return std::make_shared<deviceHalvernF3Tx>(std::move(eqService), usbIds({0x2260}), usbIds({0x225d}), kHalvernF3Tx);
}
std::shared_ptr<deviceHalvernG1> newHalvernG1(EQBridge eqService) { return std::make_shared<deviceHalvernG1>(std::move(eqService)); }
std::shared_ptr<deviceHalvernG2> newHalvernG2(EQBridge eqService) { return std::make_shared<deviceHalvernG2>(std::move(eqService)); }
std::shared_ptr<deviceHalvernH1Tx> newHalvernH1Tx(EQBridge eqService) {
  return std::make_shared<deviceHalvernH1Tx>(std::move(eqService), 364, usbIds({0x2296}), usbIds({0x2290}), kHalvernH1Tx);
}

void Register(Registry& registry) {
  registry.RegisterRedirect(kPipwickCase, kPipwickDongle);
  registry.RegisterRedirect(kPipwickE2Case, kPipwickE2Dongle);
}

void InitializeWithDependencies(std::shared_ptr<DeviceGameEqPresetsService> presets, Registry& registry) {
  EQBridge eq = audio_devices_shared::NewEqPresetsIntermediateService(std::move(presets));
  registry.RegisterDevice(kHalvernA1Tx, newHalvernA1Tx(eq));
  registry.RegisterDevice(kHalvernB1Tx, newHalvernB1Tx(eq));
  registry.RegisterDevice(kHalvernB2Tx, newHalvernB2Tx(eq));
  registry.RegisterDevice(kHalvernB3Tx, newHalvernB3Tx(eq));
  registry.RegisterDevice(kHalvernC1Tx, newHalvernC1Tx(eq));
  registry.RegisterDevice(kHalvernC2Tx, newHalvernC2Tx(eq));
  registry.RegisterDevice(kHalvernD1Tx, newHalvernD1Tx(eq));
  registry.RegisterDevice(kHalvernD2Tx, newHalvernD2Tx(eq));
  registry.RegisterDevice(kHalvernD3Tx, newHalvernD3Tx(eq));
  registry.RegisterDevice(kPipwickDongle, newPipwickDongle(eq));
  registry.RegisterDevice(kPipwickE2Dongle, newPipwickE2Dongle(eq));
  registry.RegisterDevice(kHalvernF1Tx, newHalvernF1Tx(eq));
  registry.RegisterDevice(kHalvernF2Tx, newHalvernF2Tx(eq));
  registry.RegisterDevice(kHalvernF3Tx, newHalvernF3Tx(eq));
  registry.RegisterDevice(kHalvernG1, newHalvernG1(eq));
  registry.RegisterDevice(kHalvernG2, newHalvernG2(eq));
  registry.RegisterDevice(kHalvernH1Tx, newHalvernH1Tx(eq));
}

}  // namespace core::generic_device_settings::devices::headsets
