// The Skellan mice: CPI slots in their settings documents, and their link rules.
#include "core/generic_device_settings/devices/mice/mice.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "core/generic_device_settings/devices/vendor_ids.h"
#include "lib/base/format.h"
#include "lib/base/log.h"

namespace core::generic_device_settings::devices::mice {

namespace gds = ::generic_device_settings;
using base::JsonField;

base::JsonFields skellanM2BatchResolution::JsonDecl() {
  using T = skellanM2BatchResolution;
  return {"skellanM2BatchResolution",
          {JsonField<&T::ActiveLevelIndex>("active_level_index"), JsonField<&T::NumCPILevels>("num_cpi_levels"),
           JsonField<&T::Resolution1>("resolution_1"), JsonField<&T::Resolution2>("resolution_2"),
           JsonField<&T::Resolution3>("resolution_3"), JsonField<&T::Resolution4>("resolution_4"),
           JsonField<&T::Resolution5>("resolution_5")}};
}

base::JsonFields skellanM2Settings::JsonDecl() {
  using T = skellanM2Settings;
  return {"skellanM2Settings", {JsonField<&T::BatchResolution>("batch_resolution")}};
}

base::JsonFields Sensitivity::JsonDecl() {
  using T = Sensitivity;
  return {"Sensitivity",
          {JsonField<&T::XDPI>("x_dpi"), JsonField<&T::YDPI>("y_dpi"),
           JsonField<&T::LiftOffDistance>("lift_off_distance")}};
}

base::JsonFields skellanM1BatchXYResolution::JsonDecl() {
  using T = skellanM1BatchXYResolution;
  return {"skellanM1BatchXYResolution",
          {JsonField<&T::Index>("index"), JsonField<&T::NumDPILevels>("num_dpi_levels"),
           JsonField<&T::MouseSensitivity>("mouse_sensitivity")}};
}

base::JsonFields skellanM1Settings::JsonDecl() {
  using T = skellanM1Settings;
  return {"skellanM1Settings", {JsonField<&T::BatchXYResolution>("batch_xy_resolution")}};
}

namespace {

constexpr std::int64_t kMaxOnboardSlots = 5;
// skellan_m2's CPI range and step.
constexpr std::int64_t kM2Step = 100, kM2Min = 100, kM2Max = 18000;
// skellan_m1's.
constexpr std::int64_t kM1Step = 50, kM1Min = 50, kM1Max = 26000;

std::array<std::int64_t*, kMaxOnboardSlots> M2Slots(skellanM2BatchResolution& r) {
  return {&r.Resolution1, &r.Resolution2, &r.Resolution3, &r.Resolution4, &r.Resolution5};
}

// How many of the five slots a count names.
std::size_t M2SlotCount(std::int64_t count) {
  return static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, kMaxOnboardSlots));
}

template <class Map>
Map MiceTableMap(bool byCode) {
  Map m;
  for (const auto& [code, cpi] : FirmwareCodeTable()) {
    if (byCode) {
      m.emplace(code, cpi);
    } else {
      m.emplace(cpi, code);
    }
  }
  return m;
}

// The one change of a write: the whole record under its key.
template <class R>
base::Result<JSONMap> MiceRecordChange(const char* key, const R& record) {
  auto value = base::JsonToValue(record);
  if (!value) return std::unexpected(value.error());
  return JSONMap{{key, std::move(*value)}};
}

base::Status MiceOnboardCountCheck(std::size_t n, std::int64_t index) {
  if (n == 0 || n > static_cast<std::size_t>(kMaxOnboardSlots)) {
    return base::Fail(base::Errorf("Wrong number of onboard CPI slots: %d (needed 1-5)", n));
  }
  if (index < 0 || index >= static_cast<std::int64_t>(n)) {
    return base::Fail(base::Errorf("Onboard index %d invalid for %d onboard slots specified", index, n));
  }
  return {};
}

