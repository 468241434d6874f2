// Stand-ins for the bridge's hub-side peers: the hub's profiles, the hub event socket (handlers
// called on the delivering task, broadcasts recorded as their JSON texts), the current user and
// the device records; and two small device models.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/generic_device_settings/devices/defaults.h"
#include "core/loadout_generic_device_settings/loadout_generic_device_settings.h"
#include "core/models/user/user.h"
#include "lib/base/json.h"

namespace core::loadout_generic_device_settings::testing {

namespace gds = ::generic_device_settings;
namespace devices = core::generic_device_settings::devices;

// Serves the profile list and the active id that a test sets. Set notifies nobody: the bridge goes
// on with its cached list until an event or a direct cacheLoadouts makes it ask again, which lets
// a test hold hub and cache apart.
class FakeHub : public LoadoutsAPI {
 public:
  // Both values change under one lock, so a reader on another thread cannot see the new list with
  // the old active id.
  void Set(std::vector<loadouts::Loadout> profiles, std::string active) {
    std::lock_guard g(mu_);
    profiles_ = std::move(profiles);
    active_ = std::move(active);
  }
  std::atomic<bool> failActive{false};
  std::atomic<bool> failList{false};
  // GetLoadouts calls, each with its flag.
  std::vector<bool> ListCalls() const {
    std::lock_guard g(mu_);
    return listCalls_;
  }

  base::Result<loadouts::Loadout> GetActiveLoadout() override {
    if (failActive) return base::Fail("hub down");
    std::lock_guard g(mu_);
    for (const auto& p : profiles_) {
      if (p.ID == active_) return p;
    }
    // An active id that is not in the list gives a profile with that id and no entries instead of
    // an error, so the bridge's own cache look-up is what has to fail.
    loadouts::Loadout other;
    other.ID = active_;
    return other;
  }
  base::Result<std::vector<loadouts::Loadout>> GetLoadouts(bool includeVirtualProfile) override {
    std::lock_guard g(mu_);
    // Recorded before the failure check, so a failed call counts too.
    listCalls_.push_back(includeVirtualProfile);
    if (failList) return base::Fail("hub down");
    return profiles_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<loadouts::Loadout> profiles_;  // guarded by mu_
  std::string active_;                       // guarded by mu_
  std::vector<bool> listCalls_;              // guarded by mu_
};

class FakeEvents : public EventManager {
 public:
  // Equality lets ElementsAre compare whole broadcasts, and PrintTo makes a mismatch show the
  // event and its JSON text instead of raw bytes.
  struct Broadcast {
    std::string event;
    std::string data;
    bool operator==(const Broadcast&) const = default;
    friend void PrintTo(const Broadcast& b, std::ostream* os) { *os << b.event << " " << b.data; }
  };
  base::Status BroadcastEvent(std::string_view event, const base::JsonAny& data) override {
    std::lock_guard g(mu_);
    // Data that is missing or cannot be encoded is kept as the text "no JSON", so it shows up as a
    // mismatch and is not lost.
    sent_.push_back({std::string(event), data.HasValue() && data.Encoded() ? *data.Encoded() : "no JSON"});
    return {};
  }
  // The event name doubles as the returned handler id, so two handlers of one event get the same
  // id.
  std::string Register(std::string event, eventing::HandlerFunc handler) override {
    std::lock_guard g(mu_);
    handlers_[event].push_back(std::move(handler));
    return event;
  }
  // Runs the event's handlers here, in registration order.
  void Deliver(const std::string& event, const nlohmann::json& data) {
    std::vector<eventing::HandlerFunc> handlers;
    {
      // The list is copied under the lock and run outside it. A handler may broadcast, which takes
      // the same non-recursive mutex, so calling it with the lock held could deadlock. An event
      // without handlers runs nothing.
      std::lock_guard g(mu_);
      handlers = handlers_[event];
    }
    for (auto& h : handlers) h(data);
  }
  std::vector<Broadcast> Sent() const {
    std::lock_guard g(mu_);
    return sent_;
  }
  // Drops the broadcasts but keeps the handlers, so the bridge stays registered.
  void Clear() {
    std::lock_guard g(mu_);
    sent_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::vector<eventing::HandlerFunc>> handlers_;  // guarded by mu_
  std::vector<Broadcast> sent_;                                         // guarded by mu_
};

class FakeUser : public models::user::ServiceInterface {
 public:
  std::atomic<int> calls{0};
  std::int64_t id = 1;
  base::Result<models::user::User> GetCurrent() override {
    ++calls;
    models::user::User u;
    u.Id = id;
    return u;
  }
  base::Status RefreshCurrentUserToken() override { return {}; }
};

// Device records by id over a map the test fills.
class FakeDevices : public DevicesService {
 public:
  // Keeps a reference, not a copy: devices added to the map later are found, and the map must
  // outlive the object.
  explicit FakeDevices(std::map<std::int64_t, domains::Device>& devices) : devices_(devices) {}
  base::Result<domains::Device> Find(std::int64_t deviceId) override {
    auto it = devices_.find(deviceId);
    if (it == devices_.end()) return base::Fail("device not found");
    return it->second;
  }
  base::Result<domains::Device> FindByName(const std::string& name) override {
    for (const auto& [id, d] : devices_) {
      if (d.Name == name) return d;
    }
    return base::Fail("device not found");
  }

