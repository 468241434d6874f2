// The migration model: loading migration files, the lazy look-up of a device's migration, the
// runs over configurations and documents, and the store of a migrated configuration.
#include "core/models/configuration/migrations/migrations.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "core/db/configurations.h"
#include "core/db/devices.h"
#include "core/models/configuration/migrations/records.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "parenth/json.h"

namespace core::models::configuration::migrations {
namespace {

namespace fs = std::filesystem;
using parenth::Data;
using parenth::DataPtr;
using parenth::Ref;
using parenth::SymbolTableFrame;

// A configuration row that keeps changing while it is migrated is given up after this many runs.
constexpr int kMaxMigrationAttempts = 8;

// Visits the "*.migration" files below `dir`, depth first, each folder's entries in lexical
// order of their names. Links to folders are not followed: the walk stays inside the folder.
base::Status WalkMigrationFiles(const fs::path& dir, const std::function<base::Status(const fs::path&)>& visit) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  if (ec) return base::Fail(base::Sprintf("reading %s: %s", dir.string(), ec.message()));
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  for (const fs::directory_entry& e : entries) {
    if (e.is_symlink(ec)) {
      if (fs::is_directory(e.path(), ec)) continue;
    } else if (e.is_directory(ec)) {
      if (auto st = WalkMigrationFiles(e.path(), visit); !st) return st;
      continue;
    }
    if (!e.path().filename().string().ends_with(".migration")) continue;
    if (auto st = visit(e.path()); !st) return st;
  }
  return {};
}

// A settings document as Lisp data: objects become frames. An empty text is an empty frame; any
// other text that is not JSON is an error, so that a damaged document is never replaced by an
// empty one.
base::Result<DataPtr> DocumentValue(std::string_view text) {
  if (text.empty()) return parenth::FrameWithValue(parenth::MakeRef<parenth::FrameMap>());
  return parenth::JsonStringToLispWithFrames(text);
}

// The schema version a configuration's undeployed settings carry ("schema", 0 when absent).
std::uint64_t StoredSchemaVersion(const Data* undeployed) {
  parenth::FrameMap* frame = parenth::FrameValue(undeployed);
  if (frame == nullptr) return 0;
  auto [found, value] = frame->Lookup("schema:");
  if (!found || value == nullptr) return 0;
  if (value->Type == parenth::IntegerType || value->Type == parenth::FloatType) {
    return static_cast<std::uint64_t>(parenth::IntegerValue(value));  // a float truncated toward zero
  }
  base::LogWarn("config schema not a number, got %s. assuming 0", parenth::String(value));
  return 0;
}

// The change a migration stores with fails with this when the row no longer holds the documents
// that were migrated: the caller reads it again and migrates afresh.
const base::Error& ErrChangedSinceRead() {
  static const base::Error err("the configuration changed while it was migrated");
  return err;
}

// Stores the migrated documents through the model's update, as any change to a configuration is
// stored (hook 3, and the onboard slot that holds the configuration rewritten), but only while the
// row still holds `from`'s documents: true when stored (an immutable row keeps its documents and
// counts as stored), false when the row changed since `from` was read.
base::Result<bool> StoreMigratedDocuments(const domains::Configuration& from, const std::string& settings,
                                          const std::string& undeployed) {
  auto st = Instance()->UpdateWith("", from.Id, [&](domains::Configuration& row) -> base::Status {
    if (row.Settings != from.Settings || row.UndeployedSettings != from.UndeployedSettings) {
      return base::Fail(ErrChangedSinceRead());
    }
    row.Settings = settings;
    row.UndeployedSettings = undeployed;
    return {};
  });
  if (st) return true;
  if (base::Is(st.error(), ErrChangedSinceRead())) return false;
  return std::unexpected(st.error());
}

}  // namespace

struct MigrationModel::State {
  Ref<SymbolTableFrame> env;  // "configuration_migration", holding the two protected lists
  // Every environment made below it (the files', the migrations', the schemas'), in the order
  // made: functions defined in one hold it, so the model's end empties each in turn.
  std::vector<Ref<SymbolTableFrame>> made;
  // Device names whose declarations failed to load, with the failure: later look-ups report it
  // again rather than run what remains of the device's migration.
  std::map<std::string, base::Error, std::less<>> failed;

