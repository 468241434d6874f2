// The headset and earbuds models: eleven families serving seventeen registry names, their
// constructors, and their registration.
//
// Every family reads and writes the EQ of a configuration's settings document through its EQ
// part (the parametric-EQ part of audio_devices_shared, or the legacy-EQ part of legacy_eq.h),
// and keeps its battery and link status in a wireless status cache (wireless_status.h) fed by
// its device-event converter (device_events/). The transmitter families (A1, H1, B, C, D, F1-F3)
// are one template over a family record (`F`) naming its EQ part, battery record, converter,
// readable properties and error texts; the earbuds and the wired G models have their own.
//
// Ids are combined product ids (vendor_ids.h, the USB vendor id). A receiver id that connects
// marks the cable link, a transmitter id the 2.4 GHz link; an id outside the model's lists
// changes and reports nothing. No headset has global settings, and none ever changes the
// undeployed settings document.
//
// Every model is shared by all devices of its name and by every task: status changes hold the
// cache's lock, the EQ cache its own (lock order: neither is held while the other is taken; a
// full disconnection empties the EQ cache before it takes the status lock).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/generic_device_settings/devices/audio_devices_shared/eq_presets_intermediate.h"
#include "core/generic_device_settings/devices/audio_devices_shared/parametric_eq_headset.h"
#include "core/generic_device_settings/devices/defaults.h"
#include "core/generic_device_settings/devices/headsets/device_events/device_events.h"
#include "core/generic_device_settings/devices/headsets/eq_families.h"
#include "core/generic_device_settings/devices/headsets/legacy_eq.h"
#include "core/generic_device_settings/devices/registry.h"
#include "core/generic_device_settings/devices/wireless_status.h"
#include "lib/base/error.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "shared/generic_device_settings/properties.h"
#include "shared/generic_device_settings/values.h"

