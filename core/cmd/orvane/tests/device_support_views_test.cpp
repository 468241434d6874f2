// The records device files read, over a real core database, through the built-ins as start-up
// installs the views.
#include "core/cmd/orvane/device_support_views.h"

#include <gtest/gtest.h>

#include "core/db/device_tables.h"
#include "core/db/tests/store_fixture.h"
#include "core/device/support/catalogue.h"
#include "core/models/user/user.h"
#include "parenth/parenth.h"
#include "parenth/testing.h"

namespace orvane {
namespace device_support_views_test {

using parenth::testing::EvalCase;

// A fixed user 5, the owner of both configurations inserted in SetUp.
class SignedIn final : public core::models::user::ServiceInterface {
 public:
  base::Result<core::models::user::User> GetCurrent() override {
    core::models::user::User u;
    u.Id = 5;
    return u;
  }
  base::Status RefreshCurrentUserToken() override { return {}; }
};

class DeviceSupportViews : public core::db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The static runs its initialiser once per process, so the built-ins are registered a single
    // time. The user service and the views are set again for each test because TearDown clears
    // them.
    static const bool registered = [] {
      parenth::InitLisp();
      core::device::support::InitDevicePackage();
      return true;
    }();
    (void)registered;
    core::models::user::SetService(std::make_shared<SignedIn>());
    InstallDeviceSupportViews();
    // Product 10 is device 1 and product 11 is device 2. Product 11 has no configuration and
    // product 12 no device at all, so their lookups fail at different steps.
    Exec("insert into devices (id, product_id, name, full_name) values (1, 10, 'kb', 'Keyboard'), (2, 11, 'base', 'Base')");
    // c2 is marked active like c1 but is deleted, so a query that ignored is_deleted could return
    // it.
    Exec("insert into configurations (id, user_id, device_id, name, settings, undeployedsettings, active, is_deleted, last_deployed) "
         "values ('c1', 5, 1, 'On', '{\"on\":1}', '{\"draft\":1}', 1, 0, 1), ('c2', 5, 1, 'Gone', '{\"gone\":1}', '{}', 1, 1, 0)");
    ASSERT_TRUE(core::db::UpdateGlobalDeviceSettingsForDevice(1, R"({"brightness":3})"));
  }
  void TearDown() override {
    namespace support = core::device::support;
    // The views are removed before the base class tears down its store, so none of them outlives
    // the database it reads.
    support::SetLayoutStore(nullptr);
    support::SetDeviceRecords(nullptr);
    support::SetConfigurationStore(nullptr);
    support::SetCurrentUser(nullptr);
    core::models::user::SetService(nullptr);
    StoreTest::TearDown();
  }
};

TEST_F(DeviceSupportViews, BuiltinsReadTheUsersConfigurationAndStoreLayouts) {
  parenth::testing::RunEvalCases({
      {"(get-active-config-settings 10)", "\"{\\\"on\\\":1}\""},
      {"(get-active-config-settings 11)", "defGetActiveConfigSettings: Error GetActiveConfigSettingsForDevice:", EvalCase::kErrorContains},
      {"(get-active-config-settings 12)", "defGetActiveConfigSettings: Error FindDeviceByProductId:", EvalCase::kErrorContains},
      {"(init-keyboard-layout-fallback 10 4 (lambda (id) (+ id 1)))", "5"},
      {"(init-keyboard-layout-fallback 10 6 (lambda (id) (+ id 1)))", "()"},
      {"(get-keyboard-layout-fallback 10)", "4"},
      {"(set-keyboard-layout-fallback 10 7)", "()"},
      {"(get-keyboard-layout-fallback 10.9)", "7"},
  });
  // The first init stores 4 and returns the lambda's 4 + 1 = 5. The second finds 4 already stored,
  // so it returns () and does not store 6. The set then replaces 4 with 7, kept under device 1,
  // not product 10.
  EXPECT_EQ(Count("select layout_id from layout_ids where device_id = 1"), 7);
}

TEST_F(DeviceSupportViews, DeviceRecordsByTheirTextIds) {
  auto records = DatabaseDeviceRecords();
  auto id = records->FindDeviceByProductId(10);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "1");
  EXPECT_EQ(*records->GetGlobalDeviceSettingsForDevice(*id), R"({"brightness":3})");
  EXPECT_FALSE(records->GetGlobalDeviceSettingsForDevice("1; drop table devices")) << "an id is a whole number";
  EXPECT_FALSE(records->FindDeviceByProductId(12));
  // c1 has last_deployed 1 and c2 has 0, so the draft returned must be the one of c1.
  auto last = DatabaseConfigurations()->LastDeployedConfigurationFor("1", "5");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->UndeployedSettings, R"({"draft":1})");
  // The numeric id 5 comes back as text, the form the configuration lookup above takes.
  EXPECT_EQ(*HubCurrentUserId()->GetCurrent(), "5");
}

}  // namespace device_support_views_test
}  // namespace orvane
