// The library store on a hub database file.
#include <SQLiteCpp/Statement.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tova/application_library/store.h"
#include "tova/application_library/tests/fakes.h"

namespace tova_application_library_store_test {

using namespace tova_application_library_fakes;
using ::loadouts::CondensedLibraryGame;

// Name and image are free-form, and the two paths are derived from the name: Entry("1_730", "cs",
// 1) gets the directory /games/cs/ and the executable /games/cs/run. The paths are built from
// g.Name because the parameter has already been moved from. ID is not set here; tests that depend
// on a particular id assign it afterwards.
CondensedLibraryGame Entry(std::string uid, std::string name, int64_t scanner, std::string image = "") {
  CondensedLibraryGame g;
  g.UniqueIdentifier = std::move(uid);
  g.Name = std::move(name);
  g.Directory = "/games/" + g.Name + "/";
  g.ExecutablePath = "/games/" + g.Name + "/run";
  g.ImagePath = std::move(image);
  g.ScannerId = scanner;
  return g;
}

class TovaLibraryStore : public ::testing::Test {
 protected:
  // Reads through the store and indexes by unique identifier, so the map's size counts distinct
  // identifiers. A failed read is reported as a test failure but does not stop the test: value_or
  // then supplies an empty list. Tests index the result with [], which inserts a default entry for
  // an identifier that is absent, so check the size first where absence matters.
  std::map<std::string, CondensedLibraryGame> ByUid() {
    auto all = store.getScannedGames();
    EXPECT_TRUE(all) << all.error().Text();
    std::map<std::string, CondensedLibraryGame> out;
    std::vector<CondensedLibraryGame> games = all.value_or(std::vector<CondensedLibraryGame>{});
    for (auto& g : games) out[g.UniqueIdentifier] = g;
    return out;
  }
  // Reads the stored text straight from the table, past the store's own decoding, so a test can
  // see the exact "[]" in a list column. The column name is concatenated because SQL can bind
  // values but not names; callers pass fixed names. A missing row and a failed query come back as
  // different marker texts, so neither passes for a stored value.
  std::string Column(const std::string& column, const std::string& uid) {
    auto v = hub.db->Run([&](SQLite::Database& c) {
      SQLite::Statement q(c, "SELECT " + column + " FROM library_scan WHERE unique_identifier = ?");
      q.bind(1, uid);
      return q.executeStep() ? q.getColumn(0).getString() : std::string("<no row>");
    });
    return v.value_or("<error>");
  }
  // Must stay above store: members are initialised in declaration order, and store is built from
  // hub.db.
  HubFolder hub{"store"};
  al::dbStorage store{hub.db};
};

TEST_F(TovaLibraryStore, ScansKeepIdsTagsFirstSeenAndImagesAcrossDisappearance) {
  EXPECT_TRUE(store.getScannedGames().value().empty());
  ASSERT_TRUE(store.addScannedGames({Entry("1_730", "cs", 1, "/icons/cs.png"), Entry("4_wow", "wow", 4)}));
  ASSERT_TRUE(store.addManualGame(Entry("-1_Foo", "Foo", -1)));
  ASSERT_TRUE(store.setTags("1_730", std::vector<std::string>{"fps", "team"}));
  auto first = ByUid();
  ASSERT_EQ(first.size(), 3u);
  const std::string id = first["1_730"].ID;
  // 36 is the length of a UUID in text form: 32 hexadecimal digits and 4 hyphens, the shape of the
  // ids written out in the other tests.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(first["1_730"].LauncherExecutables, std::vector<std::string>{});  // "[]", not absent
  EXPECT_EQ(Column("launcher_executables", "1_730"), "[]");
  EXPECT_EQ(Column("tags", "4_wow"), "[]");
  const std::string firstSeen = Column("first_seen_at", "1_730");
  ASSERT_NE(firstSeen, "");

  // An empty scan marks every scanned entry uninstalled; the one added by hand stays.
  ASSERT_TRUE(store.addScannedGames({}));
  auto gone = ByUid();
  EXPECT_TRUE(gone["1_730"].Uninstalled);
  EXPECT_TRUE(gone["4_wow"].Uninstalled);
  EXPECT_FALSE(gone["-1_Foo"].Uninstalled);
  // Disappearing only marks the row and does not delete it, which is why the tags are still there
  // to be found.
  EXPECT_EQ(gone["1_730"].Tags, (std::vector<std::string>{"fps", "team"}));

  // Found again, with no image of its own this time: same id, tags, first sighting and image.
  CondensedLibraryGame again = Entry("1_730", "Counter Strike", 1);
  again.LauncherExecutables = {"launcher"};
  ASSERT_TRUE(store.addScannedGames({again}));
  auto back = ByUid();
  EXPECT_EQ(back["1_730"].ID, id);
  EXPECT_FALSE(back["1_730"].Uninstalled);
  EXPECT_EQ(back["1_730"].Name, "Counter Strike");
  EXPECT_EQ(back["1_730"].ImagePath, "/icons/cs.png");
  EXPECT_EQ(back["1_730"].LauncherExecutables, std::vector<std::string>{"launcher"});
  EXPECT_EQ(back["1_730"].Tags, (std::vector<std::string>{"fps", "team"}));
  EXPECT_EQ(Column("first_seen_at", "1_730"), firstSeen);
  // The last scan listed only 1_730, so 4_wow keeps the mark from the empty scan: being missing
  // twice neither clears it nor drops the row.
  EXPECT_TRUE(back["4_wow"].Uninstalled);
  // A new image replaces the stored one.
  ASSERT_TRUE(store.addScannedGames({Entry("1_730", "cs", 1, "/icons/new.png")}));
  EXPECT_EQ(ByUid()["1_730"].ImagePath, "/icons/new.png");
}

TEST_F(TovaLibraryStore, ManualAddsUpdateInPlaceAndRemovalOnlyTakesUninstalledOrManualEntries) {
  CondensedLibraryGame foo = Entry("-1_Foo", "Foo", -1);
  foo.ID = "11111111-1111-4111-8111-111111111111";
  ASSERT_TRUE(store.addManualGame(foo));
  CondensedLibraryGame moved = Entry("-1_Foo", "Foo32", -1);
  moved.ID = "22222222-2222-4222-8222-222222222222";
  moved.ExecutablePath = "/games/foo/bin32/foo32";
  ASSERT_TRUE(store.addManualGame(moved));
  auto all = ByUid();
  ASSERT_EQ(all.size(), 1u);
  // The identifier -1_Foo decides which row is meant. The id of the first add survives although
  // the second call brought its own, while the executable path is taken from the second.
  EXPECT_EQ(all["-1_Foo"].ID, foo.ID);
  EXPECT_EQ(all["-1_Foo"].ExecutablePath, "/games/foo/bin32/foo32");
  EXPECT_EQ(all["-1_Foo"].ScannerId, -1);

  ASSERT_TRUE(store.addScannedGames({Entry("1_400", "portal", 1)}));
  // 1_400 was found by the latest scan and has scanner 1, so it is neither uninstalled nor manual
  // and must be refused. The count of 2 below shows that it and the manual entry are both still
  // there.
  auto refused = store.removeUninstalledOrManualGame("1_400");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "Unique identifier 1_400 does not match an uninstalled or manually added game");
  EXPECT_EQ(ByUid().size(), 2u);
  ASSERT_TRUE(store.addScannedGames({}));  // now uninstalled
  EXPECT_TRUE(store.removeUninstalledOrManualGame("1_400"));
  EXPECT_TRUE(store.removeUninstalledOrManualGame("-1_Foo"));
  // The row went with the call before, so a repeated removal is an error and not a silent success.
  EXPECT_FALSE(store.removeUninstalledOrManualGame("-1_Foo"));
  EXPECT_FALSE(store.removeUninstalledOrManualGame("' OR 1=1 --"));
  EXPECT_TRUE(ByUid().empty());