namespace core::generic_device_settings::devices::headsets {

using audio_devices_shared::DeviceGameEqPresetsService;
using audio_devices_shared::SupportedModes;
using TwoFourBTWired = ::generic_device_settings::TwoFourBTWiredStatus;
using SingleBattery = ::generic_device_settings::SingleBatteryStatus;
using PrimaryAndBackupBattery = ::generic_device_settings::PrimaryAndBackupBatteryStatus;
using LeftRightCaseBattery = ::generic_device_settings::LeftRightCaseBatteryStatus;
using LeftRightCaseConnection = ::generic_device_settings::LeftRightCaseConnectionStatus;

// Registry names.
inline constexpr char kHalvernA1Tx[] = "halvern_a1_tx";
inline constexpr char kHalvernB1Tx[] = "halvern_b1_tx";
inline constexpr char kHalvernB2Tx[] = "halvern_b2_tx";
inline constexpr char kHalvernB3Tx[] = "halvern_b3_tx";
inline constexpr char kHalvernC1Tx[] = "halvern_c1_tx";
inline constexpr char kHalvernC2Tx[] = "halvern_c2_tx";
inline constexpr char kHalvernD1Tx[] = "halvern_d1_tx";
inline constexpr char kHalvernD2Tx[] = "halvern_d2_tx";
inline constexpr char kHalvernD3Tx[] = "halvern_d3_tx";
inline constexpr char kPipwickDongle[] = "pipwick_dongle";
inline constexpr char kPipwickE2Dongle[] = "pipwick_e2_dongle";
inline constexpr char kHalvernF1Tx[] = "halvern_f1_tx";
inline constexpr char kHalvernF2Tx[] = "halvern_f2_tx";
inline constexpr char kHalvernF3Tx[] = "halvern_f3_tx";
inline constexpr char kHalvernG1[] = "halvern_g1";
inline constexpr char kHalvernG2[] = "halvern_g2";
inline constexpr char kHalvernH1Tx[] = "halvern_h1_tx";
// The earbuds' charging cases, served by their dongles' models.
inline constexpr char kPipwickCase[] = "pipwick_case";
inline constexpr char kPipwickE2Case[] = "pipwick_e2_case";

// The EQ modes every parametric model asks the preset store for: 2.4 GHz and Bluetooth.
inline constexpr SupportedModes kHeadsetSupportedModes = 3;

// Start records: every link "not_connected", no battery known.
PrimaryAndBackupBattery UnknownPrimaryAndBackupBattery();
LeftRightCaseBattery UnknownLeftRightCaseBattery();
LeftRightCaseConnection NotConnectedLeftRightCase();
inline SingleBattery UnknownBattery(const SingleBattery*) { return UnknownSingleBattery(); }
inline PrimaryAndBackupBattery UnknownBattery(const PrimaryAndBackupBattery*) { return UnknownPrimaryAndBackupBattery(); }

// The one stateless converter of type C that every model of its family shares.
template <class C>
std::shared_ptr<const C> sharedConverter() {
  static const std::shared_ptr<const C> converter = std::make_shared<const C>();
  return converter;
}

// ---- EQ operations shared by the families ----

// The configuration's EQ properties through a parametric part: `eq_twoFourGhz` resolved, then
// whatever `addOthers(config, properties)` adds; a failure wrapped by `wrap` (with %w).
template <class Part, class AddOthers>
base::Result<PropertyMap> readParametricConfig(Part& part, std::string_view settings, std::string_view wrap,
                                               AddOthers&& addOthers) {
  auto read = part.UnmarshalConfigAndFetchPrimaryEQ(settings);
  if (!read.Error) return base::Fail(base::Errorf(wrap, read.Error.error()));
  addOthers(read.Config, read.Properties);
  return std::move(read.Properties);
}

// A written `eq_twoFourGhz` as the settings change {"parametric_eq": <family setting>}; nothing
// for a map without it.
template <class Part, class Convert>
base::Result<ConfigSettingsChanges> writeParametricConfig(Part& part, const PropertyMap& properties, Convert&& convert) {
  if (!properties.contains(::generic_device_settings::PropertyEQTwoFourGhz)) return ConfigSettingsChanges{};
  auto eq = part.FetchParametricEQForSetPreset(properties);
  if (!eq) return base::Fail(base::Errorf("Error in FetchParametricEQForSetPreset: %w", eq.error()));
  auto value = base::JsonToValue(convert(*part.eqService, *eq));
  if (!value) return std::unexpected(value.error());
  return ConfigSettingsChanges{{{"parametric_eq", std::move(*value)}}, {}};
}

// The legacy-EQ read, as the F and G families word its failure.
template <class Part>
base::Result<PropertyMap> readLegacyConfig(const Part& part, std::string_view settings) {
  auto read = part.UnmarshalConfigAndSetGenericDeviceProperties(settings);
  if (!read) return base::Fail(base::Errorf("Error in ConvertConfigSettingsToGenericDeviceProperties: %w", read.error()));
  return read;
}

// The legacy-EQ write; `wrap` words its failure (an empty text passes it on as it came).
template <class Part>
base::Result<ConfigSettingsChanges> writeLegacyConfig(const Part& part, const PropertyMap& properties, std::string_view wrap) {
  auto changes = part.GetLegacyEQSettingsFromGenericDeviceProperties(properties);
  if (!changes) {
    if (wrap.empty()) return std::unexpected(changes.error());
    return base::Fail(base::Errorf(wrap, changes.error()));
  }
  return ConfigSettingsChanges{std::move(*changes), {}};
}

std::map<GenericDeviceProperty, PropertyStorageType> eqTwoFourGhzWritable();

// ---- The transmitter families ----

template <class F>
class transmitterHeadset final : public NoGlobalProperties {
 public:
  using Family = F;
  using Part = typename F::Part;
  using Battery = typename F::Battery;

