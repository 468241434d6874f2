// Creating configurations: user configurations (with or without a deploy), immutable factory
// ones, a device's initial ones and its first set when a user links it, duplicates; and the name
// rules. Every step runs on the caller's task; the model's own operations are called through the
// process-wide value.
#include "core/models/configuration/configuration.h"

#include <map>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/db/bindings.h"
#include "core/db/configurations.h"
#include "core/db/devices.h"
#include "core/db/kve_commands.h"
#include "core/device/handler.h"
#include "core/device/support/service.h"
#include "core/models/application/application.h"
#include "core/utils/analytics/configuration_events.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "lib/base/utf8.h"

namespace core::models::configuration {

base::JsonFields ConfigurationValidations::JsonDecl() {
  return {"ConfigurationValidations",
          {base::JsonField<&ConfigurationValidations::NameValidations>("nameValidations"),
           base::JsonField<&ConfigurationValidations::AppValidations>("appValidations")}};
}

namespace {

constexpr std::int64_t kApplicationDeviceType = 6;
constexpr size_t kMaxNameBytes = 50;
constexpr int kMaxNameAttempts = 25;

bool Blank(std::string_view text) { return base::strings::TrimSpace(text).empty(); }

// The longest prefix of `s` within `n` bytes that ends on a character boundary (an invalid byte
// counts as a character of its own).
std::string CutAtCharacter(std::string_view s, size_t n) {
  size_t end = 0;
  while (end < s.size()) {
    size_t width = base::utf8::DecodeRune(s.substr(end)).size;
    if (end + width > n) break;
    end += width;
  }
  return std::string(s.substr(0, end));
}

// Brings the documents to the device's current schema and stores them (nothing to do before
// start-up installs the migration model).
base::Status migrate(const domains::Configuration& config) {
  std::shared_ptr<IMigrationModel> migrations = Migrations();
  if (!migrations) return {};
  return migrations->UpdateConfiguration(config);
}

// The bindings and triggers of a new configuration; one that cannot be stored is logged and
// skipped.
void CreateBindingsAndTriggers(const std::string& id, const std::string& name,
                               const std::vector<domains::Binding>& bindings,
                               const std::vector<keyloom::UniversalTrigger>& triggers) {
  for (domains::Binding b : bindings) {
    b.ConfigId = id;
    if (auto st = db::CreateBinding(b); !st) {
      base::LogError("Unable to create binding with type %s when creating config %s, error %s\n", b.Type, name,
                     st.error());
    }
  }
  for (keyloom::UniversalTrigger t : triggers) {
    t.TiedTo = 1;
    t.TieRef = id;
    if (auto st = db::CreateUniversalTrigger(t); !st) {
      base::LogError("Unable to create universal trigger with type %d when creating config %s, error %s\n", t.Kind,
                     name, st.error());
    }
  }
}

}  // namespace

// ---- Creation --------------------------------------------------------------------------------

base::Result<std::string> ConfigurationModel::createCore(const ConfigurationCreation& args) {
  const std::int64_t device = args.DeviceId;
  // 1-3. Bindings and documents: what was given, else the device's factory ones.
  std::vector<domains::Binding> bindings = args.Bindings;
  if (Blank(args.Settings) && bindings.empty()) {
    auto initial = db::LoadInitialBindingsForNewConfig(args.UserId, device);
    if (!initial) {
      base::LogError("Error reading factory bindings for device %d: %s", device, initial.error());
      return base::Fail(initial.error());
    }
    bindings = std::move(*initial);
  }
  std::string settings = args.Settings;
  if (Blank(settings)) {
    auto factory = db::FactorySettingsForDevice(device);
    if (!factory) {
      base::LogError("Error reading factory settings for device %d: %s", device, factory.error());
      return base::Fail(factory.error());
    }
    settings = std::move(*factory);
  }
  std::string undeployed = args.UndeployedSettings;
  if (Blank(undeployed)) {
    auto factory = db::FactoryUndeployedSettingsForDevice(device);
    if (!factory) {
      base::LogError("Error reading factory undeployed settings for device %d: %s", device, factory.error());
      return base::Fail(factory.error());
    }
    undeployed = std::move(*factory);
  }

  // 4. The row.
  auto id = db::CreateMutableConfiguration(args.Name, args.UserId, device, args.Active, settings, undeployed, 0, "0",
                                           args.ConfigPageModalLocalizationKey, args.IsPivraAutoCreated);
  base::LogInfo("User %d created configuration %s \r\n", args.UserId, args.Name);
  if (!id) {
    base::LogError("Error creating configuration: %s", id.error());
    return base::Fail(id.error());
  }

  // 5-6. Loaded and migrated to the device's current schema.
  auto created = Instance()->Find(*id);
  if (!created) {
    base::LogError("Error finding configuration: %s", created.error());
    return base::Fail(created.error());
  }
  if (auto st = migrate(*created); !st) {
    base::LogError("Error migrating configuration: %s", st.error());
    return base::Fail(st.error());
  }

  // 7-9. Applications, bindings and triggers; a failed one is logged and skipped.
  std::shared_ptr<application::InstanceI> apps = application::Instance();
  for (const std::string& gameId : args.GameIds) {
    auto app = apps->Create(args.UserId, "", "", "", "", gameId, "", 0);
    if (!app) {
      base::LogError("Unable to find/create application id %s: %v", base::strings::Excerpt(gameId), app.error());
      continue;
    }
    if (auto st = apps->AssociateAppToConfig(app->Id, *id); !st) {
      base::LogError("Unable to associate application id: %s with config %s, error %s\n, ", base::strings::Excerpt(gameId), base::strings::Excerpt(args.Name),
                     st.error());
    }
  }
  CreateBindingsAndTriggers(*id, args.Name, bindings, args.UniversalTriggers);

  // 10-13. The device may give the new configuration's settings its name.
  auto config = Instance()->Find(*id);
  if (!config) {
    base::LogError("Error regrabbing configuration: %s", config.error());
    return base::Fail(config.error());
  }
  nlohmann::json parsed;
  if (auto st = base::JsonUnmarshal(config->Settings, parsed); !st) {
    base::LogError("Error unmarshalling settings: %s", st.error());
    return base::Fail(st.error());
  }
  auto deviceRecord = findDevice(device);
  if (!deviceRecord) {
    base::LogError("Error finding device: %s", deviceRecord.error());
    return base::Fail(deviceRecord.error());
  }
  std::shared_ptr<deviceSupportService> support = DeviceSupport();
  std::optional<std::string> named;
  if (support && deviceRecord->ConnectedProductId != 0 && deviceRecord->DeviceType != kApplicationDeviceType) {
    auto result = support->EvalDeviceFunctionToJsonWithParams(
        static_cast<std::uint32_t>(deviceRecord->ConnectedProductId), "assign_new_config_name",
        {std::move(parsed), config->Name});
    if (!result) {
      base::LogError("Error assigning new name: %s", result.error());
      return base::Fail(result.error());
    }
    if (*result && !(*result)->is_null()) {
      auto text = base::JsonMarshal(**result);
      if (!text) {
        base::LogError("Error marshalling new settings: %s", text.error());
        return base::Fail(text.error());
      }
      named = std::move(*text);
      config->Settings = *named;
    }
  }
  // 14. Stored through the model's update, which also writes the onboard slot holding it. Only
  // the settings the device named are put into the row as it stands then, so nothing stored since
  // step 10 is undone.
  auto stored = Instance()->UpdateWith("", *id, [&named](domains::Configuration& row) -> base::Status {
    if (named) row.Settings = *named;
    return {};
  });
  if (!stored) {
    base::LogError("Error writing new settings: %s", stored.error());
    return base::Fail(stored.error());
  }

  // 15. Analytics.
  if (!args.Source.empty()) {
    (void)track("Configuration Created", core::utils::analytics::ConfigurationProperties(*config, args.Source));
  }
  return *id;
}

base::Result<domains::Configuration> ConfigurationModel::CreateWithoutDeploy(const ConfigurationCreation& args) {
  auto id = createCore(args);
  if (!id) return base::Fail(id.error());
  return Instance()->Find(*id);
}

base::Result<domains::Configuration> ConfigurationModel::Create(const ConfigurationCreation& args) {
  auto id = createCore(args);
  if (!id) return base::Fail(id.error());
  // Neither the deploy nor the device's after-creation function fails the creation.
  if (auto st = Instance()->DeployConfiguration(*id, args.UserId, 1, args.Source, args.Tracking); !st) {
    base::LogError("Unable to deploy after creating configuration: %s\r\n", args.Name);
  }
  auto device = findDevice(args.DeviceId);
  if (!device) {
    base::LogError("error getting device model after config deploy: %v", device.error());
  } else {
    auto [value, err] = handler()->EvalDeviceFunction(
        static_cast<std::uint32_t>(device->ProductId), "post_config_creation");
    if (err) base::LogError("error running post_config_creation: %v", *err);
  }
  return Instance()->Find(*id);
}

base::Result<domains::Configuration> ConfigurationModel::CreateImmutable(
    const std::string& id, std::int64_t userId, std::int64_t deviceId, const std::string& name, std::int64_t active,
    const std::string& settings, const std::string& undeployedSettings, const std::string& noticeKey,
    const std::vector<domains::Binding>& bindings, const std::vector<keyloom::UniversalTrigger>& triggers,
    const std::string& extraProperties) {
  auto inserted = db::CreateImmutableConfiguration(id, name, userId, deviceId, active, settings, undeployedSettings, 0,
                                                   "0", noticeKey, extraProperties);
  base::LogInfo("User %d created configuration %s \r\n", userId, name);
  if (!inserted) {
    base::LogError("Error creating configuration: %s", inserted.error());
    return base::Fail(inserted.error());
  }
  auto config = Instance()->Find(id);
  if (!config) {
    base::LogError("Error finding configuration: %s", config.error());
    return config;
  }
  if (auto st = migrate(*config); !st) {
    base::LogError("Error migrating configuration: %s", st.error());
    return base::Fail(st.error());
  }
  CreateBindingsAndTriggers(id, name, bindings, triggers);
  return config;
}

base::Result<domains::Configuration> ConfigurationModel::DuplicateWithoutDeploy(std::string_view configId,
                                                                                std::int64_t userId,
                                                                                const std::string& name,
                                                                                std::int64_t isPivraAutoCreated,
                                                                                const std::string& source,
                                                                                const PivraTracking& tracking) {
  auto original = Instance()->Find(configId);
  if (!original) return base::Fail(base::Errorf("Error finding config %s: %w", configId, original.error()));
  auto free = Instance()->ProduceAvailableConfigName(name, original->DeviceId, userId);
  if (!free) {
    return base::Fail(base::Errorf(
        "Error finding an available config name while duplicating config %s without deploy: %w", configId,
        free.error()));
  }
  // Created inactive: the device runs the original, and one configuration is active per device.
  auto copy = Instance()->CreateWithoutDeploy({.UserId = userId,
                                               .DeviceId = original->DeviceId,
                                               .Name = *free,
                                               .Active = 0,
                                               .Settings = original->Settings,
                                               .IsPivraAutoCreated = isPivraAutoCreated,
                                               .UndeployedSettings = original->UndeployedSettings,
                                               .ConfigPageModalLocalizationKey = original->ConfigPageModalLocalizationKey,
                                               .Bindings = original->Bindings,
                                               .UniversalTriggers = original->UniversalTriggers,
                                               .Source = source,
                                               .Tracking = tracking});
  if (!copy) {
    return base::Fail(base::Errorf("Error during config creation while duplicating config %s without deploy: %w",
                                   configId, copy.error()));
  }
  return copy;
}

// ---- A device's first configurations ---------------------------------------------------------

base::Result<std::vector<domains::ImmutableConfiguration>> ConfigurationModel::InitImmutableConfigsForDevice(
    std::int64_t userId, std::int64_t deviceId) {
  auto rows = db::GetImmutableConfigurationsForDevice(userId, deviceId);
  if (!rows) return rows;
  base::Status last;
  for (domains::ImmutableConfiguration& row : *rows) {
    const domains::Configuration& c = row.Config;
    auto made = Instance()->CreateImmutable(row.ImmutableConfigurationUUID, userId, deviceId, c.Name, 0, c.Settings,
                                            c.UndeployedSettings, c.ConfigPageModalLocalizationKey, c.Bindings, {},
                                            c.ExtraProperties);
    if (!made) {
      last = base::Fail(made.error());
      continue;
    }
    last = {};
    row.Config = std::move(*made);
  }
  if (!last) return base::Fail(last.error());
  return rows;
}

base::Result<std::vector<domains::InitialConfiguration>> ConfigurationModel::initInitialConfigs(
    std::int64_t userId, std::int64_t deviceId, bool onlyUnprocessed) {
  // A failed read marks nothing: the rows would be lost for this device.
  auto rows = db::GetInitialConfigurationsForDevice(userId, deviceId, onlyUnprocessed);
  if (!rows) return rows;
  for (domains::InitialConfiguration& row : *rows) {
    const domains::Configuration& c = row.Config;
    auto made = Instance()->CreateWithoutDeploy({.UserId = userId,
                                                 .DeviceId = deviceId,
                                                 .Name = c.Name,
                                                 .Settings = c.Settings,
                                                 .UndeployedSettings = c.UndeployedSettings,
                                                 .ConfigPageModalLocalizationKey = c.ConfigPageModalLocalizationKey,
                                                 .Bindings = c.Bindings,
                                                 .Source = "init"});
    if (!made) return base::Fail(made.error());
    row.Config = std::move(*made);
  }
  if (auto st = db::MarkInitialConfigurationsForDeviceProcessed(deviceId); !st) return base::Fail(st.error());
  return rows;
}

base::Result<std::vector<domains::InitialConfiguration>> ConfigurationModel::InitInitialConfigsForDevice(
    std::int64_t userId, std::int64_t deviceId) {
  return initInitialConfigs(userId, deviceId, false);
}

base::Result<bool> ConfigurationModel::InitConfigsforDevice(std::int64_t userId, std::int64_t deviceId,
                                                           bool withoutDeploy) {
  if (db::DoesConfigurationExistsForDevice(userId, deviceId)) {
    auto added = initInitialConfigs(userId, deviceId, true);
    if (!added) return base::Fail(added.error());
    return true;
  }
  auto bindings = db::LoadInitialBindingsForDevice(userId, deviceId);
  if (!bindings) return base::Fail(bindings.error());
  auto immutable = Instance()->InitImmutableConfigsForDevice(userId, deviceId);
  if (!immutable) return base::Fail(immutable.error());
  auto initial = Instance()->InitInitialConfigsForDevice(userId, deviceId);
  if (!initial) return base::Fail(initial.error());

  ConfigurationCreation defaults{.UserId = userId,
                                 .DeviceId = deviceId,
                                 .Name = "Default",
                                 .Bindings = std::move(*bindings),
                                 .Source = "init"};
  auto made = withoutDeploy ? Instance()->CreateWithoutDeploy(defaults) : Instance()->Create(defaults);
  if (!made) return base::Fail(made.error());

  std::vector<domains::Configuration> set{*made};
  for (const domains::ImmutableConfiguration& row : *immutable) set.push_back(row.Config);
  std::map<std::int64_t, std::string> fromInitial;
  for (const domains::InitialConfiguration& row : *initial) {
    set.push_back(row.Config);
    fromInitial[row.InitialConfigurationId] = row.Config.Id;
  }
  if (auto st = db::UpdateKveCommandParamsForConfigurationSet(userId, deviceId, set, made->Id, fromInitial); !st) {
    return base::Fail(st.error());
  }
  return false;
}

// ---- Names -----------------------------------------------------------------------------------

base::Result<ConfigurationValidations> ConfigurationModel::ValidateConfiguration(
    std::int64_t userId, const domains::Configuration& config) {
  ConfigurationValidations out;
  if (Blank(config.Name)) {
    out.NameValidations = {"configNameRequired"};
  } else {
    auto available = db::IsConfigNameAvailable(config.Name, config.DeviceId, config.Id, userId);
    if (!available) return base::Fail(available.error());
    if (!*available) out.NameValidations.push_back("configNameTaken");
    if (config.Name.find('\0') != std::string::npos || !base::utf8::Valid(config.Name)) {
      out.NameValidations.push_back("invalidCharacters");
    }
  }
  std::shared_ptr<application::InstanceI> apps = application::Instance();
  for (const domains::Application& app : config.Applications) {
    auto other = apps->GetConfigAlreadyUsingApplication(app.Id, config.Id, config.DeviceId, userId);
    if (!other) return base::Fail(other.error());
    if (!other->empty()) out.AppValidations.push_back("alreadyAutolaunches|" + app.Name + "|" + *other);
  }
  return out;
}

base::Result<std::string> ConfigurationModel::ProduceAvailableConfigName(const std::string& name,
                                                                         std::int64_t deviceId, std::int64_t userId) {
  std::string candidate = CutAtCharacter(name, kMaxNameBytes);
  for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
    auto available = db::IsConfigNameAvailable(candidate, deviceId, "", userId);
    if (!available) return base::Fail(base::Errorf("Error checking config name availability: %w", available.error()));
    if (*available) return candidate;
    std::string suffix = base::Sprintf(" (%d)", attempt);
    candidate = name.size() + suffix.size() <= kMaxNameBytes
                    ? name + suffix
                    : CutAtCharacter(name, kMaxNameBytes - suffix.size()) + suffix;
  }
  return base::Fail(base::Sprintf("Config name availability check max iterations (%d) exceeded", kMaxNameAttempts));
}

}  // namespace core::models::configuration