  Data* listSymbol(std::string_view name) const { return parenth::Intern(name); }

  // The loaded migration of `name`, or null.
  std::shared_ptr<ConfigurationMigration> findLoaded(const std::string& name) const {
    DataPtr list = env->ValueOf(listSymbol(kLoadedList));
    DataPtr key = parenth::StringWithValue(name);
    auto pair = parenth::Assoc(key, list);
    if (!pair || *pair == nullptr) return nullptr;
    return parenth::ObjectValueAs<ConfigurationMigration>(parenth::Cdr(*pair), kMigrationTag);
  }

  // Evaluates one declaration and files its migration under each of its names.
  base::Status load(const UnloadedConfigMigrationDeclaration& declaration) {
    auto migration = std::make_shared<ConfigurationMigration>();
    migration->DeviceNames = declaration.DeviceNames;
    migration->Env = parenth::NewSymbolTableFrameBelow(declaration.Env.get(), declaration.DeviceNames.front());
    made.push_back(migration->Env);
    for (const DataPtr& form : parenth::ToArray(declaration.Args)) {
      auto value = parenth::Eval(form, migration->Env.get());
      if (!value) return std::unexpected(value.error());
      if (auto schema = parenth::ObjectValueAs<MigrationSchema>(*value, kSchemaTag)) {
        made.push_back(schema->Env);
        if (auto st = AddSchema(*migration, std::move(schema)); !st) return st;
      }
    }
    if (migration->Schemas.empty()) {
      return base::Fail(base::Sprintf("Migration %s requires at least one schema", declaration.DeviceNames.front()));
    }
    // Each earlier migration of these names takes the new schemas once (two names may share one);
    // every clash is found before anything changes, so a failed declaration leaves no part behind.
    std::vector<std::shared_ptr<ConfigurationMigration>> targets;
    for (const std::string& name : migration->DeviceNames) {
      auto existing = findLoaded(name);
      if (existing && std::find(targets.begin(), targets.end(), existing) == targets.end()) targets.push_back(existing);
    }
    for (const auto& target : targets) {
      ConfigurationMigration trial = *target;
      for (const auto& schema : migration->Schemas) {
        if (auto st = AddSchema(trial, schema); !st) return st;
      }
    }
    for (const auto& target : targets) {
      for (const auto& schema : migration->Schemas) (void)AddSchema(*target, schema);
    }
    Data* loaded = listSymbol(kLoadedList);
    DataPtr list = env->ValueOf(loaded);
    for (const std::string& name : migration->DeviceNames) {
      std::shared_ptr<ConfigurationMigration> use = findLoaded(name);
      if (!use) use = migration;
      list = parenth::Acons(parenth::StringWithValue(name),
                            parenth::ObjectWithTypeAndValue(std::string(kMigrationTag), use), std::move(list));
      env->BindToProtected(loaded, list);
    }
    return {};
  }

  // The migration of `name`, loading its declarations on first use; null when it has none.
  base::Result<std::shared_ptr<ConfigurationMigration>> lookup(const std::string& name) {
    if (auto it = failed.find(name); it != failed.end()) return std::unexpected(it->second);
    if (auto found = findLoaded(name)) return found;
    Data* unloaded = listSymbol(kUnloadedList);
    for (const DataPtr& item : parenth::ToArray(env->ValueOf(unloaded))) {
      auto declaration = parenth::ObjectValueAs<UnloadedConfigMigrationDeclaration>(item, kDeclarationTag);
      if (!declaration || std::find(declaration->DeviceNames.begin(), declaration->DeviceNames.end(), name) ==
                              declaration->DeviceNames.end()) {
        continue;
      }
      // Out of the list before it is evaluated: a declaration loads once, whatever happens.
      std::vector<DataPtr> rest;
      for (const DataPtr& other : parenth::ToArray(env->ValueOf(unloaded))) {
        if (other.get() != item.get()) rest.push_back(other);
      }
      env->BindToProtected(unloaded, parenth::ArrayToList(rest));
      if (auto st = load(*declaration); !st) {
        base::Error err = base::Errorf("Error loading migration %s: %w", declaration->DeviceNames.front(), st.error());
        for (const std::string& n : declaration->DeviceNames) failed.emplace(n, err);
        return std::unexpected(err);
      }
    }
    return findLoaded(name);
  }
};