  // A parametric family's model.
  transmitterHeadset(std::shared_ptr<audio_devices_shared::eqIntermediateService> eqService, std::int64_t deviceId,
                     std::vector<std::int64_t> rx, std::vector<std::int64_t> tx, std::string name,
                     SupportedModes modes = kHeadsetSupportedModes)
    requires(!F::kLegacyEQ)
      : rxPIDs(std::move(rx)),
        txPIDs(std::move(tx)),
        part_(deviceId, std::move(eqService), modes, UnknownBattery(static_cast<const Battery*>(nullptr)),
              NotConnectedTwoFourBTWired(), sharedConverter<typename F::Converter>(), std::move(name)) {}
  // A legacy-EQ family's model.
  transmitterHeadset(std::shared_ptr<audio_devices_shared::eqIntermediateService> eqService, std::vector<std::int64_t> rx,
                     std::vector<std::int64_t> tx, std::string name)
    requires(F::kLegacyEQ)
      : rxPIDs(std::move(rx)),
        txPIDs(std::move(tx)),
        part_(std::move(eqService), NotConnectedTwoFourBTWired(), UnknownBattery(static_cast<const Battery*>(nullptr)),
              sharedConverter<typename F::Converter>(), std::move(name)) {}

  Part& part() { return part_; }
  const std::string& Name() const { return part_.DeviceName; }

  base::Result<PropertyMap> ConvertConfigSettingsToGenericDeviceProperties(std::string_view settings,
                                                                           std::string_view) override {
    if constexpr (F::kLegacyEQ) {
      return readLegacyConfig(part_, settings);
    } else {
      return readParametricConfig(part_, settings, F::kReadError, &F::AddOtherEQs);
    }
  }
  base::Result<ConfigSettingsChanges> ConvertGenericDevicePropertiesToConfigSettings(const PropertyMap& properties,
                                                                                     std::string_view,
                                                                                     std::string_view) override {
    if constexpr (F::kLegacyEQ) {
      return writeLegacyConfig(part_, properties, F::kWriteError);
    } else {
      return writeParametricConfig(part_, properties, F::Convert);
    }
  }
  std::vector<GenericDeviceProperty> SupportedReadableGenericDeviceProperties() override { return F::Readable(); }
  std::map<GenericDeviceProperty, PropertyStorageType> SupportedWritableGenericDevicePropertyMetadata() override {
    return eqTwoFourGhzWritable();
  }
  std::vector<GenericDeviceProperty> SupportedStatusGenericDeviceProperties() override {
    return {::generic_device_settings::PropertyWirelessConnection, ::generic_device_settings::PropertyBatteryLevels};
  }
  PropertyMap GetCachedStatusProperties() override { return part_.GenericGetCachedStatusProperties(); }
  base::Result<PropertyMap> ConvertDeviceEventToStatusGenericDeviceProperties(const JSONMap& event) override {
    return part_.GenericConvertDeviceEventToStatusGenericDeviceProperties(event);
  }

  // The receiver id (searched first) marks the cable link; a transmitter id the 2.4 GHz link,
  // and on the families that say so Bluetooth down (the headset left it for the transmitter).
  base::Result<PropertyMap> ConvertDeviceConnectionToStatusGenericDeviceProperties(std::int64_t productId) override {
    namespace gds = ::generic_device_settings;
    return part_.EditConnection([&](TwoFourBTWired& c) {
      if (holds(rxPIDs, productId)) {
        c.StatusWired = gds::ConnectionStatusConnected;
        return true;
      }
      if (!holds(txPIDs, productId)) return false;
      c.Status24G = gds::ConnectionStatusConnected;
      if constexpr (F::kTransmitterClearsBluetooth) c.StatusBluetooth = gds::ConnectionStatusNotConnected;
      return true;
    });
  }
  // A full disconnection returns to the base records whatever the id; otherwise the receiver
  // id's cable link, or the transmitter id's 2.4 GHz link together with the battery's known flag.
  base::Result<PropertyMap> ConvertDeviceDisconnectionToStatusGenericDeviceProperties(std::int64_t productId,
                                                                                     bool fullyDisconnected) override {
    namespace gds = ::generic_device_settings;
    if (fullyDisconnected) {
      if constexpr (!F::kLegacyEQ) part_.ClearPrimaryEQCache();
      return part_.StatusUpdateFromFullDisconnect();
    }
    return part_.EditStatus([&](Battery& battery, TwoFourBTWired& c) -> std::pair<bool, bool> {
      if (holds(rxPIDs, productId)) {
        c.StatusWired = gds::ConnectionStatusNotConnected;
        return {false, true};
      }
      if (!holds(txPIDs, productId)) return {false, false};
      c.Status24G = gds::ConnectionStatusNotConnected;
      device_events::clearStatusKnown(battery);
      return {true, true};
    });
  }

