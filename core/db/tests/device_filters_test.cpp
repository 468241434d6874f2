/*
 * Exercises the device filter predicates against a real database in two settings: a freshly
 * created store, and a store file laid down with an older schema and then opened through Init.
 * Rows go in through plain SQL and come back through GetDeviceFilterPredicates, whose string ids
 * are what RemoveDeviceFilterPredicate deletes by.
 */
#include "core/db/device_filters.h"

#include <span>

#include "core/db/tests/store_fixture.h"

namespace core::db {
namespace device_filters_test {

using DeviceFilters = testing::StoreTest;

TEST_F(DeviceFilters, InsertedRowsReadBackWithTheirRowIdsAndRemoveByThem) {
  // The connection filter's own insert, which names no id.
  auto a = Insert("insert into device_filters (type, data) values (?, ?)", Params(1, R"({"vid":1,"pid":2})"));
  auto b = Insert("insert into device_filters (type, data) values (?, ?)", Params(1, R"({"vid":1,"pid":3})"));
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);

  auto all = GetDeviceFilterPredicates();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].Id, std::to_string(*a));
  EXPECT_EQ((*all)[0].Type, 1);
  EXPECT_EQ((*all)[0].Data, R"({"vid":1,"pid":2})");
  EXPECT_EQ((*all)[1].Id, std::to_string(*b));

  // The predicate handed back by the read serves directly as the removal key, so its Id has to
  // survive the trip from integer to text unchanged.
  ASSERT_TRUE(RemoveDeviceFilterPredicate((*all)[0]));
  ASSERT_TRUE(RemoveDeviceFilterPredicate({"999", 1, ""})) << "an absent predicate is no error";
  all = GetDeviceFilterPredicates();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].Id, std::to_string(*b));
  EXPECT_EQ(*base::JsonMarshal((*all)[0]), R"({"id":")" + std::to_string(*b) + R"(","type":1,"data":"{\"vid\":1,\"pid\":3}"})");
}

TEST(DeviceFilterUpgrade, PredicatesStoredBeforeTheIntegerIdsAreKept) {
  namespace fs = std::filesystem;
  ResetForTesting();
  fs::path dir = fs::temp_directory_path() / ("coredb-filters-upgrade-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "db");
  std::ofstream(dir / "db" / "dbconf.yml") << "production:\n  open: file:core.db\n";
  {
    auto old = dbconfig::DB::Open("file:" + (dir / "db" / "core.db").string());
    ASSERT_TRUE(old);
    // Applying just the first schema entry leaves the file in its oldest shape, where an id could
    // be text such as 'b'. Init later has to open this file and bring it forward.
    ASSERT_TRUE(dbconfig::ApplySchema(**old, std::span(CoreSchema()).first(1)));
    // The ids run against the insertion order on purpose: sorting by the old id would return
    // 'second' first, while the checks below expect 'first' and then 'second'.
    ASSERT_TRUE((*old)->Exec("insert into device_filters (id, type, data) values ('b', 1, 'first'), ('a', 1, 'second')"));
    (*old)->Close();
  }
  core::config::FakeConfig config;
  config.DataDir = dir.string();
  config.DBEnv = "production";
  ASSERT_TRUE(Init(config));
  auto all = GetDeviceFilterPredicates();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].Data, "first");
  EXPECT_EQ((*all)[1].Data, "second");
  // An insert that names no id must also work on the upgraded table.
  auto next = Insert("insert into device_filters (type, data) values (?, ?)", Params(1, "third"));
  ASSERT_TRUE(next) << next.error().Text();
  ResetForTesting();
  fs::remove_all(dir);
}

}  // namespace device_filters_test
}  // namespace core::db
