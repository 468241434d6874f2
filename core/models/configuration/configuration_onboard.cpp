// Onboard profile slots and the onboard macro import: a configuration written into a slot of a
// device that keeps profiles in its own memory, and the macros and button mappings such a
// device reports back taken into a configuration's bindings and settings.
//
// Both run on the caller's task. Each device function is evaluated through the device handler,
// which takes the device's lock for that one call, so another operation on the device may run
// between two of them. The import stores with a closure on the row re-read under the device's
// configuration lock (the store step); when the settings or bindings it started from have
// changed meanwhile, it runs again rather than overwrite the concurrent update.
#include <algorithm>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

#include "core/db/configurations.h"
#include "core/device/handler.h"
#include "core/device/support/functions.h"
#include "core/device/support/service.h"
#include "core/models/configuration/configuration.h"
#include "core/models/macro/convert/onboard.h"
#include "core/models/macro/macro.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"

namespace core::models::configuration {

namespace {

namespace convert = core::models::macro::convert;

// As many runs as a migration gets.
constexpr int kMaxImportAttempts = 8;

const base::Error& ErrImportRowChanged() {
  static const base::Error err("the configuration changed while its onboard macros were imported");
  return err;
}

std::uint32_t OnboardPid(std::int64_t productId) { return static_cast<std::uint32_t>(productId); }

// Bindings compared by what they store, whatever their row ids and order.
using bindingRow = std::tuple<std::string, std::string, std::string, std::string, std::string, std::string, std::string, bool>;
std::vector<bindingRow> bindingRows(const std::vector<domains::Binding>& bindings) {
  std::vector<bindingRow> rows;
  for (const domains::Binding& b : bindings) {
    rows.emplace_back(b.TriggerData, b.Type, b.MacroId, b.KveCommandId, b.TransparentMacroData, b.PlaybackOptionsData,
                      b.OSMacroType, b.IsPassthrough);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

base::Result<nlohmann::json> deviceValue(const core::device::JsonValueResult& r) {
  if (r.second) return base::Fail(*r.second);
  return r.first.value_or(nlohmann::json());
}

}  // namespace

base::Status ConfigurationModel::WriteConfigToOnboardSlot(std::string_view configId, std::int64_t slot) {
  auto config = Instance()->Find(configId);
  if (!config) return base::Fail(config.error());
  auto device = findDevice(config->DeviceId);
  if (!device) return base::Fail(device.error());
  const std::uint32_t pid = OnboardPid(device->ConnectedProductId);
  std::shared_ptr<deviceSupportService> support = deviceSupport_.load();
  if (!support || !support->OnboardProfileEnabled(pid)) {
    return base::Fail(base::Sprintf("device %s does not support onboard profiles", device->Name));
  }
  // Written to a slot, it is no longer one a profile made on its own.
  if (config->IsPivraAutoCreated != 0) {
    if (auto st = db::RemoveIsPivraAutoCreatedFlag(config->Id); !st) return st;
  }
  nlohmann::json settings;
  if (auto st = base::JsonUnmarshal(config->Settings, settings); !st) return st;
  auto written = handler()->EvalDeviceFunctionWithParams(
      pid, "write-onboard-profile", {nlohmann::json(slot), nlohmann::json(config->Id), std::move(settings)});
  if (written.second) return base::Fail(*written.second);
  auto mapped =
      handler()->EvalDeviceFunctionWithParams(pid, "map_onboard_profile_to_config", {nlohmann::json(slot), nlohmann::json(config->Id)});
  if (mapped.second) return base::Fail(*mapped.second);
  return {};
}

base::Status ConfigurationModel::UpdateConfigMacrosAndBindings(std::int64_t deviceId, std::int64_t, std::string_view configId,
                                                               const nlohmann::json& macroData,
                                                               const nlohmann::json& mappings) {
  for (int attempt = 0; attempt < kMaxImportAttempts; ++attempt) {
    auto stored = importOnboardMacros(deviceId, configId, macroData, mappings);
    if (!stored) return base::Fail(stored.error());
    if (!*stored) continue;
    if (std::shared_ptr<clientPushes> pushes = pushes_.load()) (void)pushes->ReloadConfigs(deviceId);
    return {};
  }
  return base::Fail(base::Sprintf("Configuration %s changed during each of %d onboard macro imports", configId,
                                  kMaxImportAttempts));
}

base::Result<bool> ConfigurationModel::importOnboardMacros(std::int64_t deviceId, std::string_view configId,
                                                           const nlohmann::json& macroData, const nlohmann::json& mappings) {
  auto config = Instance()->Find(configId);
  if (!config) return base::Fail(config.error());
  auto device = findDevice(deviceId);
  if (!device) return base::Fail(device.error());
  const std::uint32_t pid = OnboardPid(device->ConnectedProductId);

  if (!macroData.is_array()) return base::Fail("could not convert macroData to array");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(macroData.size());
  for (const nlohmann::json& element : macroData) {
    auto b = convert::macroByte(element);
    if (!b) return base::Fail(b.error());
    bytes.push_back(*b);
  }
  if (!mappings.is_array()) {
    return base::Fail(base::Sprintf("could not convert get-button-mapping result to array for %d", device->ConnectedProductId));
  }
  auto function = deviceValue(handler()->EvalDeviceFunction(pid, "onboard-macro-function"));
  if (!function) return base::Fail(function.error());
  if (!function->is_number_integer()) {
    return base::Fail(
        base::Sprintf("could not convert onboard-macro-function result to number for %d", device->ConnectedProductId));
  }
  const auto code = static_cast<std::uint8_t>(function->is_number_unsigned() ? function->get<std::uint64_t>() & 0xFF
                                                                             : static_cast<std::uint64_t>(function->get<std::int64_t>()) & 0xFF);
  std::shared_ptr<deviceSupportService> support = deviceSupport_.load();
  if (!support) return base::Fail(base::Sprintf("could not get device binding triggers for %d", device->ConnectedProductId));
  auto [triggers, triggerErr] = support->GetDeviceBindingTriggers(pid);
  if (triggerErr) return base::Fail(base::Sprintf("could not get device binding triggers for %d", device->ConnectedProductId));

  // The bindings as the conversion leaves them: those of the macros it removed went with them,
  // and are neither expected in the row nor written back (they would name a removed macro).
  std::vector<domains::Binding> existing = config->Bindings;
  nlohmann::json newMappings = mappings;
  std::vector<convert::ParsedBinding> imported;
  std::vector<std::string> created;
  if (device->HasOnboardMacros) {
    auto [converted, st] =
        convert::DeradorConvertToBindings(device->ConnectedProductId, config->Id, mappings, triggers, bytes, code);
    if (!st) return base::Fail(st.error());
    const std::set<std::string> removed(converted.RemovedMacroIds.begin(), converted.RemovedMacroIds.end());
    std::erase_if(existing, [&](const domains::Binding& b) {
      return b.Type == domains::kBindingMacro && removed.contains(b.MacroId);
    });
    newMappings = convert::MappingsJson(converted.Mappings);
    imported = std::move(converted.Bindings);
    created = std::move(converted.CreatedMacroIds);
  }
  auto merged = convert::MergeBindingsByHIDCode(existing, imported);
  if (!merged) return base::Fail(merged.error());
  nlohmann::json settings;
  if (auto st = base::JsonUnmarshal(config->Settings, settings); !st) {
    base::LogError("Error unmarshalling settings: %s", st.error());
    return base::Fail(st.error());
  }
  auto mapped = deviceValue(handler()->EvalDeviceFunctionWithParams(pid, "set-button-mapping", {settings, newMappings}));
  if (!mapped) return base::Fail(mapped.error());
  auto newSettings = base::JsonMarshal(*mapped);
  if (!newSettings) return base::Fail(newSettings.error());

  const std::vector<bindingRow> expected = bindingRows(existing);
  auto st = storeChange(
      config->Id,
      [&](domains::Configuration& row) -> base::Status {
        if (row.Settings != config->Settings || bindingRows(row.Bindings) != expected) {
          return base::Fail(ErrImportRowChanged());
        }
        row.Settings = *newSettings;
        row.Bindings = *merged;
        return {};
      },
      nullptr);
  if (!st) {
    if (!base::Is(st.error(), ErrImportRowChanged())) return base::Fail(st.error());
    // The next run makes them again from the device's data; kept, they would be bound to
    // nothing. (After any other failure they stay: the device's macros are not lost.)
    for (const std::string& id : created) (void)macro::MacroModelInstance()->DeleteAndRemoveFromDB(id);
    return false;
  }
  return true;
}

}  // namespace core::models::configuration
