// The legacy-EQ headsets, which keep only the number of a selected preset out of a fixed list of
// nineteen names ("selected_eq_preset": {"id": n} in the settings document).
//
// Read, `eq_twoFourGhz` is an `EqualizerName` ("eq_name" and the list's name); written, it is an
// `EQSetPreset` naming a stored maker's preset by id, whose display name (from the EQ service) is
// matched against the list ignoring letter case (Unicode simple folding). The wired models hold a
// `halvernGLegacyEQHeadset`; the wireless ones a `halvernFLegacyEQHeadset`, the same plus the
// wireless status cache. No mutable state of their own: any task may call them without a lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/generic_device_settings/devices/audio_devices_shared/eq_presets_intermediate.h"
#include "core/generic_device_settings/devices/device.h"
#include "core/generic_device_settings/devices/wireless_status.h"
#include "lib/base/error.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/strings.h"
#include "shared/generic_device_settings/properties.h"
#include "shared/generic_device_settings/values.h"

namespace core::generic_device_settings::devices::headsets {

// Preset number to display name, 0 ("Flat") to 18 ("Rocket League"); no two names are equal
// even ignoring case. Filled before any model is built; never changes.
const std::map<std::int64_t, std::string>& legacyEQPresetNames();

struct id {
  std::int64_t Id = 0;
  static base::JsonFields JsonDecl();
};
struct halvernGLegacyEQSettingData {
  id SelectedEqPreset;  // absent: preset 0
  static base::JsonFields JsonDecl();
};

template <class T = halvernGLegacyEQSettingData>
class halvernGLegacyEQHeadset {
 public:
  explicit halvernGLegacyEQHeadset(std::shared_ptr<audio_devices_shared::eqIntermediateService> eqService)
      : eqService(std::move(eqService)) {}

  base::Result<PropertyMap> UnmarshalConfigAndSetGenericDeviceProperties(std::string_view settings) const {
    namespace gds = ::generic_device_settings;
    T record{};
    if (auto st = base::JsonUnmarshal(settings, record); !st) {
      return base::Fail(base::Errorf("Error in UnmarshalConfigAndSetGenericDeviceProperties: %w", st.error()));
    }
    const auto& names = legacyEQPresetNames();
    auto found = names.find(record.SelectedEqPreset.Id);
    if (found == names.end()) return base::Fail(base::Errorf("EQ preset ID %d not found", record.SelectedEqPreset.Id));
    return PropertyMap{{gds::PropertyEQTwoFourGhz, gds::EqualizerName{gds::EQTypeEQName, found->second}}};
  }

  base::Result<JSONMap> GetLegacyEQSettingsFromGenericDeviceProperties(const PropertyMap& properties) const {
    namespace gds = ::generic_device_settings;
    auto it = properties.find(gds::PropertyEQTwoFourGhz);
    if (it == properties.end()) return base::Fail("Error getting EQ generic device settings");
    gds::EQSetPreset write;
    if (auto st = gds::DecodePropertyValue(it->second, write); !st) {
      return base::Fail(base::Errorf("Error unmarshaling EQ set preset write: %w", st.error()));
    }
    if (write.EQType != gds::EQTypeEQSetPresetWrite) {
      return base::Fail(base::Errorf("EQ write type should be %s, got %s", gds::EQTypeEQSetPresetWrite, write.EQType));
    }
    auto name = eqService->GetEQPresetDisplayNameByID(write.ID);
    if (!name) return base::Fail(base::Errorf("Error getting EQ preset: %w", name.error()));
    for (const auto& [number, listed] : legacyEQPresetNames()) {
      if (base::strings::EqualFold(listed, name->Name)) {
        return JSONMap{{"selected_eq_preset", nlohmann::json{{"id", number}}}};
      }
    }
    // The whole name record, as {"eq_name" "<name>"}.
    return base::Fail(base::Errorf("Selected EQ preset name not found {%q %q}", name->EQType, name->Name));
  }

  const std::shared_ptr<audio_devices_shared::eqIntermediateService> eqService;
};

// The wireless legacy-EQ headsets: the EQ behaviour followed by the wireless status cache, whose
// arguments pass through unchanged.
template <class T, class B, class C>
class halvernFLegacyEQHeadset : public halvernGLegacyEQHeadset<T>, public GenericWirelessStatus<B, C> {
 public:
  halvernFLegacyEQHeadset(std::shared_ptr<audio_devices_shared::eqIntermediateService> eqService, C baseConnection,
                          B baseBattery, std::shared_ptr<const typename GenericWirelessStatus<B, C>::Converter> converter,
                          std::string deviceName)
      : halvernGLegacyEQHeadset<T>(std::move(eqService)),
        GenericWirelessStatus<B, C>(std::move(baseBattery), std::move(baseConnection), std::move(converter),
                                    std::move(deviceName)) {}
};

}  // namespace core::generic_device_settings::devices::headsets
