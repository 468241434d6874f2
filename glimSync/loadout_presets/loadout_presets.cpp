// Listing, announcing and making configurations from loadout presets.
#include "glimSync/loadout_presets/loadout_presets.h"

#include "glimSync/configuration_mutator/configuration_mutator.h"
#include "lib/base/format.h"
#include "lib/base/log.h"

namespace glimSync::loadout_presets {

namespace {

// Adapts the concrete mutator to the narrow interface this service calls, so that the service can
// also run with another implementation. Both calls pass straight through, and the pointer must be
// set before the first one.
struct PresetMutator final : configMutator {
  std::shared_ptr<configuration_mutator::publicService> mutator;
  std::pair<cfg::GlimSyncConfiguration, base::Status> CreateConfig(const std::string& name,
                                                                   const cfg::GlimSyncConfiguration& source) override {
    return mutator->CreateConfig(name, source);
  }
  base::Status ApplyLoadoutPresetToConfig(cfg::GlimSyncConfiguration& config, const cfg::LoadoutPresetGroup& group,
                                          const cfg::SelectionInfo& selection) override {
    return mutator->ApplyLoadoutPresetToConfig(config, group, selection);
  }
};

}  // namespace

std::shared_ptr<configMutator> MutatorOf(std::shared_ptr<configuration_mutator::publicService> mutator) {
  auto m = std::make_shared<PresetMutator>();
  m->mutator = std::move(mutator);
  return m;
}

// Inside the initialisers each name in parentheses is the parameter, not the member.
// activeDeviceCache and ipcModel may be null, as their uses test for it; the two database services
// and the mutator are used without a check and must be given.
loadoutPresetsService::loadoutPresetsService(std::shared_ptr<loadout_presets::configDbService> configDb,
                                             std::shared_ptr<loadoutPresetsDbService> loadoutPresetsDb,
                                             std::shared_ptr<loadout_presets::activeDeviceCache> activeDeviceCache,
                                             std::shared_ptr<loadout_presets::configMutator> configMutator,
                                             std::shared_ptr<loadout_presets::ipcModel> ipcModel)
    : configDb(std::move(configDb)),
      loadoutPresetsDb(std::move(loadoutPresetsDb)),
      activeDeviceCache(std::move(activeDeviceCache)),
      configMutator(std::move(configMutator)),
      ipcModel(std::move(ipcModel)) {}

// A pair rather than a Result, so that the announcement has a list to send even when the listing
// failed.
std::pair<loadouts::PresetListV1, base::Status> loadoutPresetsService::GetAllPresetsV1() {
  auto presets = loadoutPresetsDb->GetAllPresetsV1();
  if (!presets) return {loadouts::PresetListV1{}, base::Fail(presets.error())};
  loadouts::PresetListV1 list;
  list.Version = 1;
  list.Presets = std::move(*presets);
  return {std::move(list), {}};
}

// The body's version is 1 whatever the list's is: after a failed listing, a version 1 body carries
// a version 0 list.
loadouts::UpdatePresetsPayloadV1 loadoutPresetsService::HubPayload(loadouts::PresetListV1 list) {
  loadouts::UpdatePresetsPayloadV1 body;
  body.Version = 1;
  body.PresetList = std::move(list);
  body.AppName = std::string(kAppName);
  body.CreateFromPresetPath = std::string(kCreateFromPresetPath);
  body.SkipCreateFromPreset = false;
  return body;
}

void loadoutPresetsService::UpdateLoadoutPresetsV1() {
  auto [list, st] = GetAllPresetsV1();
  if (!st) base::LogError("error fetching loadout presets");
  // The hub keeps what it finds under "presetList"; a bare list would be taken and cached as
  // nothing. On a listing error the hub still gets the empty list of version 0.
  if (ipcModel) (void)ipcModel->UpdateLoadoutPresetsV1(HubPayload(std::move(list)));
}

// The checks and lookups all come before CreateConfig, so an unknown preset, one without layers or
// a failed name lookup returns before a configuration is made.
base::Result<loadoutPresetsService::Created> loadoutPresetsService::createConfigFromLoadoutPresetV1(const std::string& id) {
  auto group = loadoutPresetsDb->GetLoadoutPresetDataById(id);
  if (!group) return base::Fail(group.error());
  if (!group->Layers || group->Layers->empty()) return base::Fail(base::Sprintf("No data found for preset with ID %s", id));
  std::string name = group->Name;
  // Tries the bare name, then counts up from 2. The suffix goes on group->Name and not on the last
  // attempt, so with "calm" and "calm (2)" taken the next try is "calm (3)", not "calm (2) (3)".
  for (int n = 2;; ++n) {
    auto taken = configDb->DoesConfigExistWithName(name);
    // A failed lookup and the answer "not taken" are different things: the first ends the
    // creation, the second ends the loop.
    if (!taken) return base::Fail(taken.error());
    if (!*taken) break;
    name = base::Sprintf("%s (%d)", group->Name, n);
  }
  cfg::SelectionInfo selection;
  selection.DeviceSelection.Mode = "crossDevice";
  selection.ZoneSelection.Mode = "ids";
  // The zones are read at the time of the request. Without a device cache the list is empty, and
  // the configuration is still created.
  selection.ZoneSelection.ZoneIds = activeDeviceCache ? activeDeviceCache->GetAllConnectedZoneIds() : std::vector<std::string>{};
  auto source = configDb->GetDefaultConfigData();
  if (!source) return base::Fail(source.error());
  auto [config, st] = configMutator->CreateConfig(name, *source);
  if (!st) return base::Fail(st.error());
  return Created{std::move(config), std::move(*group), std::move(selection)};
}

base::Result<cfg::GlimSyncConfiguration> loadoutPresetsService::CreateConfigFromLoadoutPresetV1(const std::string& id) {
  auto made = createConfigFromLoadoutPresetV1(id);
  if (!made) return base::Fail(made.error());
  // The move is needed because config is a member of a local, which a return statement would
  // otherwise copy.
  return std::move(made->config);
}

base::Result<cfg::GlimSyncConfiguration> loadoutPresetsService::CreateAndApplyConfigFromLoadoutPresetV1(const std::string& id) {
  auto made = createConfigFromLoadoutPresetV1(id);
  if (!made) return base::Fail(made.error());
  // Edits made->config in place, so the configuration returned below carries the applied layers.
  // The group and the selection come from the creation step, which saves a second lookup of the
  // preset.
  if (auto st = configMutator->ApplyLoadoutPresetToConfig(made->config, made->group, made->selection); !st)
    return base::Fail(st.error());
  return std::move(made->config);
}

}  // namespace glimSync::loadout_presets
