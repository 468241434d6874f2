/*
 * Links a device to a user when it connects and picks the configuration that goes onto it.
 * AddDeviceToUserWithDeployFlag is the main path: it records the link, un-hides the device, runs
 * the global settings hook, then tries to import the profiles held on the device and otherwise
 * initialises configurations and deploys the last one. The import runs under the handler's lock,
 * pairs profiles with stored configurations by GUID and hands back the id to deploy. Collaborators
 * come from one shared object, and an absent one means a fallback, a skipped step or an error,
 * depending on the step.
 */
#include "core/models/user_device/user_device.h"

#include <algorithm>
#include <set>

#include "core/db/bindings.h"
#include "core/db/devices.h"
#include "core/db/user_devices.h"
#include "core/device/handler.h"
#include "core/device/support/service.h"
#include "core/models/device/device.h"
#include "core/models/macro/convert/onboard.h"
#include "core/utils/core_module_ipc/device_connection_handler.h"
#include "core/utils/sync_settings_helper/sync_settings_helper.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "shared/panicprotection/panicprotection.h"

namespace core::models::user_device {

namespace support = core::device::support;
namespace convert = core::models::macro::convert;

// The one process-wide set of collaborators, built on the first call and returned by mutable
// reference. The helpers below ask it again on each use, so a collaborator installed later takes
// effect at the next call.
Collaborators& Installed() {
  static Collaborators collaborators;
  return collaborators;
}

namespace {

// Source tag that marks work done by the profile import: it goes with the create, update, delete
// and deploy calls of that path.
constexpr const char* kOnboard = "onboard";

// An installed service wins over the process-wide one. The result can be null, so callers test it
// before use.
std::shared_ptr<support::ConfigurationDeviceSupportService> DeviceSupport() {
  if (auto s = Installed().deviceSupport.Get()) return s;
  return support::Service();
}

std::shared_ptr<core::device::IDeviceHandler> Handler() {
  if (auto h = Installed().handler.Get()) return h;
  return core::device::DeviceHandlerInstance();
}

std::shared_ptr<models::device::DeviceModel> Devices() {
  if (auto d = Installed().devices.Get()) return d;
  // Built once, without services, the first time no model is installed; later calls share it.
  static const auto fallback = std::make_shared<models::device::DeviceModel>(models::device::Services{});
  return fallback;
}

// BootloaderMode of the physical device the record is connected through; false when it is not
// connected or no physical device has that id.
bool InBootloader(const Device& device) {
  // Zero means "not connected". Without this test a physical device whose own ProductId is 0 would
  // be taken for the connected one.
  if (device.ConnectedProductId == 0) return false;
  for (const auto& p : device.PhysicalDevices) {
    if (p.ProductId == device.ConnectedProductId) return p.BootloaderMode;
  }
  return false;
}

module_ipc::DeviceConnectionData ConnectionData(const Device& device, bool wasHidden) {
  module_ipc::DeviceConnectionData d;
  d.DeviceId = device.Id;
  d.DeviceType = device.DeviceType;
  d.DeviceName = device.Name;
  d.DeviceFullName = device.FullName;
  d.ConnectedProductId = device.ConnectedProductId;
  // wasHidden has to be the state read before the un-hide. With wasHidden true, an ordinary device
  // is reported as Hidden=false and a counterfeit one as Hidden=true.
  d.IsDeviceInBootloaderMode = InBootloader(device);
  // Only a counterfeit device stays hidden; every other one was un-hidden just now.
  d.Hidden = device.IsCounterfeit && wasHidden;
  d.HideDeviceCard = device.HideDeviceCard;
  d.GenericDevicePropertiesRead = device.GenericDevicePropertiesRead;
  d.GenericDevicePropertiesWrite = device.GenericDevicePropertiesWrite;
  d.GenericDevicePropertiesStatus = device.GenericDevicePropertiesStatus;
  return d;
}

// Returns the flag together with the failure, as the link goes on after one.
std::pair<bool, std::optional<base::Error>> addUserDeviceToDb(const User& user, const Device& device) {
  base::LogInfo("Adding Device %v (%v) to user %v (%v)\r\n", device.Id, device.Name, user.Id, user.Name);
  auto had = db::AddDeviceToUserReturnHadIt(user.Id, device.Id, device.Hidden);
  if (!had) {
    base::LogError("%v", had.error());
    // A failed insert also reports "had no link", so the caller treats the device as newly linked
    // and still sends its notice.
    return {false, had.error()};
  }
  return {*had, std::nullopt};
}

base::Result<nlohmann::json> ParseJson(const std::string& text) {
  nlohmann::json value;
  if (auto st = base::JsonUnmarshal(text, value); !st) return base::Fail(st.error());
  return value;
}

// The pieces of one device-function call the import makes, on the connected product id.
class DeviceFunctions {
 public:
  DeviceFunctions(std::shared_ptr<support::ConfigurationDeviceSupportService> support, std::int64_t pid)
      : support_(std::move(support)), pid_(pid) {}
  base::Result<std::optional<nlohmann::json>> Call(std::string_view name, std::vector<nlohmann::json> params = {}) const {
    // The product id is kept as 64 bits and narrowed to the 32 bits the support service takes. An
    // error and a missing value are different results: a call may succeed and return nothing.
    return support_->EvalDeviceFunctionToJsonWithParams(static_cast<std::uint32_t>(pid_), name, params);
  }
  // A call whose value replaces a settings document (no value becomes null).
  base::Result<nlohmann::json> Settings(std::string_view name, std::vector<nlohmann::json> params) const {
    auto got = Call(name, std::move(params));
    if (!got) return base::Fail(got.error());
    return got->value_or(nlohmann::json());
  }
  std::int64_t Pid() const { return pid_; }
  support::ConfigurationDeviceSupportService& Support() const { return *support_; }

