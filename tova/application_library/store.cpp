// The game library's store on the hub database.
#include "tova/application_library/store.h"

#include <SQLiteCpp/Statement.h>

#include <nlohmann/json.hpp>

#include "lib/base/format.h"
#include "lib/base/ids.h"
#include "lib/base/json.h"
#include "shared/application_scanning/application_scanning.h"
#include "shared/dbconfig/params.h"

namespace tova::application_library {

namespace {

// Games added by hand are exempt: no scanner would find them again to clear the mark.
constexpr const char* kMarkUninstalled = "UPDATE library_scan SET uninstalled = 1 WHERE scanner_id != ?";
// A known identifier updates its row. The row's id and tags are absent from the update list, so
// they survive rescans, and an empty new image path keeps the old one. Writing uninstalled as 0
// brings back a game that had been marked.
constexpr const char* kUpsert =
    "INSERT INTO library_scan (id, unique_identifier, name, directory, exe_path, launcher_executables, image_path, "
    "featured_game_id, scanner_id, last_seen_at, uninstalled) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP, 0) "
    "ON CONFLICT (unique_identifier) DO UPDATE SET name = excluded.name, directory = excluded.directory, "
    "exe_path = excluded.exe_path, launcher_executables = excluded.launcher_executables, "
    "image_path = coalesce(nullif(excluded.image_path, ''), image_path), featured_game_id = excluded.featured_game_id, "
    "scanner_id = excluded.scanner_id, last_seen_at = excluded.last_seen_at, uninstalled = excluded.uninstalled";
// Both conditions sit in the statement, so an installed game found by a scanner matches no row and
// cannot be deleted by its identifier.
constexpr const char* kRemove =
    "DELETE FROM library_scan WHERE unique_identifier = ? \n\tAND (uninstalled = 1 OR scanner_id = ?)";

// A list as a JSON array text; no list is "[]".
base::Result<std::string> ListText(const std::optional<std::vector<std::string>>& list) {
  if (!list) return std::string("[]");
  return base::JsonMarshal(*list);
}

// Valid JSON that is no array, such as an object or null, is refused with the text in the error.
base::Status DecodeList(const std::string& text, std::vector<std::string>& out) {
  auto parsed = base::JsonParse(text);
  if (!parsed) return base::Fail(parsed.error());
  if (!parsed->is_array()) return base::Fail(base::Sprintf("library list is not a JSON array: %s", text));
  return base::JsonFromValue(*parsed, out);
}

}  // namespace

// Passes false because one added game says nothing about the others, which must keep their
// uninstalled state.
base::Status dbStorage::addManualGame(const CondensedLibraryGame& game) { return addGames({game}, false); }

base::Status dbStorage::addScannedGames(const std::vector<CondensedLibraryGame>& games) { return addGames(games, true); }

// Marking and upserting share one transaction, so readers do not see the library with everything
// marked as gone.
base::Status dbStorage::addGames(const std::vector<CondensedLibraryGame>& games, bool markUninstalled) {
  return db_->Transaction([&](dbconfig::Tx& tx) -> base::Status {
    SQLite::Database& c = tx.Conn();
    try {
      // The mark must come before the upserts, which clear it for each game found. With A and B
      // stored and a scan that finds B and C, A ends as uninstalled and B and C as installed.
      if (markUninstalled) {
        SQLite::Statement mark(c, kMarkUninstalled);
        dbconfig::Bind(mark, dbconfig::Params(::application_scanning::kManual));
        mark.exec();
      }
      // Prepared once and reused for each game.
      SQLite::Statement upsert(c, kUpsert);
      for (const CondensedLibraryGame& g : games) {
        // The input is const, so a generated id goes into a local copy. It takes effect only for a
        // new row, as a conflict keeps the stored id.
        std::string id = g.ID;
        if (id.empty()) {
          auto made = base::UUID::NewRandom();
          if (!made) return base::Fail(made.error());
          id = made->String();
        }
        // The record's list is never absent here: an empty one is written as "[]" too.
        auto launchers = base::JsonMarshal(g.LauncherExecutables);
        if (!launchers) return base::Fail(launchers.error());
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // reset comes first.
        upsert.reset();
        upsert.clearBindings();
        dbconfig::Bind(upsert, dbconfig::Params(id, g.UniqueIdentifier, g.Name, g.Directory, g.ExecutablePath,
                                                *launchers, g.ImagePath, g.FeaturedGameId, g.ScannerId));
        upsert.exec();
      }
    } catch (const SQLite::Exception& e) {
      // SQLiteCpp reports errors by throwing; here they become the failed status the transaction
      // callback returns.
      return base::Fail(dbconfig::ErrorFrom(e));
    }
    return {};
  });
}

base::Result<std::vector<CondensedLibraryGame>> dbStorage::getScannedGames() {
  return db_->Run([](SQLite::Database& c) -> base::Result<std::vector<CondensedLibraryGame>> {
    // Columns are read by name, so their order in the table does not matter. The unsanitised paths
    // have no column in the upsert and stay empty in the records returned.
    SQLite::Statement q(c, "SELECT * FROM library_scan");
    std::vector<CondensedLibraryGame> out;
    while (q.executeStep()) {
      CondensedLibraryGame g;
      g.ID = q.getColumn("id").getString();
      g.Name = q.getColumn("name").getString();
      g.Directory = q.getColumn("directory").getString();
      g.ExecutablePath = q.getColumn("exe_path").getString();
      g.UniqueIdentifier = q.getColumn("unique_identifier").getString();
      g.ImagePath = q.getColumn("image_path").getString();
      g.FeaturedGameId = q.getColumn("featured_game_id").getInt64();
      g.ScannerId = q.getColumn("scanner_id").getInt64();
      g.Uninstalled = q.getColumn("uninstalled").getInt64() == 1;
      // One row with an undecodable list fails the whole read; no partial library is returned.
      if (auto st = DecodeList(q.getColumn("launcher_executables").getString(), g.LauncherExecutables); !st) {
        return base::Fail(st.error());
      }
      if (auto st = DecodeList(q.getColumn("tags").getString(), g.Tags); !st) return base::Fail(st.error());
      out.push_back(std::move(g));
    }
    return out;
  });
}

base::Status dbStorage::removeUninstalledOrManualGame(const std::string& uniqueIdentifier) {
  auto deleted = db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c, kRemove);
    dbconfig::Bind(q, dbconfig::Params(uniqueIdentifier, ::application_scanning::kManual));
    // exec gives the number of rows changed, which is how the check below tells a removal from no
    // match.
    return q.exec();
  });
  if (!deleted) return base::Fail(deleted.error());
  // Zero covers both an unknown identifier and a scanned game that is still installed.
  if (*deleted == 0) {
    return base::Fail(base::Sprintf("Unique identifier %s does not match an uninstalled or manually added game",
                                    uniqueIdentifier));
  }
  return {};
}

// An absent list and an empty one both store "[]", which clears the tags. An identifier without a
// row changes nothing and is still a success.
base::Status dbStorage::setTags(const std::string& uniqueIdentifier, const std::optional<std::vector<std::string>>& tags) {
  auto text = ListText(tags);
  if (!text) return base::Fail(text.error());
  return db_->Run([&](SQLite::Database& c) {
    SQLite::Statement q(c, "UPDATE library_scan SET tags = ? WHERE unique_identifier = ?");
    dbconfig::Bind(q, dbconfig::Params(*text, uniqueIdentifier));
    q.exec();
  });
}

}  // namespace tova::application_library