TwoFourBTWiredIds MiceIds(std::uint32_t bluetoothAndCablePid, std::uint32_t receiverPid) {
  return {BluetoothId(bluetoothAndCablePid), USBId(receiverPid), USBId(bluetoothAndCablePid)};
}

// The connection rule both mice share.
PropertyMap MiceConnect(GenericWirelessStatus<Battery, Connection>& status, const TwoFourBTWiredIds& ids,
                        std::int64_t productId) {
  return status.EditConnection([&](Connection& c) { return ConnectTwoFourBTWired(c, LinkOf(ids, productId)); });
}

}  // namespace

const std::vector<std::pair<std::int64_t, std::int64_t>>& FirmwareCodeTable() {
  static const std::vector<std::pair<std::int64_t, std::int64_t>> table = [] {
    constexpr std::array<std::int64_t, 35> kSkipped = {1,   8,   15,  21,  28,  34,  36,  43,  49,  55,  61,  67,
                                                       73,  79,  85,  91,  97,  103, 109, 115, 121, 127, 133, 139,
                                                       145, 151, 157, 163, 169, 175, 190, 193, 200, 206, 212};
    std::vector<std::pair<std::int64_t, std::int64_t>> rows;
    std::int64_t cpi = kM2Min;
    for (std::int64_t code = 0; code <= 214; ++code) {
      if (std::find(kSkipped.begin(), kSkipped.end(), code) != kSkipped.end()) continue;
      rows.emplace_back(code, cpi);
      cpi += kM2Step;
    }
    return rows;
  }();
  return table;
}

gds::XYCPIValue roundToNearestCPIStep(const gds::XYCPIValue& value, std::int64_t step, std::int64_t lo,
                                      std::int64_t hi) {
  auto round = [&](std::int64_t v) {
    if (v <= lo) return lo;
    const std::int64_t r = v % step;
    if (r == 0) return std::min(v, hi);
    std::int64_t down = v - r;
    if (r >= step / 2) down = down > hi - step ? hi : down + step;
    return std::min(down, hi);
  };
  return {round(value.XCPI), round(value.YCPI)};
}

// ---- skellan_m2 ----

deviceSkellanM2::deviceSkellanM2()
    : fwToCPI(MiceTableMap<std::map<std::int64_t, std::int64_t>>(true)),
      cpiToFw(MiceTableMap<std::map<std::int64_t, std::int64_t>>(false)),
      ids_(MiceIds(0x183a, 0x1838)),
      status_(UnknownSingleBattery(), NotConnectedTwoFourBTWired(), std::make_shared<const SkellanSeriesDeviceEventConverter>(),
              kSkellanM2) {}

std::int64_t deviceSkellanM2::getFwClosestToCPI(std::int64_t cpi) const {
  if (auto it = cpiToFw.find(cpi); it != cpiToFw.end()) return it->second;
  // Clamped as a double first, so that no CPI converts out of range.
  const double nearest = std::clamp(std::round(static_cast<double>(cpi) / kM2Step) * kM2Step,
                                    static_cast<double>(kM2Min), static_cast<double>(kM2Max));
  auto it = cpiToFw.find(static_cast<std::int64_t>(nearest));
  return it == cpiToFw.end() ? 0 : it->second;
}

void deviceSkellanM2::sortResolutions(skellanM2BatchResolution& r) {
  auto slots = M2Slots(r);
  const std::int64_t active =
      r.ActiveLevelIndex >= 0 && r.ActiveLevelIndex < kMaxOnboardSlots ? *slots[static_cast<std::size_t>(r.ActiveLevelIndex)] : 0;
  const std::size_t n = M2SlotCount(r.NumCPILevels);
  std::vector<std::int64_t> codes;
  for (std::size_t i = 0; i < n; ++i) codes.push_back(*slots[i]);
  std::sort(codes.begin(), codes.end());
  r.ActiveLevelIndex = 0;
  bool found = false;
  for (std::size_t i = 0; i < n; ++i) {
    *slots[i] = codes[i];
    if (!found && codes[i] == active) {
      r.ActiveLevelIndex = static_cast<std::int64_t>(i);
      found = true;
    }
  }
}

