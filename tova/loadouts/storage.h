// The profile store: profiles, their configs and bindings and the five shortcut slots in the
// hub database's tables "loadouts", "loadouts_configs", "loadouts_bindings" and
// "loadouts_shortcut_bindings". Every value is a bound parameter. Not found is no error: a
// look-up gives none, getActiveLoadoutId the empty text, getShortcutForLoadout -1. Deploy times
// are written by SQLite's strftime inside the statement, to the millisecond, in UTC.
//
// A uniqueness violation (SQLite's primary result code 19, extended codes included) of
// createLoadout, updateLoadoutName and the inserts of updateLoadoutBindings comes back as a
// conflict error (IsConflictError); its text is the database's.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "shared/dbconfig/db.h"
#include "shared/loadouts/loadouts.h"

namespace tova::loadouts {

using ::loadouts::Binding;
using ::loadouts::Loadout;
using ::loadouts::LoadoutsConfig;
using ::loadouts::ShortcutMapping;

// The store's wrapper of a uniqueness conflict, around the database error.
base::Error conflictError(const base::Error& err);
bool IsConflictError(const base::Error& err);
// The conflict check: a constraint violation becomes a conflict error, anything else passes.
base::Error wrapConflictError(const base::Error& err);

class storage {
 public:
  virtual ~storage() = default;
  virtual base::Result<std::string> createLoadout(const std::string& name) = 0;
  virtual base::Status deleteLoadout(const std::string& id) = 0;
  virtual base::Status updateLoadoutConfigs(const std::string& id, const std::vector<LoadoutsConfig>& configs) = 0;
  virtual base::Status updateLoadoutBindings(const std::string& id, const std::vector<Binding>& bindings) = 0;
  virtual base::Result<std::vector<Loadout>> getAllLoadouts() = 0;
  virtual base::Result<std::optional<Loadout>> getLoadout(const std::string& id) = 0;
  virtual base::Result<std::optional<Loadout>> getLoadoutForGame(const std::string& uid) = 0;
  virtual base::Result<std::optional<Loadout>> getLoadoutForCustomBinding(const std::string& value) = 0;
  virtual base::Result<std::optional<Loadout>> getLoadoutForShortcut(int64_t index) = 0;
  virtual base::Result<std::optional<Loadout>> getActiveLoadout() = 0;
  virtual base::Result<std::string> getActiveLoadoutId() = 0;
  virtual base::Result<std::optional<Loadout>> getLastManuallyDeployedLoadout() = 0;
  virtual base::Status updateLoadoutDeployTime(const std::string& id) = 0;
  virtual base::Status updateLoadoutDeployAndManualDeployTime(const std::string& id) = 0;
  virtual base::Status updateLoadoutName(const std::string& id, const std::string& name) = 0;
  virtual base::Result<std::vector<std::string>> deleteConfigFromAllLoadouts(const LoadoutsConfig& config) = 0;
  virtual base::Result<int64_t> getLoadoutsCount() = 0;
  virtual base::Result<int64_t> getCustomLoadoutsCount() = 0;
  virtual base::Result<std::vector<ShortcutMapping>> getShortcutMappings() = 0;
  virtual base::Status updateShortcutMapping(int64_t index, const std::string& loadoutId) = 0;
  virtual base::Result<int64_t> getShortcutForLoadout(const std::string& loadoutId) = 0;
};

class dbStorage final : public storage {
 public:
  explicit dbStorage(std::shared_ptr<dbconfig::DB> db) : db_(std::move(db)) {}

  base::Result<std::string> createLoadout(const std::string& name) override;
  base::Status deleteLoadout(const std::string& id) override;
  base::Status updateLoadoutConfigs(const std::string& id, const std::vector<LoadoutsConfig>& configs) override;
  base::Status updateLoadoutBindings(const std::string& id, const std::vector<Binding>& bindings) override;
  base::Result<std::vector<Loadout>> getAllLoadouts() override;
  base::Result<std::optional<Loadout>> getLoadout(const std::string& id) override;
  base::Result<std::optional<Loadout>> getLoadoutForGame(const std::string& uid) override;
  base::Result<std::optional<Loadout>> getLoadoutForCustomBinding(const std::string& value) override;
  base::Result<std::optional<Loadout>> getLoadoutForShortcut(int64_t index) override;
  base::Result<std::optional<Loadout>> getActiveLoadout() override;
  base::Result<std::string> getActiveLoadoutId() override;
  base::Result<std::optional<Loadout>> getLastManuallyDeployedLoadout() override;
  base::Status updateLoadoutDeployTime(const std::string& id) override;
  base::Status updateLoadoutDeployAndManualDeployTime(const std::string& id) override;
  base::Status updateLoadoutName(const std::string& id, const std::string& name) override;
  base::Result<std::vector<std::string>> deleteConfigFromAllLoadouts(const LoadoutsConfig& config) override;
  base::Result<int64_t> getLoadoutsCount() override;
  base::Result<int64_t> getCustomLoadoutsCount() override;
  base::Result<std::vector<ShortcutMapping>> getShortcutMappings() override;
  base::Status updateShortcutMapping(int64_t index, const std::string& loadoutId) override;
  base::Result<int64_t> getShortcutForLoadout(const std::string& loadoutId) override;

 private:
  // Runs the profile query restricted to the ids of `searchSql` (one column), binding `args`.
  base::Result<std::optional<Loadout>> getLoadoutHelper(const std::string& searchSql, const std::vector<std::string>& args);

  std::shared_ptr<dbconfig::DB> db_;
};

}  // namespace tova::loadouts
