// Brings stored lighting configurations to the newest schema. The steps are scripts
// ("migrations_utils.js", then "migrations.js", embedded at build time) that register each step
// with the host function `migration(version, step)`; a step takes the generic object of a
// configuration's data part (base, idle, idleTimeMs, reactive) and returns it changed.
//
// One interpreter serves every call; `mu` serialises them (start-up and the API's creations
// may migrate at the same time), and the step list is sorted only under it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "glimSync/config_migration/javascript.h"
#include "glimSync/configuration_mutator/configuration_mutator.h"
#include "lib/base/error.h"
#include "shared/glim/types/configuration_types/configuration_types.h"

namespace glimSync::config_migration {

namespace cfg = glim::types::configuration_types;

struct Script {
  std::string name;
  std::string text;
};

// The shipped scripts, in load order.
const std::vector<Script>& EmbeddedScripts();

// The configuration tables.
class configDbService {
 public:
  virtual ~configDbService() = default;
  // Neither deleted nor hidden: the hidden default is migrated only in the copies made of it.
  virtual base::Result<std::vector<cfg::GlimSyncConfiguration>> GetFullConfigs() = 0;
  // All in one transaction, so that a store of many old configurations is migrated in one
  // write rather than one synchronous write each.
  virtual base::Status SaveConfigs(std::span<const cfg::GlimSyncConfiguration> configs) = 0;
};

using migrationFunc = Interpreter::ScriptFunction;

struct glimsyncJSMigrationSchema {
  uint64_t version = 0;
  migrationFunc fn;
};

class service final : public configuration_mutator::migrationService {
 public:
  // Loads the scripts; a script that fails, a step that is not a function or a version given
  // twice ("GlimSync migrations contain multiple schemas with version %d") is an error, which
  // start-up treats as fatal.
  static base::Result<std::shared_ptr<service>> NewService(std::shared_ptr<configDbService> configDb,
                                                           std::span<const Script> scripts = EmbeddedScripts());

  // Runs every step above the record's schema, in order, on its stored text, then reads the
  // data part back from the result (id, name, schema column and flags stay). True when a step
  // ran; a failing step leaves the record as it was.
  std::pair<bool, base::Status> MigrateConfig(cfg::GlimSyncConfiguration& config) override;

  // Migrates every stored configuration that needs it and saves them together. One that cannot
  // be migrated is logged with its id and left as stored, so a single bad document does not
  // keep the service from starting; a store that cannot be read or written is an error.
  base::Status MigrateAndSaveAllConfigs();

  uint64_t TargetVersion();

 private:
  explicit service(std::shared_ptr<configDbService> configDb) : configDb(std::move(configDb)) {}
  base::Status addSchema(uint64_t version, migrationFunc fn);

  std::shared_ptr<configDbService> configDb;
  std::mutex mu;  // guards everything below, and every interpreter call
  std::vector<glimsyncJSMigrationSchema> schemas;
  uint64_t targetVersion = 0;
  Interpreter interpreter;
};

}  // namespace glimSync::config_migration