base::Result<PropertyMap> deviceSkellanM2::ConvertConfigSettingsToGenericDeviceProperties(std::string_view settings,
                                                                                         std::string_view) {
  skellanM2Settings doc;
  if (auto st = base::JsonUnmarshal(settings, doc); !st) return std::unexpected(st.error());
  skellanM2BatchResolution& r = doc.BatchResolution;
  const std::int64_t n = std::clamp<std::int64_t>(r.NumCPILevels, 1, kMaxOnboardSlots);
  auto slots = M2Slots(r);
  gds::SingleCPI cpi{gds::CPITypeSingleCPI, 0, kM2Step, kM2Min, kM2Max, 1, kMaxOnboardSlots, {}, 0};
  for (std::int64_t i = 0; i < n; ++i) {
    auto it = fwToCPI.find(*slots[static_cast<std::size_t>(i)]);
    cpi.Onboard.push_back(it == fwToCPI.end() ? kM2Min : it->second);
  }
  cpi.OnboardIndex = std::clamp<std::int64_t>(r.ActiveLevelIndex, 0, n - 1);
  cpi.Current = cpi.Onboard[static_cast<std::size_t>(cpi.OnboardIndex)];
  return PropertyMap{{gds::PropertyCPI, std::move(cpi)}};
}

base::Result<JSONMap> deviceSkellanM2::getSettingsChangesForWriteCurrentCPIPayload(std::string_view settings,
                                                                                  std::int64_t cpi) const {
  skellanM2Settings doc;
  if (auto st = base::JsonUnmarshal(settings, doc); !st) {
    return base::Fail(base::Errorf("Error unmarshaling existing settings: %w", st.error()));
  }
  skellanM2BatchResolution& r = doc.BatchResolution;
  const std::int64_t code = getFwClosestToCPI(cpi);
  auto slots = M2Slots(r);
  const std::size_t n = M2SlotCount(r.NumCPILevels);
  for (std::size_t i = 0; i < n; ++i) {
    if (*slots[i] == code) {
      r.ActiveLevelIndex = static_cast<std::int64_t>(i);
      return MiceRecordChange("batch_resolution", r);
    }
  }
  if (r.ActiveLevelIndex >= 0 && r.ActiveLevelIndex < kMaxOnboardSlots) {
    *slots[static_cast<std::size_t>(r.ActiveLevelIndex)] = code;
  }
  sortResolutions(r);
  return MiceRecordChange("batch_resolution", r);
}

base::Result<JSONMap> deviceSkellanM2::getSettingsChangesForWriteOnboardPayload(const std::vector<std::int64_t>& onboard,
                                                                               std::int64_t index) const {
  if (auto st = MiceOnboardCountCheck(onboard.size(), index); !st) return std::unexpected(st.error());
  skellanM2BatchResolution r;
  r.ActiveLevelIndex = index;
  r.NumCPILevels = static_cast<std::int64_t>(onboard.size());
  auto slots = M2Slots(r);
  for (std::size_t i = 0; i < onboard.size(); ++i) *slots[i] = getFwClosestToCPI(onboard[i]);
  sortResolutions(r);
  return MiceRecordChange("batch_resolution", r);
}