  // Tags: an absent list is "[]", an unknown identifier changes nothing.
  ASSERT_TRUE(store.addScannedGames({Entry("1_1", "one", 1)}));
  ASSERT_TRUE(store.setTags("1_1", std::vector<std::string>{"a"}));
  ASSERT_TRUE(store.setTags("1_1", std::nullopt));
  EXPECT_EQ(Column("tags", "1_1"), "[]");
  // Unlike a removal, setting tags on an unknown identifier reports success.
  EXPECT_TRUE(store.setTags("no such game", std::vector<std::string>{"x"}));
}

TEST_F(TovaLibraryStore, AFailedScanLeavesTheTableAsItWasAndBadListsFailTheRead) {
  CondensedLibraryGame a = Entry("1_a", "a", 1);
  a.ID = "33333333-3333-4333-8333-333333333333";
  ASSERT_TRUE(store.addScannedGames({a}));
  // The second entry takes the first's id under another identifier: the insert fails midway.
  CondensedLibraryGame b = Entry("1_b", "b", 1);
  b.ID = "44444444-4444-4444-8444-444444444444";
  CondensedLibraryGame clash = Entry("1_c", "c", 1);
  clash.ID = b.ID;
  // The scan has to apply as a whole. Done piecemeal, it would leave 1_b in the table and 1_a,
  // which this list lacks, marked as uninstalled.
  ASSERT_FALSE(store.addScannedGames({b, clash}));
  auto all = ByUid();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_FALSE(all["1_a"].Uninstalled);  // the mark was rolled back too

  ASSERT_TRUE(hub.db->Exec("UPDATE library_scan SET tags = 'not json'"));
  EXPECT_FALSE(store.getScannedGames());
  // "{}" parses as JSON but is an object, not a list, so valid syntax alone is not enough for the
  // read to succeed.
  ASSERT_TRUE(hub.db->Exec("UPDATE library_scan SET tags = '{}'"));
  EXPECT_FALSE(store.getScannedGames());
}

}  // namespace tova_application_library_store_test
