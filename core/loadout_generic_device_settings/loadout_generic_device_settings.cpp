#include "core/loadout_generic_device_settings/loadout_generic_device_settings.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "core/models/configuration/configuration.h"
#include "core/models/global_device_settings/global_device_settings.h"
#include "core/models/user/user.h"
#include "core/utils/sync_settings_helper/sync_settings_helper.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "shared/eventing/message.h"
#include "shared/eventing/payloads.h"
#include "shared/generic_device_settings/properties.h"

namespace core::loadout_generic_device_settings {

namespace gds = ::generic_device_settings;
namespace configuration = models::configuration;
namespace global_device_settings = models::global_device_settings;

const base::Error& ErrCouldNotFindLoadout() {
  static const base::Error e("could not find loadout");
  return e;
}
const base::Error& ErrCouldNotFindActiveLoadout() {
  static const base::Error e("could not find active loadout");
  return e;
}
const base::Error& ErrCouldNotFindDevice() {
  static const base::Error e("could not find device");
  return e;
}
const base::Error& ErrCouldNotFindDeviceConfigInLoadout() {
  static const base::Error e("could not find device config in loadout");
  return e;
}
const base::Error& ErrGlobalSettingsNotAnObject() {
  static const base::Error e("global settings must be an object with properties");
  return e;
}
const base::Error& ErrDataConversionFailed() {
  static const base::Error e("data conversion failed");
  return e;
}
const base::Error& ErrSettingsNotWritable() {
  static const base::Error e("one or more specified settings are not writable");
  return e;
}

// The id-to-name look-ups of one profile-modified event.
struct service::nameCache {
  std::map<std::int64_t, std::string> names;
};

namespace {

constexpr char kDrevonConfigType[] = "drevon";

bool IsDrevon(const loadouts::LoadoutsConfig& entry) { return entry.ConfigType == kDrevonConfigType; }

// The profile's first core configuration entry for the device, or null.
const loadouts::LoadoutsConfig* DrevonEntryFor(const loadouts::Loadout& loadout, const std::string& metadata) {
  for (const loadouts::LoadoutsConfig& entry : loadout.Configs) {
    if (IsDrevon(entry) && entry.ConfigMetadata == metadata) return &entry;
  }
  return nullptr;
}

// A device id written in decimal; any other text is 0.
std::int64_t DeviceIdOf(const std::string& metadata) {
  std::int64_t id = 0;
  const char* end = metadata.data() + metadata.size();
  auto [ptr, ec] = std::from_chars(metadata.data(), end, id);
  if (ec != std::errc() || ptr != end) return 0;
  return id;
}

// Change detection shared by the three broadcasts: the properties of `now` whose value differs
// from `before`, in the order of `now`. A property `before` lacks always differs; properties only
// `before` holds are not reported.
struct PropertyChanges {
  std::vector<std::string> Changed;
  PropertyMap Old;
  PropertyMap New;
};
PropertyChanges DetectChanges(const PropertyMap& before, const PropertyMap& now) {
  PropertyChanges out;
  for (const auto& [name, value] : now) {
    auto old = before.find(name);
    if (old != before.end() && old->second == value) continue;
    out.Changed.push_back(name);
    if (old != before.end()) out.Old.emplace(name, old->second);
    out.New.emplace(name, value);
  }
  return out;
}

// `changes` merged into the JSON object `document` (every changed key must exist there), as
// canonical text.
base::Result<std::string> mergeChangesIntoSettingsString(std::string_view document, const JSONMap& changes) {
  auto existing = base::JsonParse(document);
  if (existing && !existing->is_object()) existing = base::Fail("the document is not a JSON object");
  if (!existing) return base::Fail(base::Errorf("Error unmarshaling existing: %w", existing.error()));
  // normalizeSettingsUpdate: records become plain JSON values.
  auto text = base::JsonMarshal(changes);
  auto normalized = text ? base::JsonParse(*text) : base::Result<nlohmann::json>(std::unexpected(text.error()));
  if (!normalized) return base::Fail(base::Errorf("Error normalizing update: %w", normalized.error()));
  auto merged = utils::sync_settings_helper::MergeJSONMap(*normalized, std::move(*existing));
  if (!merged) return base::Fail(base::Errorf("Error merging updated: %w", merged.error()));
  auto out = base::JsonMarshal(*merged);
  if (!out) return base::Fail(base::Errorf("Error re-marshaling updated: %w", out.error()));
  return *out;
}

// Both merges of one configuration write, in the order and with the texts of the write.
base::Status MergeConfigChanges(domains::Configuration& config, const generic_device_settings::ConfigSettingsChanges& changes) {
  if (!changes.Settings.empty()) {
    auto merged = mergeChangesIntoSettingsString(config.Settings, changes.Settings);
    if (!merged) return base::Fail(base::Errorf("Error in config settings merge: %w", merged.error()));
    config.Settings = std::move(*merged);
  }
  if (!changes.UndeployedSettings.empty()) {
    auto merged = mergeChangesIntoSettingsString(config.UndeployedSettings, changes.UndeployedSettings);
    if (!merged) return base::Fail(base::Errorf("Error in config undeployed settings merge: %w", merged.error()));
    config.UndeployedSettings = std::move(*merged);
  }
  return {};
}

}  // namespace

service::service(Dependencies deps) : deps_(std::move(deps)) {}

std::shared_ptr<service> service::New(Dependencies deps) {
  std::shared_ptr<service> s(new service(std::move(deps)));
  s->registerHandlers();
  s->cacheLoadouts();
  return s;
}

void service::registerHandlers() {
  std::weak_ptr<service> weak = weak_from_this();
  deps_.eventManager->Register(std::string(eventing::EVENT_LOADOUT_MODIFIED), [weak](const nlohmann::json& data) {
    if (auto self = weak.lock()) self->handleLoadoutModified(data);
  });
  deps_.eventManager->Register(std::string(eventing::EVENT_APP_SETTING_CHANGED), [weak](const nlohmann::json& data) {
    if (auto self = weak.lock()) self->handleAppSettingChanged(data);
  });
  // Neither hook kind can be refused: both are the services' own supported kinds.
  (void)deps_.configurationService->AddConfigurationEventHook(
      configuration::ConfigModified,
      [weak](std::int64_t deviceId, const std::string& configId, const std::vector<std::string>& texts) {
        if (auto self = weak.lock()) self->handleConfigChanged(deviceId, configId, texts);
      });
  (void)deps_.globalDeviceSettingsService->AddEventHook(
      global_device_settings::SettingsUpdated,
      [weak](std::int64_t deviceId, const std::optional<nlohmann::json>& oldSettings, const nlohmann::json& newSettings) {
        if (auto self = weak.lock()) self->handleGlobalSettingsChanged(deviceId, oldSettings, newSettings);
      });
}

// ---- Profile cache ---------------------------------------------------------------------------

std::pair<std::vector<loadouts::Loadout>, std::vector<loadouts::Loadout>> service::cacheLoadouts() {
  // Held across the hub request, so refreshes replace the list one at a time.
  std::unique_lock lock(cachedLoadoutsMutex_);
  auto fresh = deps_.tovaLoadoutsAPI->GetLoadouts(true);
  if (!fresh) {
    base::LogError("Error retrieving loadouts in cacheLoadouts: %s", fresh.error());
    return {cachedLoadouts_, cachedLoadouts_};
  }
  std::vector<loadouts::Loadout> previous = std::exchange(cachedLoadouts_, std::move(*fresh));
  return {std::move(previous), cachedLoadouts_};
}

std::optional<loadouts::Loadout> service::getCachedLoadoutByID(const std::string& id) const {
  std::shared_lock lock(cachedLoadoutsMutex_);
  for (const loadouts::Loadout& loadout : cachedLoadouts_) {
    if (loadout.ID == id) return loadout;
  }
  return std::nullopt;
}

std::vector<loadouts::Loadout> service::getCachedLoadoutsByDrevonConfigID(const std::string& configId) const {
  std::shared_lock lock(cachedLoadoutsMutex_);
  std::vector<loadouts::Loadout> out;
  for (const loadouts::Loadout& loadout : cachedLoadouts_) {
    for (const loadouts::LoadoutsConfig& entry : loadout.Configs) {
      if (IsDrevon(entry) && entry.ConfigId == configId) out.push_back(loadout);
    }
  }
  return out;
}

// ---- Requests --------------------------------------------------------------------------------

base::Result<std::optional<JSONMap>> service::getGlobalDeviceSettingsWithTypeAssertion(const domains::Device& device) {
  auto settings = deps_.globalDeviceSettingsService->GetSettings(device);
  if (!settings) return std::unexpected(settings.error());
  if (!*settings) return std::optional<JSONMap>();
  if (!(*settings)->is_object()) return base::Fail(ErrGlobalSettingsNotAnObject());
  return std::optional<JSONMap>((*settings)->get<JSONMap>());
}

base::Result<LoadoutDeviceSettings> service::GetGenericSettingsForLoadoutDevice(const std::string& loadoutId,
                                                                                const std::string& deviceName) {
  auto loadout = getCachedLoadoutByID(loadoutId);
  if (!loadout) return base::Fail(ErrCouldNotFindLoadout());
  auto device = deps_.devicesService->FindByName(deviceName);
  if (!device) return base::Fail(ErrCouldNotFindDevice());
  const loadouts::LoadoutsConfig* entry = DrevonEntryFor(*loadout, std::to_string(device->Id));
  if (!entry) return base::Fail(ErrCouldNotFindDeviceConfigInLoadout());
  LoadoutDeviceSettings out;
  out.ConfigID = entry->ConfigId;
  auto config = deps_.configurationService->Find(out.ConfigID);
  if (!config) return std::unexpected(config.error());
  auto global = getGlobalDeviceSettingsWithTypeAssertion(*device);
  if (!global) return std::unexpected(global.error());
  auto settings = deps_.genericDeviceSettingsService->GetGenericDeviceProperties(deviceName, config->Settings,
                                                                                config->UndeployedSettings, *global);
  if (!settings) return std::unexpected(settings.error());
  out.Settings = std::move(*settings);
  out.Status = deps_.genericDeviceSettingsService->GetCurrentStatusGenericDeviceProperties(deviceName);
  return out;
}

base::Status service::SetGenericDeviceSettingsForActiveLoadout(const std::string& deviceName,
                                                               const PropertyMap& properties) {
  auto active = deps_.tovaLoadoutsAPI->GetActiveLoadout();
  if (!active) {
    return base::Fail(
        base::Errorf("%w: Error getting active loadout: %w", ErrCouldNotFindActiveLoadout(), active.error()));
  }
  // The hub's list and the cache may disagree until the next refresh.
  auto loadout = getCachedLoadoutByID(active->ID);
  if (!loadout) return base::Fail(ErrCouldNotFindLoadout());
  return setGenericDeviceSettings(*loadout, deviceName, properties);
}

base::Status service::setGenericDeviceSettings(const loadouts::Loadout& loadout, const std::string& deviceName,
                                               const PropertyMap& properties) {
  const generic_device_settings::service& models = *deps_.genericDeviceSettingsService;
  auto device = deps_.devicesService->FindByName(deviceName);
  if (!device) return base::Fail(ErrCouldNotFindDevice());
  const loadouts::LoadoutsConfig* entry = DrevonEntryFor(loadout, std::to_string(device->Id));
  if (!entry || entry->ConfigId.empty()) return base::Fail(ErrCouldNotFindDeviceConfigInLoadout());
  const std::string configId = entry->ConfigId;

  // Every property is checked before anything is read for the write.
  const auto writable = models.GetSupportedWritableGenericDevicePropertyMetadata(deviceName);
  int configProperties = 0;
  int globalProperties = 0;
  for (const auto& [name, value] : properties) {
    auto it = writable.find(name);
    if (it == writable.end()) return base::Fail(base::Errorf("%w: %s", ErrSettingsNotWritable(), name));
    if (it->second == gds::ConfigSettingsStorage) {
      ++configProperties;
    } else if (it->second == gds::GlobalDeviceSettingsStorage) {
      ++globalProperties;
    } else {
      return base::Fail(base::Errorf("%w: Property %s and type %s", ErrSettingsNotWritable(), name, it->second));
    }
  }

  domains::Configuration config;
  generic_device_settings::ConfigSettingsChanges configChanges;
  if (configProperties > 0) {
    auto found = deps_.configurationService->Find(configId);
    if (!found) return std::unexpected(found.error());
    config = std::move(*found);
    auto changes =
        models.ConvertConfigSettingsFromGenericProperties(deviceName, properties, config.Settings, config.UndeployedSettings);
    if (!changes) {
      return base::Fail(base::Errorf("%w: config conversion: %w", ErrDataConversionFailed(), changes.error()));
    }
    configChanges = std::move(*changes);
  }
  JSONMap globalChanges;
  if (globalProperties > 0) {
    auto global = getGlobalDeviceSettingsWithTypeAssertion(*device);
    if (!global) return base::Fail(base::Errorf("Error fetching current global device settings: %w", global.error()));
    auto changes = models.ConvertGlobalDeviceSettingsFromGenericProperties(deviceName, properties, global->value_or(JSONMap{}));
    if (!changes) {
      return base::Fail(
          base::Errorf("%w: global device settings conversion: %w", ErrDataConversionFailed(), changes.error()));
    }
    globalChanges = std::move(*changes);
  }

  if (!configChanges.Settings.empty() || !configChanges.UndeployedSettings.empty()) {
    // The merges run once on the configuration as read, so a change it cannot take fails here
    // with nothing stored; the store merges the same changes again into the row as re-read under
    // the model's lock, so a device sync stored meanwhile is kept.
    if (auto st = MergeConfigChanges(config, configChanges); !st) return st;
    auto user = deps_.userService->GetCurrent();
    if (!user) return base::Fail(base::Errorf("Error getting current user: %w", user.error()));
    auto patch = base::JsonMarshal(configChanges.Settings);
    if (!patch) {
      return base::Fail(base::Errorf("Error marshaling config settings changes to patch string: %w", patch.error()));
    }
    auto st = deps_.configurationService->UpdateAndDeployFromGenericPropertiesChangeWith(
        user->Id, *patch, kSource, std::nullopt, configId,
        [configChanges](domains::Configuration& stored) { return MergeConfigChanges(stored, configChanges); });
    if (!st) return base::Fail(base::Errorf("Error updating config: %w", st.error()));
  }
  if (!globalChanges.empty()) {
    if (auto st = deps_.globalDeviceSettingsService->UpdateChangedSettings(*device, nlohmann::json(globalChanges)); !st) {
      return base::Fail(base::Errorf("Error updating global device settings: %w", st.error()));
    }
  }
  return {};
}

// ---- Status ----------------------------------------------------------------------------------

void service::broadcastStatusChange(const std::string& deviceName, const PropertyMap& oldStatus,
                                    const PropertyMap& newStatus) {
  PropertyChanges changes = DetectChanges(oldStatus, newStatus);
  if (changes.Changed.empty()) return;
  eventing::DeviceLoadoutStatusChangeDataV1 payload{1, deviceName, std::move(changes.Changed), std::move(changes.Old),
                                                    std::move(changes.New)};
  (void)deps_.eventManager->BroadcastEvent(eventing::EVENT_DEVICE_STATUS_CHANGED, payload);
}

void service::HandleDeviceEventStatusUpdate(const std::string& deviceName, const JSONMap& event) {
  const generic_device_settings::service& models = *deps_.genericDeviceSettingsService;
  const std::string name = models.GetRedirectedDeviceName(deviceName);
  PropertyMap before = models.GetCurrentStatusGenericDeviceProperties(name);
  auto after = models.ConvertDeviceEventToStatusGenericDeviceProperties(name, event);
  if (!after) {
    base::LogError("Error in HandleDeviceEventStatusUpdate: %s", after.error());
    return;
  }
  broadcastStatusChange(name, before, *after);
}

void service::HandleDeviceConnectionStatusUpdate(const module_ipc::DeviceConnectionData& data) {
  const generic_device_settings::service& models = *deps_.genericDeviceSettingsService;
  const std::string name = models.GetRedirectedDeviceName(data.DeviceName);
  PropertyMap before = models.GetCurrentStatusGenericDeviceProperties(name);
  if (before.empty()) return;
  auto after = models.ConvertDeviceConnectionToStatusGenericDeviceProperties(name, data.ConnectedProductId);
  if (!after) {
    base::LogError("Error in HandleDeviceConnectionStatusUpdate: %s", after.error());
    return;
  }
  broadcastStatusChange(name, before, *after);
}

void service::HandleDeviceDisconnectionStatusUpdate(const module_ipc::DeviceDisconnectionData& data) {
  const generic_device_settings::service& models = *deps_.genericDeviceSettingsService;
  const std::string name = models.GetRedirectedDeviceName(data.DeviceName);
  PropertyMap before = models.GetCurrentStatusGenericDeviceProperties(name);
  if (before.empty()) return;
  auto after = models.ConvertDeviceDisconnectionToStatusGenericDeviceProperties(name, data.DisconnectedProductId,
                                                                                data.FullyDisconnected);
  if (!after) {
    base::LogError("Error in HandleDeviceDisconnectionStatusUpdate: %s", after.error());
    return;
  }
  broadcastStatusChange(name, before, *after);
}

// ---- Hub events ------------------------------------------------------------------------------

void service::handleAppSettingChanged(const nlohmann::json& data) {
  eventing::EventAppSettingChangedData payload;
  if (auto st = base::JsonFromValue(data, payload); !st) {
    base::LogError("error converting app setting changed data: %s", st.error());
    return;
  }
  if (payload.Key == kProfilesEnabledSetting) cacheLoadouts();
}

void service::handleLoadoutModified(const nlohmann::json& data) {
  eventing::LoadoutModifiedV1 payload;
  if (auto st = base::JsonFromValue(data, payload); !st) {
    base::LogError("Failed converting loadout modified data");
    return;
  }
  if (payload.Version != kLoadoutModifiedVersion) {
    base::LogError("Unsupported loadout modified data version: %d", payload.Version);
    return;
  }
  // The two lists of this refresh, not the shared cache: another refresh meanwhile changes
  // nothing here.
  auto [previous, current] = cacheLoadouts();
  nameCache names;
  for (const loadouts::Loadout& loadout : current) {
    auto before = std::find_if(previous.begin(), previous.end(),
                               [&](const loadouts::Loadout& p) { return p.ID == loadout.ID; });
    for (const loadouts::LoadoutsConfig& entry : loadout.Configs) {
      if (!IsDrevon(entry)) continue;
      if (before == previous.end()) {
        if (auto st = loadoutConfigChangedEvent(names, loadout.ID, nullptr, entry); !st) {
          base::LogError("error creating event for new loadout: %v", st.error());
        }
        continue;
      }
      const loadouts::LoadoutsConfig* oldEntry = DrevonEntryFor(*before, entry.ConfigMetadata);
      if ((oldEntry ? oldEntry->ConfigId : std::string()) == entry.ConfigId) continue;
      if (auto st = loadoutConfigChangedEvent(names, loadout.ID, oldEntry, entry); !st) {
        base::LogError("error creating event for modified loadout: %v", st.error());
      }
    }
  }
}

base::Status service::loadoutConfigChangedEvent(nameCache& names, const std::string& loadoutId,
                                                const loadouts::LoadoutsConfig* oldEntry,
                                                const loadouts::LoadoutsConfig& newEntry) {
  const std::int64_t deviceId = DeviceIdOf(newEntry.ConfigMetadata);
  auto cached = names.names.find(deviceId);
  if (cached == names.names.end()) {
    std::string name;
    if (auto device = deps_.devicesService->Find(deviceId); device) {
      name = device->Name;
    } else {
      base::LogError("could not find device %d: %v", deviceId, device.error());
    }
    cached = names.names.emplace(deviceId, std::move(name)).first;
  }
  const std::string& deviceName = cached->second;
  if (deviceName.empty()) return base::Fail(base::Errorf("could not find old device %d in cache", deviceId));

  domains::Configuration oldConfig;
  if (oldEntry && !oldEntry->ConfigId.empty()) {
    auto found = deps_.configurationService->Find(oldEntry->ConfigId);
    if (!found) return base::Fail(base::Errorf("could not find old config %v, %w", oldEntry->ConfigId, found.error()));
    oldConfig = std::move(*found);
  }
  auto newConfig = deps_.configurationService->Find(newEntry.ConfigId);
  if (!newConfig) return base::Fail(base::Errorf("could not find new config %v, %w", newEntry.ConfigId, newConfig.error()));
  const std::string oldConfigId = oldEntry ? oldEntry->ConfigId : std::string();
  return createAndSendLoadoutConfigChangeEvent(deviceName, loadoutId, oldConfigId, oldConfig.Settings,
                                               oldConfig.UndeployedSettings, newEntry.ConfigId, newConfig->Settings,
                                               newConfig->UndeployedSettings);
}

// ---- Hooks -----------------------------------------------------------------------------------

void service::handleConfigChanged(std::int64_t deviceId, const std::string& configId,
                                  const std::vector<std::string>& texts) {
  if (texts.size() < 4) return;  // every firing of this kind carries the four documents
  auto device = deps_.devicesService->Find(deviceId);
  if (!device) {
    base::LogError("could not find device %d: %v", deviceId, device.error());
    return;
  }
  for (const loadouts::Loadout& loadout : getCachedLoadoutsByDrevonConfigID(configId)) {
    if (auto st = createAndSendLoadoutConfigChangeEvent(device->Name, loadout.ID, configId, texts[0], texts[1], configId,
                                                        texts[2], texts[3]);
        !st) {
      base::LogError("Error in createAndSendLoadoutChangeEvent: %s", st.error());
      return;
    }
  }
}

void service::handleGlobalSettingsChanged(std::int64_t deviceId, const std::optional<nlohmann::json>& oldSettings,
                                          const nlohmann::json& newSettings) {
  const bool oldIsObject = oldSettings && oldSettings->is_object();
  const bool newIsObject = newSettings.is_object();
  // An absent old value (a first store, a new schema) ends here too.
  if (!oldIsObject || !newIsObject) {
    base::LogInfo("Either old or new global settings are not an object with properties.  old: %t, new: %t",
                  oldIsObject, newIsObject);
    return;
  }
  auto device = deps_.devicesService->Find(deviceId);
  if (!device) {
    base::LogError("could not find device %d: %v", deviceId, device.error());
    return;
  }
  if (auto st = createAndSendGlobalSettingChangeEvent(device->Name, oldSettings->get<JSONMap>(), newSettings.get<JSONMap>());
      !st) {
    base::LogError("Error in createAndSendGlobalSettingChangeEvent: %s", st.error());
  }
}

// ---- Broadcasts ------------------------------------------------------------------------------

base::Status service::createAndSendLoadoutConfigChangeEvent(
    const std::string& deviceName, const std::string& loadoutId, const std::string& oldConfigId,
    const std::string& oldSettings, const std::string& oldUndeployedSettings, const std::string& newConfigId,
    const std::string& newSettings, const std::string& newUndeployedSettings) {
  const generic_device_settings::service& models = *deps_.genericDeviceSettingsService;
  PropertyMap before;
  // A configuration without both documents counts as having no properties.
  if (!oldSettings.empty() && !oldUndeployedSettings.empty()) {
    auto read = models.GetGenericDeviceProperties(deviceName, oldSettings, oldUndeployedSettings, std::nullopt);
    if (!read) {
      return base::Fail(base::Errorf("error getting old generic device settings for device %s: %w", deviceName, read.error()));
    }
    before = std::move(*read);
  }
  auto now = models.GetGenericDeviceProperties(deviceName, newSettings, newUndeployedSettings, std::nullopt);
  if (!now) {
    return base::Fail(base::Errorf("error getting new generic device settings for device %s: %w", deviceName, now.error()));
  }
  PropertyChanges changes = DetectChanges(before, *now);
  if (changes.Changed.empty() && oldConfigId == newConfigId) return {};
  eventing::DeviceLoadoutConfigurationSettingsChangeDataV1 payload{
      2,
      deviceName,
      loadoutId,
      oldConfigId != newConfigId ? oldConfigId : std::string(),
      newConfigId,
      std::move(changes.Changed),
      std::move(changes.Old),
      std::move(changes.New)};
  (void)deps_.eventManager->BroadcastEvent(eventing::EVENT_DEVICE_LOADOUT_CONFIGURATION_SETTINGS_CHANGED, payload);
  return {};
}

base::Status service::createAndSendGlobalSettingChangeEvent(const std::string& deviceName, const JSONMap& oldSettings,
                                                            const JSONMap& newSettings) {
  const generic_device_settings::service& models = *deps_.genericDeviceSettingsService;
  auto before = models.GetGenericDeviceProperties(deviceName, "", "", oldSettings);
  if (!before) {
    return base::Fail(base::Errorf("error getting old generic device settings for device %s: %w", deviceName, before.error()));
  }
  auto now = models.GetGenericDeviceProperties(deviceName, "", "", newSettings);
  if (!now) {
    return base::Fail(base::Errorf("error getting new generic device settings for device %s: %w", deviceName, now.error()));
  }
  PropertyChanges changes = DetectChanges(*before, *now);
  if (changes.Changed.empty()) return {};
  eventing::DeviceLoadoutGlobalSettingsChangeDataV1 payload{1, deviceName, std::move(changes.Changed),
                                                            std::move(changes.Old), std::move(changes.New)};
  (void)deps_.eventManager->BroadcastEvent(eventing::EVENT_GLOBAL_DEVICE_SETTINGS_CHANGED, payload);
  return {};
}

}  // namespace core::loadout_generic_device_settings