base::Result<ConfigSettingsChanges> deviceSkellanM2::ConvertGenericDevicePropertiesToConfigSettings(
    const PropertyMap& properties, std::string_view settings, std::string_view) {
  ConfigSettingsChanges changes;
  auto it = properties.find(gds::PropertyCPI);
  if (it == properties.end()) return changes;
  gds::SingleCPI request;
  if (auto st = gds::DecodePropertyValue(it->second, request); !st) {
    return base::Fail(base::Errorf("Error decoding CPI data: %w", st.error()));
  }
  base::Result<JSONMap> payload = JSONMap{};
  if (request.CPIType == gds::CPITypeSingleCPIWriteCurrent) {
    payload = getSettingsChangesForWriteCurrentCPIPayload(settings, request.Current);
  } else if (request.CPIType == gds::CPITypeSingleCPIWriteOnboard) {
    payload = getSettingsChangesForWriteOnboardPayload(request.Onboard, request.OnboardIndex);
  } else {
    return changes;
  }
  if (!payload) return base::Fail(base::Errorf("Error getting settings changes for CPI: %w", payload.error()));
  changes.Settings = std::move(*payload);
  return changes;
}

std::vector<GenericDeviceProperty> deviceSkellanM2::SupportedReadableGenericDeviceProperties() { return {gds::PropertyCPI}; }

std::map<GenericDeviceProperty, PropertyStorageType> deviceSkellanM2::SupportedWritableGenericDevicePropertyMetadata() {
  return {{gds::PropertyCPI, gds::ConfigSettingsStorage}};
}

std::vector<GenericDeviceProperty> deviceSkellanM2::SupportedStatusGenericDeviceProperties() {
  return {gds::PropertyWirelessConnection, gds::PropertyBatteryLevels};
}

PropertyMap deviceSkellanM2::GetCachedStatusProperties() { return status_.GenericGetCachedStatusProperties(); }

base::Result<PropertyMap> deviceSkellanM2::ConvertDeviceEventToStatusGenericDeviceProperties(const JSONMap& event) {
  return status_.GenericConvertDeviceEventToStatusGenericDeviceProperties(event);
}

base::Result<PropertyMap> deviceSkellanM2::ConvertDeviceConnectionToStatusGenericDeviceProperties(std::int64_t productId) {
  return MiceConnect(status_, ids_, productId);
}

base::Result<PropertyMap> deviceSkellanM2::ConvertDeviceDisconnectionToStatusGenericDeviceProperties(
    std::int64_t productId, bool fullyDisconnected) {
  std::unique_lock lock(status_.CachedWirelessStatusesMutex);
  Connection connection = status_.CachedConnectionStatus;
  Battery battery = status_.CachedBatteryStatus;
  PropertyMap reported;
  const TwoFourBTWiredLink link = LinkOf(ids_, productId);
  if (DisconnectTwoFourBTWired(connection, link)) reported.emplace(gds::PropertyWirelessConnection, connection);
  // Over a wireless link the mouse reported its battery; on the cable it may still be known.
  if (link == TwoFourBTWiredLink::kBluetooth || link == TwoFourBTWiredLink::kReceiver || fullyDisconnected) {
    battery.StatusKnown = false;
    reported.insert_or_assign(gds::PropertyBatteryLevels, battery);
  }
  status_.CachedConnectionStatus = connection;
  status_.CachedBatteryStatus = battery;
  return reported;
}

// ---- skellan_m1 ----

deviceSkellanM1::deviceSkellanM1(std::shared_ptr<const SkellanSeriesDeviceEventConverter> converter)
    : ids_(MiceIds(0x1892, 0x1890)),
      status_(UnknownSingleBattery(), NotConnectedTwoFourBTWired(), std::move(converter), kSkellanM1) {}

void deviceSkellanM1::sortXYResolutions(skellanM1BatchXYResolution& r) {
  auto& slots = r.MouseSensitivity;
  if (r.Index < 0 || r.Index >= static_cast<std::int64_t>(slots.size())) {
    // Callers check the index first; a stray one keeps the order as it is.
    return;
  }
  const Sensitivity active = slots[static_cast<std::size_t>(r.Index)];
  std::stable_sort(slots.begin(), slots.end(), [](const Sensitivity& a, const Sensitivity& b) {
    return a.XDPI != b.XDPI ? a.XDPI < b.XDPI : a.YDPI < b.YDPI;
  });
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].XDPI == active.XDPI && slots[i].YDPI == active.YDPI) {
      r.Index = static_cast<std::int64_t>(i);
      return;
    }
  }
}