  const std::vector<std::int64_t> rxPIDs;  // combined ids, in table order
  const std::vector<std::int64_t> txPIDs;

 private:
  static bool holds(const std::vector<std::int64_t>& ids, std::int64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }

  Part part_;
};

// The family records.
namespace family {

namespace gds = ::generic_device_settings;

inline constexpr char kWirelessEQError[] = "Error in UnmarshalConfigAndFetchWirelessEQ: %w";

// A parametric family: the 2.4 GHz EQ resolved, the Bluetooth EQ's name from `BluetoothEQ` and,
// where `Microphone`, the microphone EQ's name from `MicrophoneEQ`.
template <class Config, class B, class Conv, auto ConvertFn, const char* ReadError, bool ClearsBluetooth, bool Microphone>
struct parametricTransmitter {
  static constexpr bool kLegacyEQ = false, kTransmitterClearsBluetooth = ClearsBluetooth;
  using Battery = B;
  using Part = audio_devices_shared::genericWirelessParametricEQHeadset<
      Config, std::remove_cvref_t<decltype(std::declval<Config>().GetPrimaryEQ())>, B, TwoFourBTWired>;
  using Converter = Conv;
  static constexpr const char* kReadError = ReadError;
  static constexpr auto Convert = ConvertFn;
  static std::vector<GenericDeviceProperty> Readable() {
    if constexpr (Microphone) return {gds::PropertyEQTwoFourGhz, gds::PropertyEQBT, gds::PropertyEQMicrophone};
    return {gds::PropertyEQTwoFourGhz, gds::PropertyEQBT};
  }
  static void AddOtherEQs(const Config& config, PropertyMap& out) {
    out.insert_or_assign(gds::PropertyEQBT, gds::EqualizerName{gds::EQTypeEQName, config.BluetoothEQ.Name});
    if constexpr (Microphone) {
      out.insert_or_assign(gds::PropertyEQMicrophone, gds::EqualizerName{gds::EQTypeEQName, config.MicrophoneEQ.Name});
    }
  }
};

inline constexpr char kPrimaryEQError[] = "Error in UnmarshalConfigAndFetchPrimaryEQ: %w";
// A1 and H1: ten-band Bluetooth and microphone EQs; a transmitter leaves Bluetooth as it was.
struct halvernA1Tx : parametricTransmitter<halvernA1TxConfigData, PrimaryAndBackupBattery,
                                           device_events::HalvernA1TxDeviceEventConverter,
                                           convertHalvernA1TxParametricEQToDrevonEQ, kWirelessEQError, false, true> {};
struct halvernH1Tx : halvernA1Tx {};
struct halvernB1Tx : parametricTransmitter<halvernB1TxConfigData, SingleBattery, device_events::HalvernB1TxDeviceEventConverter,
                                           convertHalvernB1TxParametricEQToDrevonEQ, kWirelessEQError, true, true> {};
// C and D: one receiver and one transmitter id each.
struct halvernC1Tx : parametricTransmitter<halvernC1TxConfigData, SingleBattery, device_events::HalvernC1TxDeviceEventConverter,
                                           convertHalvernC1TxParametricEQToDrevonEQ, kWirelessEQError, true, false> {};
struct halvernDGeneric
    : parametricTransmitter<halvernD1TxConfigData, SingleBattery, device_events::HalvernD1TxDeviceEventConverter,
                            convertHalvernD1TxParametricEQToDrevonEQ, kPrimaryEQError, true, false> {};

// F1-F3: a legacy EQ preset; only F1 words its write error.
template <const char* WriteError>
struct halvernFTx {
  static constexpr bool kLegacyEQ = true, kTransmitterClearsBluetooth = false;
  using Battery = PrimaryAndBackupBattery;
  using Part = halvernFLegacyEQHeadset<halvernGLegacyEQSettingData, Battery, TwoFourBTWired>;
  using Converter = device_events::halvernF1TxDeviceEventConverter;
  static constexpr const char* kWriteError = WriteError;
  static std::vector<GenericDeviceProperty> Readable() { return {gds::PropertyEQTwoFourGhz}; }
};
inline constexpr char kF1WriteError[] = "Error in ConvertGenericDevicePropertiesToConfigSettings: %w";
inline constexpr char kNoWrap[] = "";
struct halvernF1Tx : halvernFTx<kF1WriteError> {};
struct halvernF2Tx : halvernFTx<kNoWrap> {};
struct halvernF3Tx : halvernFTx<kNoWrap> {};

}  // namespace family

using deviceHalvernA1Tx = transmitterHeadset<family::halvernA1Tx>;
using deviceHalvernH1Tx = transmitterHeadset<family::halvernH1Tx>;
using deviceHalvernB1Tx = transmitterHeadset<family::halvernB1Tx>;
using deviceHalvernC1Tx = transmitterHeadset<family::halvernC1Tx>;
using deviceHalvernDGeneric = transmitterHeadset<family::halvernDGeneric>;
using deviceHalvernF1Tx = transmitterHeadset<family::halvernF1Tx>;
using deviceHalvernF2Tx = transmitterHeadset<family::halvernF2Tx>;
using deviceHalvernF3Tx = transmitterHeadset<family::halvernF3Tx>;

// ---- The earbuds ----

// A dongle that reaches both earbuds, and their case on its own id: only the case's id counts
// on connection; on disconnection the case's id is tried first.
class devicePipwickDongle final : public NoGlobalProperties {
 public:
  using Part = audio_devices_shared::genericWirelessParametricEQHeadset<
      pipwickDongleConfigData, pipwickDongleParametricEQSetting, LeftRightCaseBattery, LeftRightCaseConnection>;

