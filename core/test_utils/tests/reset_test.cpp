#include "core/test_utils/reset.h"

#include <gtest/gtest.h>

#include "core/config/config.h"
#include "core/db/tests/store_fixture.h"
#include "lib/base/log.h"

namespace core::test_utils {
namespace reset_test {

const std::vector<std::string> kEmptied = {
    "immutable_configurations", "users_devices",   "central_auth_tokens",  "macros",
    "configurations",           "application_settings", "feature_splash_info", "global_device_settings"};
const std::vector<std::string> kKept = {"devices", "bindings", "kve_commands", "application_metadata"};

class ResetTest : public core::db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    config::SetForTesting(std::shared_ptr<config::ConfigI>(&config_, [](config::ConfigI*) {}));
    Exec("insert into immutable_configurations(id, name) values (7, 'Stock')");
    Exec("insert into users_devices(user_id, device_id) values (1, 900)");
    Exec("insert into central_auth_tokens(user_id, token) values (1, 'x')");
    Exec("insert into macros(id, name) values ('m1', 'Macro')");
    Exec("insert into configurations(id, device_id, name, user_id) values ('c1', 900, 'Mine', 1)");
    Exec("insert into application_settings(key, value) values ('enableHaptics', 'false')");
    Exec("insert into feature_splash_info(feature, shown) values ('eq', 1)");
    Exec("insert into global_device_settings(device_id, settings) values (900, '{}')");
    Exec("insert into devices(id, product_id, name) values (900, 1, 'kelvara_demo_pad')");
    Exec("insert into bindings(config_id, trigger_data) values ('other', '{}')");
    Exec("insert into kve_commands(id, command_type) values ('k1', 'launch_app')");
    for (const auto& t : kKept) kept_[t] = Count("select count(*) from " + t);
  }
  void TearDown() override {
    config::SetForTesting(nullptr);
    StoreTest::TearDown();
  }
  std::map<std::string, int64_t> kept_;
};

TEST_F(ResetTest, EmptiesTheUserTablesAndKeepsTheRest) {
  ASSERT_TRUE(ResetDatabase());
  for (const auto& t : kEmptied) EXPECT_EQ(Count("select count(*) from " + t), 0) << t;
  for (const auto& t : kKept) {
    EXPECT_EQ(Count("select count(*) from " + t), kept_[t]) << t;
    EXPECT_GT(kept_[t], 0) << t;
  }
  // The database is still the open one and usable.
  EXPECT_TRUE(ResetDatabase());
}

TEST_F(ResetTest, AMissingTableWarnsAndTheRestStillEmpties) {
  Exec("drop table feature_splash_info");
  auto logs = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("reset-test", base::LogLevel::kWarning, logs);
  auto st = ResetDatabase();
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("reset-test");
  ASSERT_TRUE(st);
  std::vector<std::string> warnings;
  for (const auto& r : logs->Records()) {
    if (r.level == base::LogLevel::kWarning) warnings.push_back(r.message);
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("delete from feature_splash_info"), std::string::npos) << warnings[0];
  for (const auto& t : kEmptied) {
    if (t == "feature_splash_info") continue;
    EXPECT_EQ(Count("select count(*) from " + t), 0) << t;
  }
}

}  // namespace reset_test
}  // namespace core::test_utils