base::Result<PropertyMap> deviceSkellanM1::ConvertConfigSettingsToGenericDeviceProperties(std::string_view settings,
                                                                                         std::string_view) {
  skellanM1Settings doc;
  if (auto st = base::JsonUnmarshal(settings, doc); !st) return std::unexpected(st.error());
  const skellanM1BatchXYResolution& r = doc.BatchXYResolution;
  const std::size_t n = static_cast<std::size_t>(std::clamp<std::int64_t>(r.NumDPILevels, 1, kMaxOnboardSlots));
  const std::size_t count = std::min(n, r.MouseSensitivity.size());
  gds::XYCPI cpi{gds::CPITypeXYCPI, {}, kM1Step, kM1Min, kM1Max, 1, kMaxOnboardSlots, {}, 0};
  for (std::size_t i = 0; i < count; ++i) {
    const Sensitivity& s = r.MouseSensitivity[i];
    cpi.Onboard.push_back(roundToNearestCPIStep({s.XDPI, s.YDPI}, kM1Step, kM1Min, kM1Max));
  }
  // Without slots there is no current value: the constants only, current and index 0.
  if (count == 0) return PropertyMap{{gds::PropertyCPI, std::move(cpi)}};
  cpi.OnboardIndex = std::clamp<std::int64_t>(r.Index, 0, static_cast<std::int64_t>(count) - 1);
  cpi.Current = cpi.Onboard[static_cast<std::size_t>(cpi.OnboardIndex)];
  return PropertyMap{{gds::PropertyCPI, std::move(cpi)}};
}

base::Result<JSONMap> deviceSkellanM1::getSettingsChangesForWriteCurrentCPIPayload(skellanM1BatchXYResolution stored,
                                                                                  const gds::XYCPIValue& current) {
  const gds::XYCPIValue want = roundToNearestCPIStep(current, kM1Step, kM1Min, kM1Max);
  auto& slots = stored.MouseSensitivity;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].XDPI == want.XCPI && slots[i].YDPI == want.YCPI) {
      stored.Index = static_cast<std::int64_t>(i);
      return MiceRecordChange("batch_xy_resolution", stored);
    }
  }
  if (stored.Index < 0 || stored.Index >= static_cast<std::int64_t>(slots.size())) {
    return base::Fail(base::Errorf("CPI slot %d not in the %d stored slots", stored.Index, slots.size()));
  }
  Sensitivity& active = slots[static_cast<std::size_t>(stored.Index)];
  active.XDPI = want.XCPI;
  active.YDPI = want.YCPI;
  sortXYResolutions(stored);
  return MiceRecordChange("batch_xy_resolution", stored);
}

base::Result<JSONMap> deviceSkellanM1::getSettingsChangesForWriteOnboardPayload(
    skellanM1BatchXYResolution stored, const std::vector<gds::XYCPIValue>& onboard, std::int64_t index) {
  if (auto st = MiceOnboardCountCheck(onboard.size(), index); !st) return std::unexpected(st.error());
  auto& slots = stored.MouseSensitivity;
  if (onboard.size() > slots.size()) {
    return base::Fail(base::Errorf("CPI slot %d not in the %d stored slots", slots.size(), slots.size()));
  }
  stored.NumDPILevels = static_cast<std::int64_t>(onboard.size());
  stored.Index = index;
  slots.resize(onboard.size());
  for (std::size_t i = 0; i < onboard.size(); ++i) {
    const gds::XYCPIValue v = roundToNearestCPIStep(onboard[i], kM1Step, kM1Min, kM1Max);
    slots[i].XDPI = v.XCPI;
    slots[i].YDPI = v.YCPI;
  }
  sortXYResolutions(stored);
  return MiceRecordChange("batch_xy_resolution", stored);
}