// The documents of one run.
struct MigrationModel::Migrated {
  std::string settings;
  std::string undeployed;
};

namespace {

struct RunResult {
  DataPtr settings;
  DataPtr undeployed;
  std::uint64_t version;
};

// Runs every step above `start` in ascending order. Each step binds the two documents in its own
// environment, evaluates its body there and reads them back (a body may change the frames in
// place or rebind the symbols).
base::Result<RunResult> RunSteps(ConfigurationMigration& migration, DataPtr settings, DataPtr undeployed,
                                 std::uint64_t start) {
  Data* settingsSymbol = parenth::Intern("settings");
  Data* undeployedSymbol = parenth::Intern("undeployedSettings");
  RunResult out{std::move(settings), std::move(undeployed), start};
  for (const auto& schema : migration.Schemas) {
    if (schema->Version <= start) continue;
    if (auto r = schema->Env->BindLocallyTo(settingsSymbol, out.settings); !r) return std::unexpected(r.error());
    if (auto r = schema->Env->BindLocallyTo(undeployedSymbol, out.undeployed); !r) return std::unexpected(r.error());
    for (const DataPtr& form : parenth::ToArray(schema->Conversion)) {
      if (auto r = parenth::Eval(form, schema->Env.get()); !r) return std::unexpected(r.error());
    }
    out.settings = schema->Env->ValueOf(settingsSymbol);
    out.undeployed = schema->Env->ValueOf(undeployedSymbol);
    out.version = schema->Version;
  }
  return out;
}

}  // namespace

MigrationModel::MigrationModel(std::string migrationsPath, std::shared_ptr<deviceModel> devices)
    : path_(std::move(migrationsPath)), devices_(std::move(devices)), state_(std::make_unique<State>()) {
  RegisterMigrationForms();
  state_->env = parenth::NewSymbolTableFrameBelow(parenth::GlobalEnvironment(), "configuration_migration");
  state_->env->BindToProtected(parenth::Intern(kUnloadedList), nullptr);
  state_->env->BindToProtected(parenth::Intern(kLoadedList), nullptr);
}

// Declarations and migrations hold environments below the model's own, where they are bound.
MigrationModel::~MigrationModel() {
  for (auto it = state_->made.rbegin(); it != state_->made.rend(); ++it) (*it)->DropBoundValues();
  parenth::ReleaseTopLevelEnvironment(state_->env.get());
}

base::Status MigrationModel::Initialize() {
  std::lock_guard lock(mu_);
  std::error_code ec;
  if (!fs::exists(path_, ec) && !ec) {
    base::LogInfo("No migration folder at %s", path_);
    return {};
  }
  return WalkMigrationFiles(path_, [this](const fs::path& file) -> base::Status {
    const std::string path = file.string();
    auto fileEnv = parenth::NewSymbolTableFrameBelow(state_->env.get(), path);
    state_->made.push_back(fileEnv);
    base::Status st;
    if (auto r = parenth::ProcessFileInEnvironment(path, fileEnv.get()); !r) st = std::unexpected(r.error());
    base::LogInfo("Loaded migration file: %v %v", path, st);
    if (st) return {};
    base::LogError("Could not load migration file: '%s': %s", file.filename().string(), st.error().Text());
    return base::Fail(base::Sprintf("Error declaring migration: '%s': %s", file.filename().string(), st.error().Text()));
  });
}

base::Result<domains::Device> MigrationModel::findDevice(std::int64_t deviceId) const {
  if (devices_) return devices_->Find(deviceId);
  return db::FindDeviceById(deviceId);
}