  devicePipwickDongle(std::shared_ptr<audio_devices_shared::eqIntermediateService> eqService, std::int64_t deviceId,
                      std::int64_t donglePid, std::int64_t casePid, std::string name);

  Part& part() { return part_; }
  const std::string& Name() const { return part_.DeviceName; }

  base::Result<PropertyMap> ConvertConfigSettingsToGenericDeviceProperties(std::string_view settings,
                                                                           std::string_view undeployedSettings) override;
  base::Result<ConfigSettingsChanges> ConvertGenericDevicePropertiesToConfigSettings(
      const PropertyMap& properties, std::string_view settings, std::string_view undeployedSettings) override;
  std::vector<GenericDeviceProperty> SupportedReadableGenericDeviceProperties() override;
  std::map<GenericDeviceProperty, PropertyStorageType> SupportedWritableGenericDevicePropertyMetadata() override;
  std::vector<GenericDeviceProperty> SupportedStatusGenericDeviceProperties() override;
  PropertyMap GetCachedStatusProperties() override;
  base::Result<PropertyMap> ConvertDeviceEventToStatusGenericDeviceProperties(const JSONMap& event) override;
  base::Result<PropertyMap> ConvertDeviceConnectionToStatusGenericDeviceProperties(std::int64_t productId) override;
  base::Result<PropertyMap> ConvertDeviceDisconnectionToStatusGenericDeviceProperties(std::int64_t productId,
                                                                                     bool fullyDisconnected) override;

  const std::int64_t donglePID;
  const std::int64_t casePID;

 private:
  Part part_;
};

// ---- The wired legacy-EQ models ----

template <class Tag>
class wiredLegacyHeadset final : public NoStatusProperties, public NoGlobalProperties {
 public:
  explicit wiredLegacyHeadset(std::shared_ptr<audio_devices_shared::eqIntermediateService> eqService)
      : part_(std::move(eqService)) {}

