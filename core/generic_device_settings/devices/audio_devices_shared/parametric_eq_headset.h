// The behaviour every parametric-EQ headset model embeds: the primary EQ of a configuration's
// settings document as the generic property `eq_twoFourGhz` (a `ParametricEQ`), and a preset
// write (`EQSetPreset`) as the `ParametricEQ` of the stored preset it names.
//
// Reading prefers the stored preset the settings name (by display name and type, not by id) over
// the bands stored in the settings; when the preset service finds none, the EQ is built from the
// settings alone. Either answer is cached under the whole EQ-setting record until the model
// empties the cache (a full disconnection), so a second read of the same settings asks no service. Values pass unchanged both ways: no range
// check or clamping of frequency, gain or Q.
//
// A family supplies two records (headsets/eq_families.h): a config record with GetPrimaryEQ, and
// an EQ-setting record with GetName, GetEQType, ToParametricEQData, GetMetadata and an ordering
// (the cache key). The model owns its headset for the life of the process.
//
// Locking: `cacheMutex` guards the cache only, shared for the look-up and exclusive for the
// insert; the preset service is called outside it. Two tasks missing on one setting at once may
// both ask the service; the later insert wins, harmlessly (both computed the same value).
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "core/generic_device_settings/devices/audio_devices_shared/eq_presets_intermediate.h"
#include "core/generic_device_settings/devices/device.h"
#include "core/generic_device_settings/devices/wireless_status.h"
#include "lib/base/error.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/sync.h"
#include "shared/generic_device_settings/properties.h"
#include "shared/generic_device_settings/values.h"

namespace core::generic_device_settings::devices::audio_devices_shared {

// "eq is not a preset": a preset write naming a custom preset. One value, compared by identity.
const base::Error& ErrEqIsNotAPreset();

template <class S>
concept EQSettingRecord = std::totally_ordered<S> && requires(const S& s, eqIntermediateService& svc) {
  { s.GetName() } -> std::convertible_to<std::string>;
  { s.GetEQType() } -> std::convertible_to<PresetType>;
  { s.ToParametricEQData(svc) } -> std::same_as<::generic_device_settings::ParametricEQData>;
  { s.GetMetadata() } -> std::same_as<::generic_device_settings::ParametricEQMetadata>;
};

template <class C, class S>
concept ConfigRecord = requires(const C& c) {
  { c.GetPrimaryEQ() } -> std::convertible_to<S>;
};

// What UnmarshalConfigAndFetchPrimaryEQ gives: the properties, the config record as far as it was
// decoded, and the decoding error if any.
template <class C>
struct PrimaryEQRead {
  PropertyMap Properties;
  C Config{};
  base::Status Error;
};

template <class C, EQSettingRecord S>
  requires ConfigRecord<C, S>
class genericParametricEQHeadset {
 public:
  genericParametricEQHeadset(std::int64_t deviceId, std::shared_ptr<eqIntermediateService> eqService,
                             SupportedModes supportedModes)
      : deviceID(deviceId), eqService(std::move(eqService)), eqServiceSupportedModes(supportedModes) {}

  PrimaryEQRead<C> UnmarshalConfigAndFetchPrimaryEQ(std::string_view settings) {
    PrimaryEQRead<C> out;
    if (auto st = base::JsonUnmarshal(settings, out.Config); !st) {
      out.Error = base::Fail(base::Errorf("Error unmarshaling settings: %w", st.error()));
      return out;
    }
    S primary = out.Config.GetPrimaryEQ();
    {
      std::shared_lock lock(cacheMutex);
      if (auto hit = settingsToPrimaryEQCache.find(primary); hit != settingsToPrimaryEQCache.end()) {
        out.Properties.emplace(::generic_device_settings::PropertyEQTwoFourGhz, hit->second);
        return out;
      }
    }
    ::generic_device_settings::ParametricEQ eq;
    auto found = eqService->GetEQPresetAsParametricEQ(deviceID, primary.GetName(), primary.GetEQType(),
                                                      eqServiceSupportedModes);
    if (found) {
      eq = std::move(*found);
    } else {
      base::LogDebug("Error fetching wirelessEQData from presets: %v", found.error());
      eq = createFallbackParametricEQ(primary);
    }
    {
      std::unique_lock lock(cacheMutex);
      settingsToPrimaryEQCache.insert_or_assign(primary, eq);
    }
    out.Properties.emplace(::generic_device_settings::PropertyEQTwoFourGhz, std::move(eq));
    return out;
  }

  // The stored preset a write names; a zero EQ and no error when the write holds no EQ.
  base::Result<::generic_device_settings::ParametricEQ> FetchParametricEQForSetPreset(const PropertyMap& properties) {
    namespace gds = ::generic_device_settings;
    auto it = properties.find(gds::PropertyEQTwoFourGhz);
    if (it == properties.end()) return gds::ParametricEQ{};
    gds::EQSetPreset write;
    if (auto st = gds::DecodePropertyValue(it->second, write); !st) {
      return base::Fail(base::Errorf("Error unmarshaling eq set preset write: %w", st.error()));
    }
    if (write.EQType != gds::EQTypeEQSetPresetWrite) {
      return base::Fail(base::Errorf("EQ write type should be %s, got %s", gds::EQTypeEQSetPresetWrite, write.EQType));
    }
    auto eq = eqService->GetEQPresetAsParametricEQByID(write.ID);
    if (!eq) return base::Fail(base::Errorf("error getting eq preset: %w", eq.error()));
    // The models write nothing on any error; the custom preset is returned for the record only.
    if (!eq->Metadata.IsKelvaraPreset) return base::Fail(ErrEqIsNotAPreset());
    return eq;
  }

  // Drops every cached EQ: the next read of any settings asks the preset service again.
  void ClearPrimaryEQCache() {
    std::unique_lock lock(cacheMutex);
    settingsToPrimaryEQCache.clear();
  }

  const std::int64_t deviceID;
  const std::shared_ptr<eqIntermediateService> eqService;
  const SupportedModes eqServiceSupportedModes;

 private:
  ::generic_device_settings::ParametricEQ createFallbackParametricEQ(const S& setting) {
    return {::generic_device_settings::EQTypeParametricEQ, setting.GetName(), setting.ToParametricEQData(*eqService),
            setting.GetMetadata()};
  }

  mutable base::RWMutex cacheMutex;
  std::map<S, ::generic_device_settings::ParametricEQ> settingsToPrimaryEQCache;  // guarded by cacheMutex
};

// A wireless parametric-EQ headset: the EQ behaviour followed by the wireless status cache of
// battery record B and connection record C, offering the operations of both.
template <class C, class S, class B, class Conn>
class genericWirelessParametricEQHeadset : public genericParametricEQHeadset<C, S>, public GenericWirelessStatus<B, Conn> {
 public:
  genericWirelessParametricEQHeadset(std::int64_t deviceId, std::shared_ptr<eqIntermediateService> eqService,
                                     SupportedModes supportedModes, B baseBattery, Conn baseConnection,
                                     std::shared_ptr<const typename GenericWirelessStatus<B, Conn>::Converter> converter,
                                     std::string deviceName)
      : genericParametricEQHeadset<C, S>(deviceId, std::move(eqService), supportedModes),
        GenericWirelessStatus<B, Conn>(std::move(baseBattery), std::move(baseConnection), std::move(converter),
                                       std::move(deviceName)) {}
};

}  // namespace core::generic_device_settings::devices::audio_devices_shared