base::Result<std::unique_ptr<MigrationModel::Migrated>> MigrationModel::migrateConfiguration(
    const std::string& deviceName, const domains::Configuration& config) {
  std::lock_guard lock(mu_);
  auto migration = state_->lookup(deviceName);
  if (!migration) return std::unexpected(migration.error());
  if (!*migration) return nullptr;
  auto settings = DocumentValue(config.Settings);
  if (!settings) return base::Fail(base::Errorf("Error reading settings of configuration %s: %w", config.Id, settings.error()));
  auto undeployed = DocumentValue(config.UndeployedSettings);
  if (!undeployed) {
    return base::Fail(
        base::Errorf("Error reading undeployed settings of configuration %s: %w", config.Id, undeployed.error()));
  }
  const std::uint64_t start = StoredSchemaVersion(*undeployed);
  if (start == (*migration)->TargetSchema) return nullptr;

  base::LogInfo("Migrating configuration (%s) for %s", config.Name, deviceName);
  auto run = RunSteps(**migration, std::move(*settings), std::move(*undeployed), start);
  if (!run) return std::unexpected(run.error());
  // The version reached is stamped into the undeployed settings, which must still be an object.
  parenth::FrameMap* frame = parenth::FrameValue(run->undeployed);
  if (frame == nullptr) {
    return base::Fail(base::Sprintf("Migrated undeployed settings of configuration %s are not an object (%s)",
                                    config.Id, parenth::TypeName(run->undeployed)));
  }
  frame->Set("schema:", parenth::IntegerWithValue(static_cast<std::int64_t>(run->version)));
  auto out = std::make_unique<Migrated>();
  out->settings = parenth::LispWithFramesToJsonString(run->settings);
  out->undeployed = parenth::LispWithFramesToJsonString(run->undeployed);
  if (out->settings.empty() || out->undeployed.empty()) {
    return base::Fail(base::Sprintf("Migrated settings of configuration %s cannot be written as JSON", config.Id));
  }
  return out;
}

base::Status MigrationModel::UpdateConfiguration(const domains::Configuration& config) {
  domains::Configuration current = config;
  for (int attempt = 0; attempt < kMaxMigrationAttempts; ++attempt) {
    auto device = findDevice(current.DeviceId);
    if (!device) return std::unexpected(device.error());
    auto migrated = migrateConfiguration(device->Name, current);
    if (!migrated) return std::unexpected(migrated.error());
    if (!*migrated) return {};
    // Stored outside the migration lock: the update waits for the device's locks and may write
    // its onboard slot, and holds up no run meanwhile.
    auto stored = StoreMigratedDocuments(current, (*migrated)->settings, (*migrated)->undeployed);
    if (!stored) return std::unexpected(stored.error());
    if (*stored) return {};
    auto again = db::FindConfigurationById(current.Id, false);
    if (!again) return std::unexpected(again.error());
    current = std::move(*again);
  }
  return base::Fail(base::Sprintf("Configuration %s changed during each of %d migrations", config.Id,
                                  kMaxMigrationAttempts));
}

base::Result<MigratedDocuments> MigrationModel::RunMigrations(std::string_view deviceName, std::string_view settings,
                                                              std::string_view undeployedSettings,
                                                              std::uint64_t version) {
  std::lock_guard lock(mu_);
  auto migration = state_->lookup(std::string(deviceName));
  if (!migration) return std::unexpected(migration.error());
  if (!*migration || version == (*migration)->TargetSchema) {
    return MigratedDocuments{std::string(settings), std::string(undeployedSettings), version};
  }
  base::LogInfo("Running manual migration for %s", deviceName);
  auto settingsValue = DocumentValue(settings);
  if (!settingsValue) return base::Fail(base::Errorf("Error reading settings for %s: %w", deviceName, settingsValue.error()));
  DataPtr undeployedValue;
  if (!undeployedSettings.empty()) {
    auto v = DocumentValue(undeployedSettings);
    if (!v) return base::Fail(base::Errorf("Error reading undeployed settings for %s: %w", deviceName, v.error()));
    undeployedValue = std::move(*v);
  }
  auto run = RunSteps(**migration, std::move(*settingsValue), std::move(undeployedValue), version);
  if (!run) return std::unexpected(run.error());
  MigratedDocuments out;
  out.Settings = parenth::LispWithFramesToJsonString(run->settings);
  if (out.Settings.empty()) return base::Fail(base::Sprintf("Migrated settings for %s cannot be written as JSON", deviceName));
  if (parenth::NotNilP(run->undeployed)) {
    out.UndeployedSettings = parenth::LispWithFramesToJsonString(run->undeployed);
    if (out.UndeployedSettings.empty()) {
      return base::Fail(base::Sprintf("Migrated undeployed settings for %s cannot be written as JSON", deviceName));
    }
  }
  out.Version = run->version;
  return out;
}

}  // namespace core::models::configuration::migrations
