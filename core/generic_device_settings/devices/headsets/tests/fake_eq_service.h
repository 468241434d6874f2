// An EQ bridge for the headset tests: presets by (name, type) and by id, the filter mapping of
// the real table, and a count of the look-ups by name.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "core/generic_device_settings/devices/audio_devices_shared/eq_presets_intermediate.h"
#include "lib/base/format.h"

namespace core::generic_device_settings::devices::headsets::testing {

namespace gds = ::generic_device_settings;
using audio_devices_shared::PresetType;
using audio_devices_shared::SupportedModes;

class FakeEqService final : public audio_devices_shared::eqIntermediateService {
 public:
  std::map<std::pair<std::string, std::int64_t>, gds::ParametricEQ> byName;
  std::map<std::string, gds::ParametricEQ> byId;
  int nameLookUps = 0;

  base::Result<gds::ParametricEQ> GetEQPresetAsParametricEQ(std::int64_t, std::string_view name, PresetType type,
                                                           SupportedModes) override {
    ++nameLookUps;
    if (type != 0 && type != 1) return base::Fail(base::Errorf("Unknown preset type: %d", type));
    if (auto it = byName.find({std::string(name), type}); it != byName.end()) return it->second;
    return base::Fail("Error fetching game EQ preset: No matching game EQ preset found");
  }
  base::Result<gds::ParametricEQ> GetEQPresetAsParametricEQByID(std::string_view id) override {
    if (auto it = byId.find(std::string(id)); it != byId.end()) return it->second;
    return base::Fail("Error fetching EQ preset type: sql: no rows in result set");
  }
  // A maker's preset's name by id; a custom preset's id is refused, as the bridge does.
  base::Result<gds::EqualizerName> GetEQPresetDisplayNameByID(std::string_view id) override {
    auto it = byId.find(std::string(id));
    if (it == byId.end()) return base::Fail("Error fetching EQ preset type: sql: no rows in result set");
    if (!it->second.Metadata.IsKelvaraPreset) return base::Fail("Unknown preset type: 1");
    return gds::EqualizerName{gds::EQTypeEQName, it->second.Name};
  }
  std::int64_t MapFilterTypeToInt(std::string_view name) override {
    static const char* names[] = {"peakingEQ", "lowPass", "highPass", "lowShelving", "highShelving", "notchFilter"};
    for (int i = 0; i < 6; ++i) {
      if (name == names[i]) return i + 1;
    }
    return 1;
  }
  std::string MapFilterTypeToString(std::int64_t code) override {
    static const char* names[] = {"peakingEQ", "lowPass", "highPass", "lowShelving", "highShelving", "notchFilter"};
    return code >= 1 && code <= 6 ? names[code - 1] : "peakingEQ";
  }
};

}  // namespace core::generic_device_settings::devices::headsets::testing
