#include "glimSync/config_migration/config_migration.h"

#include <algorithm>
#include <cmath>

#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"

namespace glimSync::config_migration {

base::Result<std::shared_ptr<service>> service::NewService(std::shared_ptr<configDbService> configDb,
                                                           std::span<const Script> scripts) {
  std::shared_ptr<service> s(new service(std::move(configDb)));
  std::lock_guard lock(s->mu);
  service* self = s.get();
  s->interpreter.DefineRegistrar("migration", [self](double version, migrationFunc fn) -> base::Status {
    if (!(version >= 0) || std::floor(version) != version || version > 9007199254740992.0)
      return base::Fail(base::Sprintf("GlimSync migration version %v is not an unsigned integer", version));
    return self->addSchema(static_cast<uint64_t>(version), std::move(fn));
  });
  for (const Script& script : scripts) {
    if (auto st = s->interpreter.Run(script.name, script.text); !st)
      return base::Fail(base::Errorf("Error loading GlimSync migration script %s: %w", script.name, st.error()));
  }
  s->interpreter.SetUndefined("migration");
  return s;
}

// Called with mu held (from a script run under it).
base::Status service::addSchema(uint64_t version, migrationFunc fn) {
  for (const auto& s : schemas)
    if (s.version == version) return base::Fail(base::Sprintf("GlimSync migrations contain multiple schemas with version %d", version));
  targetVersion = std::max(targetVersion, version);
  schemas.push_back({version, std::move(fn)});
  std::sort(schemas.begin(), schemas.end(), [](const auto& a, const auto& b) { return a.version < b.version; });
  return {};
}

uint64_t service::TargetVersion() {
  std::lock_guard lock(mu);
  return targetVersion;
}

std::pair<bool, base::Status> service::MigrateConfig(cfg::GlimSyncConfiguration& config) {
  std::lock_guard lock(mu);
  if (config.Schema >= targetVersion) return {false, {}};
  nlohmann::json object;
  if (auto st = base::JsonUnmarshal(config.RawConfigurationString, object); !st) return {false, st};
  std::sort(schemas.begin(), schemas.end(), [](const auto& a, const auto& b) { return a.version < b.version; });
  const uint64_t from = config.Schema;
  bool ran = false;
  uint64_t reached = from;
  for (const auto& step : schemas) {
    if (step.version <= from) continue;
    base::LogDebug("Processing schema %d on config %s", step.version, config.Id);
    auto next = step.fn(object);
    if (!next)
      return {ran, base::Fail(base::Errorf("Error processing schema %d on config %s: %w", step.version, config.Id, next.error()))};
    object = std::move(*next);
    ran = true;
    reached = step.version;
  }
  base::LogDebug("NewSchema: %+v", object);
  auto text = base::JsonMarshal(object);
  if (!text) return {ran, base::Fail(text.error())};
  cfg::ConfigurationData data;
  if (auto st = base::JsonUnmarshal(*text, data); !st) return {ran, st};
  config.Schema = reached;
  config.RawConfigurationString = std::move(*text);
  config.Data = std::move(data);
  return {ran, {}};
}

base::Status service::MigrateAndSaveAllConfigs() {
  auto configs = configDb->GetFullConfigs();
  if (!configs) return base::Fail(configs.error());
  std::vector<cfg::GlimSyncConfiguration> migrated;
  for (cfg::GlimSyncConfiguration& config : *configs) {
    auto [ran, st] = MigrateConfig(config);
    if (!st) {
      base::LogError("GlimSync config %s was left at schema %d: %s", config.Id, config.Schema, st.error());
      continue;
    }
    if (ran) migrated.push_back(std::move(config));
  }
  if (migrated.empty()) return {};
  return configDb->SaveConfigs(migrated);
}

}  // namespace glimSync::config_migration