  base::Result<PropertyMap> ConvertConfigSettingsToGenericDeviceProperties(std::string_view settings,
                                                                           std::string_view) override {
    return readLegacyConfig(part_, settings);
  }
  base::Result<ConfigSettingsChanges> ConvertGenericDevicePropertiesToConfigSettings(const PropertyMap& properties,
                                                                                     std::string_view,
                                                                                     std::string_view) override {
    return writeLegacyConfig(part_, properties, "");
  }
  std::vector<GenericDeviceProperty> SupportedReadableGenericDeviceProperties() override {
    return {::generic_device_settings::PropertyEQTwoFourGhz};
  }
  std::map<GenericDeviceProperty, PropertyStorageType> SupportedWritableGenericDevicePropertyMetadata() override {
    return eqTwoFourGhzWritable();
  }

 private:
  halvernGLegacyEQHeadset<> part_;
};

namespace family {
struct halvernG1 {};
struct halvernG2 {};
}  // namespace family
using deviceHalvernG1 = wiredLegacyHeadset<family::halvernG1>;
using deviceHalvernG2 = wiredLegacyHeadset<family::halvernG2>;

// ---- Constructors: every constant of a model is fixed inside its constructor ----

using EQBridge = std::shared_ptr<audio_devices_shared::eqIntermediateService>;

std::shared_ptr<deviceHalvernA1Tx> newHalvernA1Tx(EQBridge eqService);
std::shared_ptr<deviceHalvernB1Tx> newHalvernB1Tx(EQBridge eqService);
std::shared_ptr<deviceHalvernB1Tx> newHalvernB2Tx(EQBridge eqService);
std::shared_ptr<deviceHalvernB1Tx> newHalvernB3Tx(EQBridge eqService);
std::shared_ptr<deviceHalvernC1Tx> newHalvernC1Tx(EQBridge eqService);
std::shared_ptr<deviceHalvernC1Tx> newHalvernC2Tx(EQBridge eqService);
// The D models' one parameterised constructor; ids are combined ids; `name` is both the status
// cache's device name and the registry name.
std::shared_ptr<deviceHalvernDGeneric> newHalvernDGeneric(EQBridge eqService, std::int64_t deviceId, std::int64_t rxPID,
                                                          std::int64_t txPID, std::string name,
                                                          SupportedModes supportedModes);
std::shared_ptr<deviceHalvernDGeneric> newHalvernD1Tx(EQBridge eqService);
std::shared_ptr<deviceHalvernDGeneric> newHalvernD2Tx(EQBridge eqService);
std::shared_ptr<deviceHalvernDGeneric> newHalvernD3Tx(EQBridge eqService);
std::shared_ptr<devicePipwickDongle> newPipwickDongle(EQBridge eqService);
std::shared_ptr<devicePipwickDongle> newPipwickE2Dongle(EQBridge eqService);
std::shared_ptr<deviceHalvernF1Tx> newHalvernF1Tx(EQBridge eqService);
std::shared_ptr<deviceHalvernF2Tx> newHalvernF2Tx(EQBridge eqService);
std::shared_ptr<deviceHalvernF3Tx> newHalvernF3Tx(EQBridge eqService);
std::shared_ptr<deviceHalvernG1> newHalvernG1(EQBridge eqService);
std::shared_ptr<deviceHalvernG2> newHalvernG2(EQBridge eqService);
std::shared_ptr<deviceHalvernH1Tx> newHalvernH1Tx(EQBridge eqService);

// ---- Registration ----

// The package's own entries, made with the other model packages before the core starts its
// services: the two case redirects.
void Register(Registry& registry);

// Builds the seventeen models over one EQ bridge to `presets` and binds each name, in table
// order, replacing what a name held before (and with it that model's caches). The core calls it
// once, right after the preset service is initialised and before any device connects.
void InitializeWithDependencies(std::shared_ptr<DeviceGameEqPresetsService> presets, Registry& registry = Registered());

}  // namespace core::generic_device_settings::devices::headsets