 private:
  std::map<std::int64_t, domains::Device>& devices_;
};

// A headset whose settings document holds "eq" (the 2.4 GHz EQ name), whose undeployed document
// holds "bt" (the Bluetooth EQ name) and whose global settings hold "mute" (0 or 1, the line
// out). "cpi" is writable into a storage the bridge does not know.
class Headset final : public devices::NoStatusProperties {
 public:
  // Runs inside every configuration conversion of a write.
  std::function<void()> duringConversion;

  base::Result<devices::PropertyMap> ConvertConfigSettingsToGenericDeviceProperties(std::string_view settings,
                                                                                   std::string_view undeployed) override {
    devices::PropertyMap out;
    // Pairs each document with the one key read from it. The settings {"eq":"flat","gain":1} give
    // the 2.4 GHz EQ flat, and gain is ignored.
    for (auto [text, key, property] : {std::tuple{settings, "eq", gds::PropertyEQTwoFourGhz},
                                       std::tuple{undeployed, "bt", gds::PropertyEQBT}}) {
      // Empty text is not JSON, so it is skipped here and gives no property; other unreadable text
      // fails the whole conversion.
      if (text.empty()) continue;
      auto doc = base::JsonParse(text);
      if (!doc) return base::Fail("document unreadable");
      if (doc->contains(key)) out[property] = gds::EqualizerName{gds::EQTypeEQName, (*doc)[key].get<std::string>()};
    }
    return out;
  }
  base::Result<devices::PropertyMap> ConvertGlobalSettingsToGenericDeviceProperties(const devices::JSONMap& global) override {
    devices::PropertyMap out;
    // Without a stored mute there is no line out property at all, rather than one that claims to
    // be unmuted.
    if (auto it = global.find("mute"); it != global.end()) {
      gds::LineOut line;
      line.LOType = gds::LineOutTypeRead;
      line.Mute = it->second.get<double>() != 0;
      out[gds::PropertyLineOut] = line;
    }
    return out;
  }
  base::Result<devices::ConfigSettingsChanges> ConvertGenericDevicePropertiesToConfigSettings(
      const devices::PropertyMap& properties, std::string_view, std::string_view) override {
    // Runs before anything is converted, at a point where the bridge has already read the
    // configuration.
    if (duringConversion) duringConversion();
    devices::ConfigSettingsChanges changes;
    // The result holds just the changed keys, split by target document: a 2.4 GHz name goes to
    // Settings as eq, a Bluetooth name to UndeployedSettings as bt. Merging them into the stored
    // documents is left to the caller.
    for (auto [property, key, target] : {std::tuple{gds::PropertyEQTwoFourGhz, "eq", &changes.Settings},
                                         std::tuple{gds::PropertyEQBT, "bt", &changes.UndeployedSettings}}) {
      auto it = properties.find(property);
      if (it == properties.end()) continue;
      gds::EqualizerName name;
      if (auto st = gds::DecodePropertyValue(it->second, name); !st) return std::unexpected(st.error());
      // Gives the tests a way to make a conversion fail after the property has passed the writable
      // check.
      if (name.Name.empty()) return base::Fail("no EQ name");
      (*target)[key] = name.Name;
    }
    return changes;
  }
  base::Result<devices::JSONMap> ConvertGenericDevicePropertiesToGlobalSettings(const devices::PropertyMap& properties,
                                                                               const devices::JSONMap&) override {
    devices::JSONMap changes;
    if (auto it = properties.find(gds::PropertyLineOut); it != properties.end()) {
      gds::LineOut line;
      if (auto st = gds::DecodePropertyValue(it->second, line); !st) return std::unexpected(st.error());
      // A write without a mute value counts as unmuted and stores 0.
      changes["mute"] = line.Mute.value_or(false) ? 1 : 0;
    }
    return changes;
  }
  std::vector<gds::GenericDeviceProperty> SupportedReadableGenericDeviceProperties() override {
    return {gds::PropertyEQTwoFourGhz, gds::PropertyEQBT, gds::PropertyLineOut};
  }
  // headphone_out is missing here and so is refused as not writable; cpi is listed, but its
  // storage name matches none the bridge handles.
  std::map<gds::GenericDeviceProperty, gds::PropertyStorageType> SupportedWritableGenericDevicePropertyMetadata() override {
    return {{gds::PropertyEQTwoFourGhz, gds::ConfigSettingsStorage},
            {gds::PropertyEQBT, gds::ConfigSettingsStorage},
            {gds::PropertyLineOut, gds::GlobalDeviceSettingsStorage},
            {gds::PropertyCPI, "elsewhere"}};
  }
};

// A wireless dongle with status only: a device event {"battery": n} reports the battery (and
// only it), a connection or disconnection the 2.4 GHz link (with the battery it knows). The
// cached status starts with the link unknown, or empty when made `quiet`.
class Dongle final : public devices::NoReadableProperties, public devices::NoWritableProperties {
 public:
  explicit Dongle(bool quiet = false) {
    if (!quiet) status_[gds::PropertyWirelessConnection] = Link(gds::ConnectionStatusUnknown);
  }
  // The log shows whether the bridge consulted the model at all, which the broadcasts alone cannot
  // tell.
  std::vector<std::string> Calls() const {
    std::lock_guard g(mu_);
    return calls_;
  }

