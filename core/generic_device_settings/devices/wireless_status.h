// The wireless status cache every wireless model keeps: the battery record and the connection
// record it last knew, the base records it returns to, and the model's device-event converter.
//
// `GenericWirelessStatus<B, C>` over a battery record B and a connection record C (the value
// records of shared/generic_device_settings/values.h) turns news about the device into the status
// properties `batteryLevels` and `wirelessConnection`:
//   - a device event goes through the model's converter, which works on copies of the cached
//     records and says which of them changed; the changed ones are stored and reported, also when
//     their values equal the old ones, so a caller sees every record the converter touched;
//   - a full disconnection puts both base records back and reports both;
//   - connections and partial disconnections are the model's own rules: it edits the cached
//     records directly while holding `CachedWirelessStatusesMutex` exclusively.
// Every returned map holds copies; later changes of the cache never show through it.
//
// Locking: `CachedWirelessStatusesMutex` guards the two cached records. An event conversion holds
// it exclusively for the whole conversion, the converter call included, so a converter must never
// call back into the cache; reads hold it shared. Nothing else is taken while it is held.
//
// Converters hold no state; one instance may serve every model of a family.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "core/generic_device_settings/devices/device.h"
#include "lib/base/error.h"
#include "lib/base/format.h"
#include "lib/base/sync.h"

namespace core::generic_device_settings::devices {

// What a converter makes of one device event.
template <class B, class C>
struct ConvertedStatus {
  B Battery;
  bool BatteryChanged = false;
  C Connection;
  bool ConnectionChanged = false;
};

template <class B, class C>
class GenericWirelessDeviceEventConverter {
 public:
  virtual ~GenericWirelessDeviceEventConverter() = default;
  // The records after `event`, from the given copies of the current ones; an error when the
  // event cannot be read (the records then do not count).
  virtual base::Result<ConvertedStatus<B, C>> ConvertDeviceEventToStatusGenericDeviceProperties(const JSONMap& event,
                                                                                               B battery,
                                                                                               C connection) const = 0;
};

template <class B, class C>
class GenericWirelessStatus {
 public:
  using Converter = GenericWirelessDeviceEventConverter<B, C>;

  // The cache starts at the base records; `deviceName` (the registry name) names the model in
  // error texts.
  GenericWirelessStatus(B baseBattery, C baseConnection, std::shared_ptr<const Converter> converter,
                        std::string deviceName)
      : CachedConnectionStatus(baseConnection),
        CachedBatteryStatus(baseBattery),
        BaseConnectionStatus(std::move(baseConnection)),
        BaseBatteryStatus(std::move(baseBattery)),
        WirelessDeviceEventConverter(std::move(converter)),
        DeviceName(std::move(deviceName)) {}

  // `wirelessConnection` and `batteryLevels` as cached.
  PropertyMap GenericGetCachedStatusProperties() const {
    std::shared_lock lock(CachedWirelessStatusesMutex);
    return {{::generic_device_settings::PropertyWirelessConnection, CachedConnectionStatus},
            {::generic_device_settings::PropertyBatteryLevels, CachedBatteryStatus}};
  }

  // Applies one device event: the properties the converter marked changed, or an empty map and
  // "Error during <name> generic device event conversion: <cause>" with the cache untouched.
  base::Result<PropertyMap> GenericConvertDeviceEventToStatusGenericDeviceProperties(const JSONMap& event) {
    base::Result<PropertyMap> applied = ApplyDeviceEvent(event);
    if (!applied) return base::Fail(base::Errorf("Error during %s generic device event conversion: %w", DeviceName, applied.error()));
    return applied;
  }

  // The same with the converter's error as it stands, for models that word their own message.
  base::Result<PropertyMap> ApplyDeviceEvent(const JSONMap& event) {
    std::unique_lock lock(CachedWirelessStatusesMutex);
    auto converted = WirelessDeviceEventConverter->ConvertDeviceEventToStatusGenericDeviceProperties(
        event, CachedBatteryStatus, CachedConnectionStatus);
    if (!converted) return std::unexpected(converted.error());
    PropertyMap changed;
    if (converted->BatteryChanged) {
      CachedBatteryStatus = converted->Battery;
      changed.emplace(::generic_device_settings::PropertyBatteryLevels, CachedBatteryStatus);
    }
    if (converted->ConnectionChanged) {
      CachedConnectionStatus = converted->Connection;
      changed.emplace(::generic_device_settings::PropertyWirelessConnection, CachedConnectionStatus);
    }
    return changed;
  }

