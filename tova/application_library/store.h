// The game library's store: the table library_scan of the hub database, one row per library
// entry, and the only code that reads or writes it.
//
// A scan is written in one transaction that first marks every entry that came from a scanner
// uninstalled and then inserts or updates each entry found, so games that disappeared stay,
// marked, with their tags and icons. A row's id, first_seen_at and tags never change on a
// write; an empty new image path keeps the stored one. A failed write leaves the table as it
// was. The store takes no lock: the hub's one connection serialises its transactions.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "shared/dbconfig/db.h"
#include "shared/loadouts/loadouts.h"

namespace tova::application_library {

using ::loadouts::CondensedLibraryGame;

// What the scanning service uses of its store.
class storage {
 public:
  virtual ~storage() = default;
  // An insert, or an update of the entry with the same unique identifier.
  virtual base::Status addManualGame(const CondensedLibraryGame& game) = 0;
  virtual base::Status addScannedGames(const std::vector<CondensedLibraryGame>& games) = 0;
  // Every row, in the table's own order; a query error or a list column that is no JSON array
  // of strings fails the whole read.
  virtual base::Result<std::vector<CondensedLibraryGame>> getScannedGames() = 0;
  // Deletes the entry when it is uninstalled or was added by hand; otherwise the error
  // "Unique identifier <id> does not match an uninstalled or manually added game".
  virtual base::Status removeUninstalledOrManualGame(const std::string& uniqueIdentifier) = 0;
  // An absent list is stored as "[]"; an identifier that matches no row changes nothing.
  virtual base::Status setTags(const std::string& uniqueIdentifier, const std::optional<std::vector<std::string>>& tags) = 0;
};

class dbStorage final : public storage {
 public:
  explicit dbStorage(std::shared_ptr<dbconfig::DB> db) : db_(std::move(db)) {}
  base::Status addManualGame(const CondensedLibraryGame& game) override;
  base::Status addScannedGames(const std::vector<CondensedLibraryGame>& games) override;
  base::Result<std::vector<CondensedLibraryGame>> getScannedGames() override;
  base::Status removeUninstalledOrManualGame(const std::string& uniqueIdentifier) override;
  base::Status setTags(const std::string& uniqueIdentifier, const std::optional<std::vector<std::string>>& tags) override;

 private:
  base::Status addGames(const std::vector<CondensedLibraryGame>& games, bool markUninstalled);
  std::shared_ptr<dbconfig::DB> db_;
};

}  // namespace tova::application_library