 private:
  std::shared_ptr<support::ConfigurationDeviceSupportService> support_;
  std::int64_t pid_;
};

// The format needs one placeholder, which the cause fills.
base::Error Wrapped(const char* format, const base::Error& cause) { return base::Errorf(format, cause); }

// Configurations by GUID from the device's existing configurations; unreadable ones and
// duplicate GUIDs are logged and left out.
std::map<std::string, Configuration> ByGuid(const std::vector<Configuration>& existing, const DeviceFunctions& fn) {
  // Holds copies of the configurations, so the import can replace entries without touching the
  // list it was built from.
  std::map<std::string, Configuration> byGuid;
  for (const auto& config : existing) {
    auto settings = ParseJson(config.Settings);
    if (!settings) {
      base::LogError("Error unmarshalling config %v: %w", config.Id, settings.error());
      continue;
    }
    auto guid = fn.Call("get_guid_from_settings", {*settings});
    if (!guid) {
      base::LogError("Error getting config guid for %s: %v", config.Id, guid.error());
      continue;
    }
    // A call that succeeds without a value is treated like one that returns a number or an object:
    // the configuration is skipped, because only a string can serve as key.
    if (!*guid || !(*guid)->is_string()) {
      base::LogError("Error getting config guid for %s: expected a string but got %v", config.Id,
                     guid->has_value() ? (*guid)->dump() : std::string("<nil>"));
      continue;
    }
    std::string key = (*guid)->get<std::string>();
    // The first configuration in list order keeps the GUID. If A and B both carry it, profiles
    // match A, and B stays stored but takes no part in the matching.
    if (auto it = byGuid.find(key); it != byGuid.end()) {
      base::LogError("Duplicate configs with GUID %s: %s and %s", key, it->second.Id, config.Id);
      continue;
    }
    byGuid.emplace(std::move(key), config);
  }
  return byGuid;
}

// The onboard bindings of a device that keeps macros: its macro data read back through the
// converter. Replaces `mapping` with the converter's.
base::Result<std::vector<convert::ParsedBinding>> OnboardMacroBindings(const DeviceFunctions& fn,
                                                                       const nlohmann::json& settings,
                                                                       const Configuration* existing,
                                                                       nlohmann::json& mapping) {
  // Must run before the import clears the macro data from these settings, as the macros are read
  // out of them here.
  auto data = fn.Call("get-macro-data", {settings});
  if (!data) return base::Fail(data.error());
  if (!*data || !(*data)->is_array()) {
    return base::Fail(base::Sprintf("could not convert get-macro-data result to array for %d", fn.Pid()));
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve((*data)->size());
  for (const auto& element : **data) {
    // One element that does not convert to a byte fails the whole import, since a gap would shift
    // the bytes after it.
    auto b = convert::macroByte(element);
    if (!b) return base::Fail(b.error());
    bytes.push_back(*b);
  }
  auto function = fn.Call("onboard-macro-function");
  if (!function) return base::Fail(function.error());
  if (!*function || !(*function)->is_number_integer()) {
    return base::Fail(base::Sprintf("could not convert onboard-macro-function result to number for %d", fn.Pid()));
  }
  // Keeps the low eight bits whatever the sign: 0x1F2 becomes 0xF2 and -1 becomes 0xFF. The
  // unsigned branch reads large values without passing through a signed type.
  auto code = static_cast<std::uint8_t>((*function)->is_number_unsigned() ? (*function)->get<std::uint64_t>() & 0xFF
                                                                          : static_cast<std::uint64_t>((*function)->get<std::int64_t>()) & 0xFF);
  auto [triggers, triggerErr] = fn.Support().GetDeviceBindingTriggers(static_cast<std::uint32_t>(fn.Pid()));
  if (triggerErr) return base::Fail(base::Sprintf("could not get device binding triggers for %d", fn.Pid()));
  auto converter = Installed().macroConverter.Get();
  if (!converter) return base::Fail("onboard macro conversion is not available");
  // A new profile has no configuration id yet, because its record is created only after the
  // conversion; "NONE" is passed in its place.
  auto converted =
      converter->DeradorConvertToBindings(fn.Pid(), existing ? existing->Id : std::string("NONE"), mapping, triggers, bytes, code);
  if (!converted) return base::Fail(converted.error());
  // Replaced only after success, so an error leaves the caller's mapping as it was.
  mapping = std::move(converted->Mapping);
  return std::move(converted->Bindings);
}

}  // namespace

// Wraps the free conversion function in the OnboardMacroConverter interface. It turns the returned
// value-and-status pair into one Result and the mappings into JSON, the form OnboardMacroBindings
// puts back into the settings.
std::shared_ptr<OnboardMacroConverter> DeradorMacroConverter() {
  struct converter final : OnboardMacroConverter {
    base::Result<OnboardBindings> DeradorConvertToBindings(std::int64_t pid, const std::string& configId,
                                                           const nlohmann::json& mapping,
                                                           const std::vector<support::BindingTrigger>& triggers,
                                                           const std::vector<std::uint8_t>& macroData,
                                                           std::uint8_t macroFunction) override {
      auto [converted, st] = convert::DeradorConvertToBindings(pid, configId, mapping, triggers, macroData, macroFunction);
      if (!st) return base::Fail(st.error());
      return OnboardBindings{convert::MappingsJson(converted.Mappings), std::move(converted.Bindings)};
    }
  };
  return std::make_shared<converter>();
}

// Finds a free name by counting up from 2. With "Game" and "Game 2" taken, a wanted "Game" gives
// "Game 3". The search ends because the map holds a finite number of names.
std::string uniqueName(const std::map<std::string, Configuration>& byGuid, const Configuration* ignored,
                       const std::string& wanted) {
  auto taken = [&](const std::string& name) {
    for (const auto& [guid, config] : byGuid) {
      // The configuration being updated must not block its own name, or "Game" would become "Game
      // 2" on its next import. It is recognised by Id, not by GUID.
      if (ignored && config.Id == ignored->Id) continue;
      if (config.Name == name) return true;
    }
    return false;
  };
  if (!taken(wanted)) return wanted;
  for (std::int64_t n = 2;; ++n) {
    std::string candidate = base::Sprintf("%s %d", wanted, n);
    if (!taken(candidate)) return candidate;
  }
}

// Returns whether the link existed before; false covers both a new link and a failed insert.
// Database failures are logged and do not stop the remaining steps.
bool addDeviceAndUnhide(const User& user, const Device& device, bool notifyAlways) {
  auto [had, err] = addUserDeviceToDb(user, device);
  if (err) base::LogError("Internal error (adding device to user): %v", *err);
  // Has to be read before the un-hide below, which would erase the answer the notice depends on.
  bool wasHidden = db::IsDeviceHiddenForUser(user.Id, device.Id);
  if (!device.IsCounterfeit) {
    if (auto st = db::UnhideDeviceForUser(user.Id, device.Id); !st) {
      base::LogError("Internal error (unhiding device): %v", st.error());
    }
  }
  // A visible device that was already linked stays quiet unless notifyAlways is set. A hidden
  // counterfeit device does send a notice, with Hidden still true.
  if (wasHidden || !had || notifyAlways) {
    if (auto notices = Installed().deviceConnectionHandler.Get()) (void)notices->DeviceConnected(ConnectionData(device, wasHidden));
  }
  return had;
}

// Stores each profile on the device as a configuration and returns the id to deploy, or an empty
// string when there is none. The device must be connected, and the caller holds its lock. An error
// ends the import at that profile; configurations stored for earlier ones are not undone here.
base::Result<std::string> addOnboardProfileConfigs(const User& user, const Device& device) {
  auto ops = Installed().configurations.Get();
  auto support = DeviceSupport();
  if (!ops) return base::Fail("the configuration model is not available");
  if (!support) return base::Fail("device support is not running");
  const DeviceFunctions fn(support, device.ConnectedProductId);

  auto existing = ops->ConfigurationsForDevice(user.Id, device.Id);
  if (!existing) return base::Fail(Wrapped("internal error (getting existing configs): %w", existing.error()));
  const std::size_t existingCount = existing->size();
  auto byGuid = ByGuid(*existing, fn);

  auto profiles = Devices()->GetInitialOnboardProfileConfigs(device.ConnectedProductId);
  if (!profiles.ok()) return base::Fail(Wrapped("internal error (importing onboard configs): %w", *profiles.err));
  const auto& p = profiles.value;

  std::set<std::string> seen;
  std::string firstImported;
  bool created = false;
  // The four lists are read by the same index, so the shortest sets the limit: sizes 5, 5, 4 and 5
  // import four profiles.
  const std::size_t count = std::min({p.settings.size(), p.undeployedSettings.size(), p.names.size(), p.guids.size()});
  for (std::size_t i = 0; i < count; ++i) {
    nlohmann::json settings = p.settings[i];
    std::string guid = p.guids[i];
    bool changed = false;

    // Two profiles on the device share a GUID: the later one gets a new one, written back below.
    if (seen.contains(guid)) {
      // For GUIDs A, A the second profile becomes B. Left as A, it would match the configuration
      // just stored for the first profile and overwrite it.
      auto fresh = fn.Call("generate_new_guid");
      if (!fresh) return base::Fail(Wrapped("error generating new guid: %w", fresh.error()));
      if (!*fresh || !(*fresh)->is_string()) {
        return base::Fail("error generating new guid: generate_new_guid did not return a string");
      }
      auto assigned = fn.Settings("assign_new_guid", {settings, **fresh});
      if (!assigned) return base::Fail(Wrapped("error assigning new guid: %w", assigned.error()));
      settings = std::move(*assigned);
      guid = (*fresh)->get<std::string>();
      changed = true;
    }

    const Configuration* match = nullptr;
    if (auto it = byGuid.find(guid); it != byGuid.end()) match = &it->second;
    // Kept apart from the map, which the store below updates.
    std::optional<Configuration> old;
    if (match) old = *match;

    // The map already holds the profiles imported so far, so two new profiles both called "Game"
    // are stored as "Game" and "Game 2".
    std::string name = uniqueName(byGuid, match, p.names[i]);
    if (name != p.names[i]) {
      auto renamed = fn.Call("assign_new_config_name", {settings, name});
      if (!renamed) return base::Fail(Wrapped("error assigning new name: %w", renamed.error()));
      // No returned value keeps the settings as they are; the stored record gets the new name
      // either way.
      if (*renamed) settings = std::move(**renamed);
      changed = true;
    }

    auto got = fn.Call("get-button-mapping", {settings});
    if (!got) return base::Fail(got.error());
    if (!*got || !(*got)->is_array()) {
      return base::Fail(base::Sprintf("could not convert get-button-mapping result to array for %d", fn.Pid()));
    }
    nlohmann::json mapping = std::move(**got);

    std::vector<convert::ParsedBinding> onboard;
    // Without onboard macros the mapping goes back as it was read, and there are no onboard
    // bindings to merge.
    if (device.HasOnboardMacros) {
      auto bindings = OnboardMacroBindings(fn, settings, old ? &*old : nullptr, mapping);
      if (!bindings) return base::Fail(bindings.error());
      onboard = std::move(*bindings);
    }

    // The order matters: the macros have been turned into bindings by now, so the new mapping is
    // set first and the macro data is then cleared from the result.
    auto mapped = fn.Settings("set-button-mapping", {settings, mapping});
    if (!mapped) return base::Fail(mapped.error());
    auto cleared = fn.Settings("clear-macro-data", {*mapped});
    if (!cleared) return base::Fail(cleared.error());
    settings = std::move(*cleared);

    nlohmann::json undeployed = p.undeployedSettings[i];
    if (old) {
      auto oldSettings = ParseJson(old->Settings);
      if (!oldSettings) return base::Fail(Wrapped("error unmarshalling old settings json: %w", oldSettings.error()));
      // The merged document replaces the device's own from here on: it is what gets stored and,
      // after a change of name or GUID, what is written back to the device.
      auto merged = core::utils::sync_settings_helper::MergeJSONMap(settings, *oldSettings);
      if (!merged) return base::Fail(Wrapped("error merging settings into old settings: %w", merged.error()));
      settings = std::move(*merged);
      auto oldUndeployed = ParseJson(old->UndeployedSettings);
      if (!oldUndeployed) {
        return base::Fail(Wrapped("error unmarshalling old undeployedSettings json: %w", oldUndeployed.error()));
      }
      // A known configuration keeps its own undeployed settings; the device's are used only for a
      // new one.
      undeployed = std::move(*oldUndeployed);
    }

    auto settingsText = base::JsonMarshal(settings);
    if (!settingsText) return base::Fail(Wrapped("error marshalling settings json: %w", settingsText.error()));
    auto undeployedText = base::JsonMarshal(undeployed);
    if (!undeployedText) return base::Fail(Wrapped("error marshalling settings json: %w", undeployedText.error()));

    auto bindings = convert::MergeBindingsByHIDCode(old ? old->Bindings : std::vector<domains::Binding>{}, onboard);
    if (!bindings) return base::Fail(bindings.error());

    Configuration stored;
    if (!old) {
      base::LogInfo("adding config %s", guid);
      auto initial = db::LoadInitialBindingsForDevice(user.Id, device.Id);
      if (!initial) return base::Fail(Wrapped("error creating initial bindings for new onboard profile: %w", initial.error()));
      // Appended after the merge by HID code, so the initial bindings do not take part in it.
      bindings->insert(bindings->end(), initial->begin(), initial->end());
      auto made = ops->CreateWithoutDeploy({.UserId = user.Id,
                                            .DeviceId = device.Id,
                                            .Name = name,
                                            .Settings = *settingsText,
                                            .UndeployedSettings = *undeployedText,
                                            .Bindings = std::move(*bindings),
                                            .Source = kOnboard});
      if (!made) return base::Fail(Wrapped("error creating onboard profile config: %w", made.error()));
      stored = std::move(*made);
      created = true;
    } else {
      // Starting from the old record keeps its Id and the fields not set below.
      stored = *old;
      stored.Name = name;
      stored.Settings = *settingsText;
      stored.UndeployedSettings = *undeployedText;
      stored.Bindings = std::move(*bindings);
      base::LogInfo("updating config %s", guid);
      if (auto st = ops->UpdateNoOnboardWrite(kOnboard, stored); !st) {
        return base::Fail(base::Errorf("error updating onboard profile config %s: %w", stored.Id, st.error()));
      }
    }
    // Later rounds rely on both updates: the map for name clashes, the set for repeated GUIDs.
    byGuid[guid] = stored;
    seen.insert(guid);
    if (i == 0) firstImported = stored.Id;

    const auto index = static_cast<std::int64_t>(i);
    // Comes after the store, because a new configuration has no Id before that.
    if (auto st = fn.Call("map_onboard_profile_to_config", {index, stored.Id}); !st) {
      return base::Fail(Wrapped("error updating onboard profile to config map: %w", st.error()));
    }
    // The device is written only when its profile got a new GUID or name; an untouched profile is
    // left alone.
    if (changed) {
      if (auto st = fn.Call("write-onboard-profile", {index, stored.Id, settings}); !st) {
        return base::Fail(Wrapped("error writing updated onboard profile: %w", st.error()));
      }
    }
  }

  // A first plug-in replaces the default set's "Default" with the device's own profiles.
  for (const auto& config : *existing) {
    // Runs over the list read before the import, so a configuration just created for a profile is
    // not a candidate for deletion.
    if (config.Name != "Default") continue;
    auto linked = Devices()->UserDevice(user.Id, device.Id);
    if (!linked) return base::Fail(Wrapped("error getting user device model: %w", linked.error()));
    // On later plug-ins a configuration called "Default" is kept.
    if (!linked->FirstPlugin) continue;
    if (auto st = ops->DeleteConfiguration(config.Id, kOnboard); !st) {
      return base::Fail(Wrapped("error deleting old 'Default' config: %w", st.error()));
    }
  }

  // Read again because the import and the deletion above may have changed the set.
  auto reloaded = ops->ConfigurationsForDevice(user.Id, device.Id);
  if (!reloaded) return base::Fail(Wrapped("internal error (getting newly deployed configs): %w", reloaded.error()));
  std::string deploy;
  for (const auto& config : *reloaded) {
    if (config.LastDeployed == 1) {
      deploy = config.Id;
      break;
    }
  }
  // With no configuration marked as last deployed, the device's first profile is used. With no
  // profiles either, the result stays empty and the caller falls back to the ordinary
  // initialisation.
  if (deploy.empty()) deploy = firstImported;

  // Queued only when the user had no configurations for this device before and the import made at
  // least one; updates alone do not queue it.
  if (existingCount == 0 && created) {
    if (auto sync = Installed().configSync.Get()) (void)sync->EnqueueConfigSyncForDevice(user, device.Id);
  }
  return deploy;
}

// The flag affects only the ordinary path at the end: a successful profile import deploys even for
// a device that was already linked.
base::Status AddDeviceToUserWithDeployFlag(const User& user, const Device& device, bool deployOnlyIfNewlyLinked) {
  const bool hadLink = addDeviceAndUnhide(user, device, false);
  // The support questions can be answered for a device that is not connected by using its own
  // ProductId; the import below still requires a connected one.
  const std::int64_t pid = device.ConnectedProductId != 0 ? device.ConnectedProductId : device.ProductId;
  const bool inBootloader = InBootloader(device);
  auto support = DeviceSupport();
  const auto id = static_cast<std::uint32_t>(pid);
  // Neither reading settings from the device nor importing profiles is tried in bootloader mode.
  const bool syncFromDevice = support && !inBootloader && support->SyncDeviceDataEnabled(id);
  const bool importOnboard = support && !inBootloader && support->OnboardProfileEnabled(id);

  if (auto global = Installed().globalDeviceSettingsService.Get()) {
    // An error here ends the call, but the link and the un-hide are already done.
    if (auto st = global->OnDeviceConnect(device); !st) return st;
  }
  auto ops = Installed().configurations.Get();
  // Without a configuration model, linking the device is all there is to do, and that counts as
  // success.
  if (!ops) return {};

  if (importOnboard && device.ConnectedProductId != 0) {
    // Stays empty when the callback did not run, which tells that case apart from an import that
    // ran and failed.
    std::optional<base::Result<std::string>> imported;
    auto locked = Handler()->CallFunctionWithLock(static_cast<std::uint32_t>(device.ConnectedProductId),
                                                  [&] { imported = addOnboardProfileConfigs(user, device); });
    if (!locked) {
      // This and the next cases only log and then fall through, so a device whose import failed
      // still gets its ordinary configurations.
      base::LogError("%v", locked.error());
    } else if (!imported) {
      // Admin-API mode skips the work under the lock: nothing was imported.
      base::LogInfo("onboard profiles of device %v not imported", device.Id);
    } else if (!*imported) {
      base::LogError("%v", imported->error());
    } else if ((*imported)->empty()) {
      base::LogInfo("onboard profiles of device %v gave no configuration to deploy", device.Id);
    } else {
      // Runs after the lock call has returned, not inside the callback. A failed deploy is
      // returned to the caller without trying the ordinary path.
      if (auto st = ops->DeployConfiguration(**imported, user.Id, 1, kOnboard); !st) return st;
      if (auto reload = Installed().reloader.Get()) (void)reload->ReloadDeviceConfigs(device.Id);
      return {};
    }
  }

  auto existed = ops->InitConfigsforDevice(user.Id, device.Id, syncFromDevice);
  if (!existed) {
    base::LogError("Internal error (initializing default config): %v", existed.error());
    return base::Fail(existed.error());
  }
  // False means there were no configurations before this call, so the newly initialised set is
  // queued for sync.
  if (!*existed) {
    if (auto sync = Installed().configSync.Get()) (void)sync->EnqueueConfigSyncForDevice(user, device.Id);
  }
  // An already linked device has its configurations initialised by now but is not deployed to
  // again. A failed link insert counts as new, so it does deploy.
  if (deployOnlyIfNewlyLinked && hadLink) return {};

  base::Status deployed;
  // Either the configuration is updated from what the device holds, or the last deployed one is
  // sent to it. Both run in a wrapper that turns a panic into an error, which is logged and
  // returned like any other.
  if (syncFromDevice) {
    deployed = panicprotection::CallWithPanicProtectionReturnErrorOnPanic(
        [&] { return ops->UpdateConfigSettingsFromSync(device.ConnectedProductId, device.Id, user.Id); },
        "config deployment with update from device during adding device", false);
  } else {
    deployed = panicprotection::CallWithPanicProtectionReturnErrorOnPanic(
        [&] { return ops->DeployLastDeployedConfiguration(device.Id, user.Id, "init"); },
        "config deployment during adding device", false);
  }
  if (!deployed) base::LogError("Internal error (deploying last config): %v", deployed.error());
  return deployed;
}

namespace {

// The connected devices as complete records: the listing holds only the device columns, and the
// link needs the declaration's counterfeit mark (a counterfeit device must stay hidden), the
// physical devices' bootloader mode and the generic property lists. A device that cannot be
// read again keeps its listed form.
base::Result<std::vector<Device>> ConnectedDevices() {
  auto listed = db::GetConnectedDevices();
  if (!listed) return base::Fail(listed.error());
  auto model = Devices();
  // Records are replaced in place, so the order and number of the listed devices stay the same.
  for (auto& d : *listed) {
    if (auto full = model->Find(d.Id)) d = std::move(*full);
  }
  return listed;
}

}  // namespace

// Changes links and visibility only and deploys nothing. Passing true sends a notice even for
// devices already linked and visible. An error is returned only when the listing fails, as
// failures for single devices are logged.
base::Status UnhideAllConnectedDevices(const User& user) {
  auto devices = ConnectedDevices();
  if (!devices) return base::Fail(devices.error());
  for (const auto& d : *devices) addDeviceAndUnhide(user, d, true);
  return {};
}

base::Status AddConnectedDevicesToUser(const User& user) {
  auto devices = ConnectedDevices();
  if (!devices) return base::Fail(devices.error());
  // The result is dropped so that one failing device does not stop the rest. With the flag false,
  // devices linked earlier are deployed to as well.
  for (const auto& d : *devices) (void)AddDeviceToUserWithDeployFlag(user, d, false);
  return {};
}

// Leaves the link in place. For a device that is not counterfeit the hiding lasts until it next
// goes through addDeviceAndUnhide.
base::Status HideDeviceForUser(std::int64_t userId, std::int64_t deviceId) {
  base::LogInfo("User %v hid device %v", userId, deviceId);
  return db::HideDeviceForUser(userId, deviceId);
}

}  // namespace core::models::user_device
