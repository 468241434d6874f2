// The records of the migration language as the special forms make them and the model keeps them,
// and the two protected lists of the migration environment. Private to this package.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "parenth/debug_hooks.h"
#include "parenth/parenth.h"

namespace core::models::configuration::migrations {

inline constexpr std::string_view kSchemaTag = "MigrationSchema";
inline constexpr std::string_view kMigrationTag = "ConfigurationMigration";
inline constexpr std::string_view kDeclarationTag = "UnloadedConfigMigrationDeclaration";
// Both bound, protected, in the migration environment.
inline constexpr std::string_view kUnloadedList = "__UNLOADED_CONFIG_MIGRATIONS__";  // newest first
inline constexpr std::string_view kLoadedList = "__CONFIGURATION_MIGRATIONS__";      // name -> migration

// One numbered step: its body runs in Env, a child of the environment that defined it.
struct MigrationSchema {
  std::uint64_t Version = 0;  // never 0
  parenth::Ref<parenth::SymbolTableFrame> Env;
  parenth::DataPtr Conversion;  // the body, unevaluated
};

// Everything known for one or more device names. Schemas are sorted by version, without two of
// one version; TargetSchema is the highest.
struct ConfigurationMigration {
  std::vector<std::string> DeviceNames;  // the first names the migration in messages
  std::vector<std::shared_ptr<MigrationSchema>> Schemas;
  parenth::Ref<parenth::SymbolTableFrame> Env;
  std::uint64_t TargetSchema = 0;
};

// A declaration read from a file and not yet evaluated.
struct UnloadedConfigMigrationDeclaration {
  std::vector<std::string> DeviceNames;
  parenth::DataPtr Args;  // the forms after the name part
  parenth::Ref<parenth::SymbolTableFrame> Env;  // the declaring file's environment
};

// "Migration %s contains multiple schemas with version %d" when the version is there already.
base::Status AddSchema(ConfigurationMigration& migration, std::shared_ptr<MigrationSchema> schema);

}  // namespace core::models::configuration::migrations