  // A connection rule: `edit` changes a copy of the cached link record and says whether to report
  // it; a reported copy is stored and returned under `wirelessConnection`, otherwise nothing
  // changes and the map is empty. Runs under the exclusive lock.
  template <class Edit>
  PropertyMap EditConnection(Edit&& edit) {
    std::unique_lock lock(CachedWirelessStatusesMutex);
    C next = CachedConnectionStatus;
    if (!edit(next)) return {};
    CachedConnectionStatus = next;
    return {{::generic_device_settings::PropertyWirelessConnection, std::move(next)}};
  }

  // A rule over both records: `edit(battery, connection)` changes copies of the cached records
  // and returns which of them to report ({battery, connection}); the reported copies are stored
  // and returned, the others dropped. Runs under the exclusive lock.
  template <class Edit>
  PropertyMap EditStatus(Edit&& edit) {
    std::unique_lock lock(CachedWirelessStatusesMutex);
    B battery = CachedBatteryStatus;
    C connection = CachedConnectionStatus;
    auto [batteryChanged, connectionChanged] = edit(battery, connection);
    PropertyMap changed;
    if (batteryChanged) {
      CachedBatteryStatus = battery;
      changed.emplace(::generic_device_settings::PropertyBatteryLevels, std::move(battery));
    }
    if (connectionChanged) {
      CachedConnectionStatus = connection;
      changed.emplace(::generic_device_settings::PropertyWirelessConnection, std::move(connection));
    }
    return changed;
  }

  // Both base records, now cached again.
  PropertyMap StatusUpdateFromFullDisconnect() {
    std::unique_lock lock(CachedWirelessStatusesMutex);
    CachedConnectionStatus = BaseConnectionStatus;
    CachedBatteryStatus = BaseBatteryStatus;
    return {{::generic_device_settings::PropertyWirelessConnection, CachedConnectionStatus},
            {::generic_device_settings::PropertyBatteryLevels, CachedBatteryStatus}};
  }

  mutable base::RWMutex CachedWirelessStatusesMutex;
  C CachedConnectionStatus;  // guarded by CachedWirelessStatusesMutex
  B CachedBatteryStatus;     // guarded by CachedWirelessStatusesMutex
  const C BaseConnectionStatus;
  const B BaseBatteryStatus;
  const std::shared_ptr<const Converter> WirelessDeviceEventConverter;
  const std::string DeviceName;
};

// The start records every model of the 2.4 GHz / Bluetooth / cable pairing uses: every link
// "not_connected"; no known battery.
::generic_device_settings::TwoFourBTWiredStatus NotConnectedTwoFourBTWired();
::generic_device_settings::SingleBatteryStatus UnknownSingleBattery();

// The three interfaces of a device that connects over Bluetooth, over a 2.4 GHz receiver or on a
// cable, as combined product ids.
struct TwoFourBTWiredIds {
  std::int64_t Bluetooth = 0;
  std::int64_t Receiver = 0;
  std::int64_t Cable = 0;
};

// Which of the three `id` is; the Bluetooth id is tried first.
enum class TwoFourBTWiredLink { kNone, kBluetooth, kReceiver, kCable };
TwoFourBTWiredLink LinkOf(const TwoFourBTWiredIds& ids, std::int64_t id);

// The connection rule the keyboards and mice share: Bluetooth "connected" (and the receiver's link
// "not_connected"); the receiver only turns an "unknown" 2.4 GHz link into "not_connected" (only a
// device event says the receiver reaches the device); the cable "connected". True when the record
// is to be reported.
bool ConnectTwoFourBTWired(::generic_device_settings::TwoFourBTWiredStatus& status, TwoFourBTWiredLink link);
// The matching link "not_connected"; false (and no change) for kNone.
bool DisconnectTwoFourBTWired(::generic_device_settings::TwoFourBTWiredStatus& status, TwoFourBTWiredLink link);

}  // namespace core::generic_device_settings::devices