base::Result<ConfigSettingsChanges> deviceSkellanM1::ConvertGenericDevicePropertiesToConfigSettings(
    const PropertyMap& properties, std::string_view settings, std::string_view) {
  ConfigSettingsChanges changes;
  auto it = properties.find(gds::PropertyCPI);
  if (it == properties.end()) return changes;
  gds::XYCPI request;
  if (auto st = gds::DecodePropertyValue(it->second, request); !st) {
    base::Error err = base::Errorf("Error decoding CPI data: %w", st.error());
    base::LogDebug("%s", err.Text());
    return base::Fail(err);
  }
  skellanM1Settings doc;
  if (auto st = base::JsonUnmarshal(settings, doc); !st) {
    return base::Fail(base::Errorf("Error unmarshaling existing settings: %w", st.error()));
  }
  base::Result<JSONMap> payload = JSONMap{};
  if (request.CPIType == gds::CPITypeXYCPIWriteCurrent) {
    payload = getSettingsChangesForWriteCurrentCPIPayload(std::move(doc.BatchXYResolution), request.Current);
  } else if (request.CPIType == gds::CPITypeXYCPIWriteOnboard) {
    payload = getSettingsChangesForWriteOnboardPayload(std::move(doc.BatchXYResolution), request.Onboard,
                                                       request.OnboardIndex);
  } else {
    return base::Fail(base::Errorf("Invalid CPI type was provided %v", request.CPIType));
  }
  if (!payload) return base::Fail(base::Errorf("Error getting settings changes for CPI: %w", payload.error()));
  changes.Settings = std::move(*payload);
  return changes;
}

std::vector<GenericDeviceProperty> deviceSkellanM1::SupportedReadableGenericDeviceProperties() { return {gds::PropertyCPI}; }

std::map<GenericDeviceProperty, PropertyStorageType> deviceSkellanM1::SupportedWritableGenericDevicePropertyMetadata() {
  return {{gds::PropertyCPI, gds::ConfigSettingsStorage}};
}

std::vector<GenericDeviceProperty> deviceSkellanM1::SupportedStatusGenericDeviceProperties() {
  return {gds::PropertyWirelessConnection, gds::PropertyBatteryLevels};
}

PropertyMap deviceSkellanM1::GetCachedStatusProperties() { return status_.GenericGetCachedStatusProperties(); }

base::Result<PropertyMap> deviceSkellanM1::ConvertDeviceEventToStatusGenericDeviceProperties(const JSONMap& event) {
  base::Result<PropertyMap> applied = status_.ApplyDeviceEvent(event);
  if (!applied) return base::Fail(base::Errorf("Error during Skellan shared device event conversion: %w", applied.error()));
  return applied;
}

base::Result<PropertyMap> deviceSkellanM1::ConvertDeviceConnectionToStatusGenericDeviceProperties(std::int64_t productId) {
  return MiceConnect(status_, ids_, productId);
}

base::Result<PropertyMap> deviceSkellanM1::ConvertDeviceDisconnectionToStatusGenericDeviceProperties(
    std::int64_t productId, bool fullyDisconnected) {
  std::unique_lock lock(status_.CachedWirelessStatusesMutex);
  PropertyMap reported;
  Connection connection = status_.CachedConnectionStatus;
  if (DisconnectTwoFourBTWired(connection, LinkOf(ids_, productId))) {
    status_.CachedConnectionStatus = connection;
    reported.emplace(gds::PropertyWirelessConnection, connection);
  }
  if (fullyDisconnected) {
    status_.CachedBatteryStatus.StatusKnown = false;
    reported.emplace(gds::PropertyBatteryLevels, status_.CachedBatteryStatus);
  }
  return reported;
}

void Register(Registry& registry) {
  registry.RegisterDevice(kSkellanM2, std::make_shared<deviceSkellanM2>());
  registry.RegisterDevice(kSkellanM1,
                          std::make_shared<deviceSkellanM1>(std::make_shared<const SkellanSeriesDeviceEventConverter>()));
}

}  // namespace core::generic_device_settings::devices::mice
