// Configuration migrations: the migration language and the migration model.
//
// Migration files ("*.migration" under the installation's migration folder) are Parenth source.
// Each `configuration-migration` form declares, for one or more device names, numbered
// `migration-schema` steps whose bodies rewrite the documents `settings` and
// `undeployedSettings`. Loading a file only records its declarations; a device's declarations
// are evaluated on the first look-up of its name, all matching ones merged into one migration,
// and stay loaded for the life of the model.
//
// Threading: one migration lock covers every look-up, lazy load and run, because the runs of a
// device share its schema environments and a declaration must load once. The lock is held while
// migration bodies are evaluated (that is what it serialises) and never while a configuration is
// stored: the store is the configuration model's update (Instance()->UpdateWith), which waits for
// the device's locks and may write its onboard slot, and holds up no other migration meanwhile.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/models/configuration/configuration.h"

namespace core::models::configuration::migrations {

// Registers the special forms configuration-migration and migration-schema in the global
// environment; later calls do nothing. The model's constructor calls it.
void RegisterMigrationForms();

class MigrationModel final : public IMigrationModel {
 public:
  // `migrationsPath` is the folder Initialize walks. `devices` finds a configuration's device
  // record; without it the stored record is read.
  explicit MigrationModel(std::string migrationsPath, std::shared_ptr<deviceModel> devices = nullptr);
  ~MigrationModel() override;

  // Walks the folder recursively in lexical order of names, evaluating every "*.migration" file
  // in an environment of its own; links to folders are not followed. The first failing file
  // ends the walk with "Error declaring migration: '%s': %s". A missing folder holds no files.
  base::Status Initialize() override;
  // Stores the migrated documents through the configuration model's update (hook 3 and the
  // onboard slot as for any update), only while the row still holds the documents they came
  // from; otherwise the stored row is read again and migrated afresh, at most 8 times.
  base::Status UpdateConfiguration(const domains::Configuration& config) override;
  base::Result<MigratedDocuments> RunMigrations(std::string_view deviceName, std::string_view settings,
                                                std::string_view undeployedSettings, std::uint64_t version) override;

 private:
  struct State;
  struct Migrated;
  // Under mu_: the documents of `config` migrated for `deviceName`, or none when already current.
  base::Result<std::unique_ptr<Migrated>> migrateConfiguration(const std::string& deviceName,
                                                               const domains::Configuration& config);
  base::Result<domains::Device> findDevice(std::int64_t deviceId) const;

  const std::string path_;
  const std::shared_ptr<deviceModel> devices_;
  std::mutex mu_;                 // the migration lock: guards state_ and the Lisp data it holds
  std::unique_ptr<State> state_;  // guarded by mu_
};

}  // namespace core::models::configuration::migrations