  base::Result<devices::PropertyMap> ConvertDeviceEventToStatusGenericDeviceProperties(const devices::JSONMap& event) override {
    std::lock_guard g(mu_);
    // Logged before the look-up, so an event that fails to convert is counted as well.
    calls_.push_back("event");
    auto it = event.find("battery");
    if (it == event.end()) return base::Fail("no battery in the event");
    status_[gds::PropertyBatteryLevels] =
        gds::SingleBatteryStatus{gds::BatteryLevelsTypeSingle, true, it->second.get<std::int64_t>(), false};
    // Returns the battery alone, while the connection calls return the whole cache. The bridge has
    // to compare both kinds of result with the earlier status.
    return devices::PropertyMap{{gds::PropertyBatteryLevels, status_[gds::PropertyBatteryLevels]}};
  }
  base::Result<devices::PropertyMap> ConvertDeviceConnectionToStatusGenericDeviceProperties(std::int64_t productId) override {
    std::lock_guard g(mu_);
    calls_.push_back("connect " + std::to_string(productId));
    status_[gds::PropertyWirelessConnection] = Link(gds::ConnectionStatusConnected);
    // Holds the battery too once an event has reported one; being unchanged, it does not appear in
    // the broadcast.
    return status_;
  }
  base::Result<devices::PropertyMap> ConvertDeviceDisconnectionToStatusGenericDeviceProperties(std::int64_t productId,
                                                                                              bool) override {
    std::lock_guard g(mu_);
    calls_.push_back("disconnect " + std::to_string(productId));
    status_[gds::PropertyWirelessConnection] = Link(gds::ConnectionStatusNotConnected);
    return status_;
  }
  devices::PropertyMap GetCachedStatusProperties() override {
    std::lock_guard g(mu_);
    return status_;
  }
  std::vector<gds::GenericDeviceProperty> SupportedStatusGenericDeviceProperties() override {
    return {gds::PropertyBatteryLevels, gds::PropertyWirelessConnection};
  }

 private:
  // The argument sets the 2.4 GHz link; Bluetooth and cable stay unknown whatever it is.
  static gds::TwoFourBTWiredStatus Link(const char* status) {
    return {gds::WirelessConnectionTypeTwoFourBTWired, status, gds::ConnectionStatusUnknown,
            gds::ConnectionStatusUnknown};
  }
  mutable std::mutex mu_;
  // Starts without a battery entry, so the first battery report has no old value to show.
  devices::PropertyMap status_;     // guarded by mu_
  std::vector<std::string> calls_;  // guarded by mu_
};

}  // namespace core::loadout_generic_device_settings::testing
