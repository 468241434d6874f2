// The Skellan mice: "skellan_m2" (one CPI per onboard slot, kept as firmware codes) and
// "skellan_m1" (an X and a Y CPI per slot). Both translate their configuration settings'
// onboard CPI slots into the property `cpi` and back, and keep battery and link status from
// device events (shared/skellan_wireless), connections and disconnections.
//
// Settings documents: "skellan_m2" keeps {"batch_resolution": {"active_level_index",
// "num_cpi_levels", "resolution_1" … "resolution_5"}} with firmware codes; "skellan_m1" keeps
// {"batch_xy_resolution": {"index", "num_dpi_levels", "mouse_sensitivity": [{"x_dpi", "y_dpi",
// "lift_off_distance"}]}}. Reads clamp what they find and never fail on values; a write returns
// the whole record under its key as the one change, which the caller merges into the document.
//
// Neither model returns to its start records on a full disconnection: only the battery becomes
// unknown. The CPI operations keep no state; the status caches hold their own locks, so the
// models are shared by every task.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/generic_device_settings/devices/defaults.h"
#include "core/generic_device_settings/devices/mice/shared/skellan_wireless/skellan_wireless.h"
#include "core/generic_device_settings/devices/registry.h"
#include "core/generic_device_settings/devices/wireless_status.h"
#include "lib/base/json.h"

namespace core::generic_device_settings::devices::mice {

using Battery = shared::skellan_wireless::Battery;
using Connection = shared::skellan_wireless::Connection;
using shared::skellan_wireless::SkellanSeriesDeviceEventConverter;

inline constexpr char kSkellanM2[] = "skellan_m2";  // Bluetooth and cable 0x183a, receiver 0x1838
inline constexpr char kSkellanM1[] = "skellan_m1";  // Bluetooth and cable 0x1892, receiver 0x1890

// ---- Settings records ----

struct skellanM2BatchResolution {
  std::int64_t ActiveLevelIndex = 0;  // counted from 0
  std::int64_t NumCPILevels = 0;
  std::int64_t Resolution1 = 0, Resolution2 = 0, Resolution3 = 0, Resolution4 = 0, Resolution5 = 0;  // codes
  bool operator==(const skellanM2BatchResolution&) const = default;
  static base::JsonFields JsonDecl();
};
struct skellanM2Settings {
  skellanM2BatchResolution BatchResolution;
  static base::JsonFields JsonDecl();
};

struct Sensitivity {
  std::int64_t XDPI = 0;
  std::int64_t YDPI = 0;
  std::int64_t LiftOffDistance = 0;  // kept as stored
  bool operator==(const Sensitivity&) const = default;
  static base::JsonFields JsonDecl();
};
struct skellanM1BatchXYResolution {
  std::int64_t Index = 0;  // counted from 0
  std::int64_t NumDPILevels = 0;
  std::vector<Sensitivity> MouseSensitivity;
  bool operator==(const skellanM1BatchXYResolution&) const = default;
  static base::JsonFields JsonDecl();
};
struct skellanM1Settings {
  skellanM1BatchXYResolution BatchXYResolution;
  static base::JsonFields JsonDecl();
};

// CPI 100·k (k = 1 … 180) and its firmware code, both rising: the codes are 0 … 214 without 35
// codes the sensor does not take.
const std::vector<std::pair<std::int64_t, std::int64_t>>& FirmwareCodeTable();  // (code, CPI)

// `value` rounded to the nearest multiple of `step` (counted from 0, a remainder of half a step
// rounding up), at least `lo` and at most `hi`; X and Y each on their own.
::generic_device_settings::XYCPIValue roundToNearestCPIStep(const ::generic_device_settings::XYCPIValue& value,
                                                            std::int64_t step, std::int64_t lo, std::int64_t hi);

// ---- skellan_m2 ----

class deviceSkellanM2 final : public NoGlobalProperties {
 public:
  deviceSkellanM2();

  // The code of `cpi` itself, else of the nearest multiple of 100 (halves away from zero) within
  // 100 … 18000.
  std::int64_t getFwClosestToCPI(std::int64_t cpi) const;
  // Sorts the first min(num_cpi_levels, 5) codes; the active index follows the active code.
  static void sortResolutions(skellanM2BatchResolution& r);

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

 private:
  base::Result<JSONMap> getSettingsChangesForWriteCurrentCPIPayload(std::string_view settings, std::int64_t cpi) const;
  base::Result<JSONMap> getSettingsChangesForWriteOnboardPayload(const std::vector<std::int64_t>& onboard,
                                                                 std::int64_t index) const;

  const std::map<std::int64_t, std::int64_t> fwToCPI;
  const std::map<std::int64_t, std::int64_t> cpiToFw;
  const TwoFourBTWiredIds ids_;
  GenericWirelessStatus<Battery, Connection> status_;
};

// ---- skellan_m1 ----

class deviceSkellanM1 final : public NoGlobalProperties {
 public:
  explicit deviceSkellanM1(std::shared_ptr<const SkellanSeriesDeviceEventConverter> converter);

  // Sorts the slots by X, then Y; the index follows the active pair.
  static void sortXYResolutions(skellanM1BatchXYResolution& r);

  base::Result<PropertyMap> ConvertConfigSettingsToGenericDeviceProperties(std::string_view settings,
                                                                           std::string_view undeployedSettings) override;
  // Besides the shared messages: "Invalid CPI type was provided <type>" for a type that is no
  // write, and "CPI slot <i> not in the <n> stored slots" for a write that would need a slot the
  // document does not have (the list is never grown here).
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

 private:
  static base::Result<JSONMap> getSettingsChangesForWriteCurrentCPIPayload(
      skellanM1BatchXYResolution stored, const ::generic_device_settings::XYCPIValue& current);
  static base::Result<JSONMap> getSettingsChangesForWriteOnboardPayload(
      skellanM1BatchXYResolution stored, const std::vector<::generic_device_settings::XYCPIValue>& onboard,
      std::int64_t index);

  const TwoFourBTWiredIds ids_;
  // The model's own cache: it starts from the shared start records; its event errors have their
  // own wording.
  GenericWirelessStatus<Battery, Connection> status_;
};

// Builds both mice into `registry` under their names.
void Register(Registry& registry);

}  // namespace core::generic_device_settings::devices::mice
