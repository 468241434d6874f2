// Merging the service's answer into the real core database through the real configuration and
// macro models, device records and device handler, over a fixture device file that keeps its
// profiles onboard, hands out profile GUIDs and records every profile written to it.
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "core/cloud/models/account/account.h"
#include "core/db/cloud.h"
#include "core/db/user_devices.h"
#include "core/db/db.h"
#include "core/db/tests/store_fixture.h"
#include "core/device/handler.h"
#include "core/device/support/catalogue.h"
#include "core/device/support/functions.h"
#include "core/device/support/service.h"
#include "core/frontend/outgoing/outgoing_model.h"
#include "core/frontend/outgoing/tests/recording_push.h"
#include "core/models/configuration/configuration.h"
#include "core/models/device/device.h"
#include "core/models/macro/macro.h"
#include "parenth/parenth.h"

namespace core::cloud::models::account {
namespace merge_test {

namespace support = core::device::support;
using nlohmann::json;

constexpr std::int64_t kUser = 3;
constexpr std::uint32_t kOnboardPid = 0x4B560051;
constexpr std::int64_t kOnboardDevice = 5;
constexpr std::int64_t kPlainDevice = 6;

std::shared_ptr<support::DeviceSupportService> Support() {
  static auto service = [] {
    parenth::InitLisp();
    support::InitDevicePackage();
    auto r = parenth::ProcessFileInEnvironment(std::string(std::getenv("KV_TEST_DATA")) + "/onboard.device",
                                               parenth::GlobalEnvironment());
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
    auto s = std::make_shared<support::DeviceSupportService>(support::ServiceFields{});
    support::SetService(s);
    auto decl = s->GetDeviceWithPIDAllowLazyLoad(kOnboardPid);
    EXPECT_TRUE(decl && *decl) << (decl ? "absent" : decl.error().Text());
    return s;
  }();
  return service;
}

struct Records final : core::models::configuration::deviceModel {
  explicit Records(std::shared_ptr<core::models::device::DeviceModel> model) : model(std::move(model)) {}
  base::Result<domains::Device> Find(std::int64_t deviceId) override { return model->Find(deviceId); }
  std::shared_ptr<core::models::device::DeviceModel> model;
};

// One column of the first row, as text.
std::string Cell(const std::string& sql) {
  std::string out;
  auto st = db::QueryRow(sql, {}, {&out});
  if (!st) return "<" + st.error().Text() + ">";
  return out;
}
std::int64_t Number(const std::string& sql) {
  std::int64_t out = -1;
  auto st = db::QueryRow(sql, {}, {&out});
  EXPECT_TRUE(st) << sql;
  return out;
}
json Trace() {
  auto r = Support()->EvalDeviceFunctionToJson(kOnboardPid, "recorded");
  EXPECT_TRUE(r) << r.error().Text();
  return r && *r ? **r : json::array();
}
db::CloudSyncInfo State() {
  auto info = db::GetSyncInfo(kUser);
  return info ? info->info : db::CloudSyncInfo{};
}

struct MergeCase {
  std::string name;
  std::vector<std::string> rows;       // fixture rows beyond the common ones
  std::string answer;                  // the service's account document
  std::vector<std::string> configIds;  // a configuration sync of these; else the full sync
  std::function<void()> check;
};

void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class CloudAccountMerge : public core::db::testing::StoreTest, public ::testing::WithParamInterface<MergeCase> {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    auto service = Support();
    ASSERT_TRUE(service->EvalDeviceFunctionToJson(kOnboardPid, "reset"));
    core::models::device::Services deviceServices;
    deviceServices.deviceSupport = service;
    auto records = std::make_shared<Records>(std::make_shared<core::models::device::DeviceModel>(deviceServices));
    auto handler = std::make_shared<core::device::DeviceHandler>();
    model_->SetDeviceSupport(service);
    model_->SetDeviceModel(records);
    model_->SetDeviceHandler(handler);
    core::models::configuration::SetInstance(model_);

    Services s;
    s.pushes = std::make_shared<core::frontend::outgoing::OutgoingModel>(pushServer_);
    s.now = [] { return base::Time::Date(2026, 3, 7, 14, 5, 0, 0, base::Location::Local()); };
    s.configurations = model_;
    s.macros = std::make_shared<core::models::macro::MacroModel>(handler);
    s.devices = records;
    s.deviceSupport = service;
    s.handler = handler;
    sync_ = std::make_unique<AccountSynchronizerStruct>(std::move(s));

    Exec("insert into devices(id, product_id, connected_product_id, name) values (5, ?, ?, 'onboard_mouse'), "
         "(6, 4369, 0, 'plain_keyboard')",
         db::Params(std::int64_t{kOnboardPid}, std::int64_t{kOnboardPid}));
    ASSERT_TRUE(db::InsertUserDevice(kUser, kOnboardDevice, 0, 0, ""));
    Exec("insert into macros(id, user_id, name, events, recording_options) values ('m-1', 3, 'Jump', '[1]', '{}')");
    // Deployed last already, so that the default deployment at the end leaves the device alone.
    Exec("insert into configurations(id, device_id, name, user_id, settings, undeployedsettings, last_deployed) "
         "values ('c-on', 5, 'Mine', 3, '{\"dpi\":400,\"guid\":\"g-stored\"}', '{}', 1)");
    ASSERT_TRUE(support::SetOnboardProfileConfig(kOnboardPid, 0, "c-on"));
  }
  void TearDown() override {
    sync_.reset();
    model_->Shutdown();
    core::models::configuration::SetInstance(nullptr);
    StoreTest::TearDown();
  }

  std::shared_ptr<core::models::configuration::ConfigurationModel> model_ =
      std::make_shared<core::models::configuration::ConfigurationModel>();
  std::shared_ptr<core::frontend::outgoing::testing::RecordingPushServer> pushServer_ =
      std::make_shared<core::frontend::outgoing::testing::RecordingPushServer>();
  std::unique_ptr<AccountSynchronizerStruct> sync_;
};

TEST_P(CloudAccountMerge, AppliesTheAnswer) {
  const MergeCase& c = GetParam();
  for (const auto& row : c.rows) Exec(row);
  Account answer;
  ASSERT_TRUE(base::JsonUnmarshal(c.answer, answer)) << c.answer;
  User user;
  user.Id = kUser;
  user.LoggedIn = true;
  if (c.configIds.empty()) {
    (void)sync_->syncFullAccount(answer, kUser);
  } else {
    (void)sync_->syncConfig(c.configIds, user, answer);
  }
  c.check();
}

const std::string kStoredSettings = R"({"dpi":400,"guid":"g-stored"})";

// The onboard configuration as the service sends it back: same settings, the service's GUID.
const std::string kOnboardDevice5 =
    R"({"id":5,"configurations":[{"id":"c-on","name":"Mine","settings":"{\"dpi\":400,\"guid\":\"g-cloud\"}",)"
    R"("undeployedSettings":"{}","cloud_last_updated_at":"cts"}]})";

const MergeCase kCases[] = {
    {"UnknownMacroIsCreatedUnderTheCloudId",
     {},
     R"({"macros":[{"id":"m-cloud","name":"Run","events":"[7]","recordingOptions":"{\"delay\":1}",)"
     R"("cloud_last_updated_at":"mts-9","is_deleted":0}]})",
     {},
     [] {
       EXPECT_EQ(Cell("select user_id || ' ' || name || ' ' || events || ' ' || recording_options || ' ' || "
                      "cloud_last_updated_at from macros where id = 'm-cloud'"),
                 R"(3 Run [7] {"delay":1} mts-9)");
       EXPECT_EQ(Number("select count(*) from macros"), 2) << "the created row took the cloud id";
       EXPECT_EQ(State().LastSyncErrorMsg, "");
       EXPECT_EQ(State().FullSync, 1);
     }},
    {"AMacroDifferingInEventsRewritesTheOnboardProfileWithTheStoredGuid",
     {},
     R"({"macros":[{"id":"m-1","name":"Jump","events":"[2]","recordingOptions":"{}"}],"devices":[)" + kOnboardDevice5 +
         "]}",
     {},
     [] {
       EXPECT_EQ(Cell("select events from macros where id = 'm-1'"), "[2]");
       EXPECT_EQ(Cell("select settings from configurations where id = 'c-on'"), kStoredSettings);
       EXPECT_EQ(Cell("select cloud_last_updated_at from configurations where id = 'c-on'"), "cts");
       EXPECT_EQ(Trace(), json::parse(R"([["write",0,"c-on",{"dpi":400,"guid":"g-stored"}]])"));
     }},
    {"EqualMacrosLeaveUnchangedOnboardSettingsUnwritten",
     {},
     R"({"macros":[{"id":"m-1","name":"Jump","events":"[1]","recordingOptions":"{}"}],"devices":[)" + kOnboardDevice5 +
         "]}",
     {},
     [] {
       EXPECT_EQ(Cell("select settings from configurations where id = 'c-on'"), kStoredSettings);
       EXPECT_EQ(Cell("select cloud_last_updated_at from configurations where id = 'c-on'"), "cts");
       EXPECT_EQ(Trace(), json::array());
     }},
    {"AnUnknownDeviceIsSkippedWithItsConfigurations",
     {},
     R"({"devices":[{"id":9,"configurations":[{"id":"c-9","name":"X","settings":"{}"}]}]})",
     {},
     [] {
       EXPECT_EQ(Number("select count(*) from configurations where id = 'c-9'"), 0);
       EXPECT_EQ(Number("select count(*) from users_devices where device_id = 9"), 0);
       EXPECT_EQ(State().LastSyncErrorMsg, "");
       EXPECT_EQ(State().FullSync, 1);
     }},
    {"AnUnknownConfigurationIsCreatedInactiveAndNotDeployed",
     {},
     R"({"devices":[{"id":6,"hidden":1,"optimized_for":4,"cloud_last_updated_at":"lts","configurations":[)"
     R"({"id":"c-new","name":"Fresh","settings":"{\"dpi\":800}","undeployedSettings":"{\"u\":2}",)"
     R"("bindings":[{"Id":77,"trigger":"{\"hidCode\":4}","type":"os_macro","os_macro_type":"copy"}],)"
     R"("cloud_last_updated_at":"nts"}]}]})",
     {},
     [] {
       EXPECT_EQ(Cell("select device_id || ' ' || user_id || ' ' || name || ' ' || mutable || ' ' || active || ' ' || "
                      "last_deployed || ' ' || settings || ' ' || undeployedsettings || ' ' || cloud_last_updated_at "
                      "|| ' ' || is_deleted from configurations where id = 'c-new'"),
                 R"(6 3 Fresh 1 0 0 {"dpi":800} {"u":2} nts 0)");
       EXPECT_EQ(Cell("select os_macro_type from bindings where config_id = 'c-new'"), "copy");
       EXPECT_EQ(Cell("select hidden || ' ' || optimized_for || ' ' || cloud_last_updated_at from users_devices "
                      "where user_id = 3 and device_id = 6"),
                 "1 4 lts")
           << "a device new to the user is linked with the cloud's values";
     }},
    {"AnActiveConfigurationIsDeployed",
     {"insert into users_devices(user_id, device_id) values (3, 6)",
      "insert into configurations(id, device_id, name, user_id, settings, active, last_deployed) "
      "values ('c-act', 6, 'Work', 3, '{}', 1, 0)"},
     R"({"devices":[{"id":6,"configurations":[{"id":"c-act","name":"Work 2","settings":"{\"dpi\":1}"}]}]})",
     {},
     [] {
       EXPECT_EQ(Cell("select name || ' ' || settings || ' ' || last_deployed from configurations where id = 'c-act'"),
                 R"(Work 2 {"dpi":1} 1)");
     }},
    {"AFailureHalfWayIsRecordedAndTheDefaultsAreStillDeployed",
     {"insert into users_devices(user_id, device_id) values (3, 6)",
      "insert into configurations(id, device_id, name, user_id, settings) values ('c-def', 6, 'Default', 3, '{}')"},
     R"({"devices":[{"id":5,"configurations":[{"id":"c-bad","name":"Bad","settings":"not json"},)"
     R"({"id":"c-after","name":"After","settings":"{}"}]}]})",
     {},
     [] {
       EXPECT_EQ(State().LastSyncErrorMsg, "Could not sync account");
       EXPECT_EQ(State().FullSync, 1);
       EXPECT_EQ(Number("select count(*) from configurations where id in ('c-bad', 'c-after')"), 0);
       EXPECT_EQ(Number("select last_deployed from configurations where id = 'c-def'"), 1);
     }},
    {"ANewConfigurationOfAnOnboardDeviceGetsAFreshGuid",
     {},
     R"({"devices":[{"id":5,"configurations":[{"id":"c-gen","name":"Gen","settings":"{\"guid\":\"g-cloud\",\"dpi\":9}"}]}]})",
     {},
     [] {
       EXPECT_EQ(Cell("select settings || ' ' || active from configurations where id = 'c-gen'"),
                 R"({"dpi":9,"guid":"fresh-1"} 0)");
     }},
    {"AConfigurationSyncOfAnAbsentIdRecordsSuccess",
     {},
     R"({"metadata":{"updated_at":"srv-9"},"devices":[{"id":5,"configurations":[{"id":"c-on","cloud_last_updated_at":"x"}]}]})",
     {"c-missing"},
     [] {
       auto state = State();
       EXPECT_EQ(state.LastSyncAt, "03/07/2026 14:05");
       EXPECT_EQ(state.LastSyncErrorMsg, "");
       EXPECT_EQ(state.FullSync, 0);
       EXPECT_EQ(state.CloudLastUpdatedAt, "srv-9");
       EXPECT_EQ(Cell("select cloud_last_updated_at from configurations where id = 'c-on'"), "");
     }},
    {"AnIdOfAnotherDevicesOrUsersConfigurationIsRefused",
     {"insert into configurations(id, device_id, name, user_id, settings) values ('c-their', 6, 'Theirs', 4, '{}')"},
     R"({"devices":[{"id":6,"configurations":[{"id":"c-on","name":"Hijack","settings":"{\"x\":1}"},)"
     R"({"id":"c-their","name":"Hijack","settings":"{\"x\":1}"},{"id":"c-next","name":"Next","settings":"{}"}]}]})",
     {},
     [] {
       EXPECT_EQ(Cell("select device_id || ' ' || name || ' ' || settings from configurations where id = 'c-on'"),
                 "5 Mine " + kStoredSettings);
       EXPECT_EQ(Cell("select user_id || ' ' || name || ' ' || settings from configurations where id = 'c-their'"),
                 "4 Theirs {}");
       EXPECT_EQ(Cell("select device_id || ' ' || user_id from configurations where id = 'c-next'"), "6 3")
           << "the merge goes on with the next configuration";
       EXPECT_EQ(State().LastSyncErrorMsg, "");
       EXPECT_EQ(Trace(), json::array());
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, CloudAccountMerge, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MergeCase>& info) { return info.param.name; });

// The GUID steps' failures name the step and carry the device function's or decoder's text.
TEST(CloudAccountGuids, FailuresNameTheirStep) {
  auto service = Support();
  ASSERT_TRUE(service->EvalDeviceFunctionToJson(kOnboardPid, "reset"));
  core::device::DeviceHandler handler;
  auto fresh = newGUID(handler, R"({"guid":"old"})", kOnboardPid);
  ASSERT_TRUE(fresh) << fresh.error().Text();
  EXPECT_EQ(*fresh, R"({"guid":"fresh-1"})");
  auto copied = copyGUID(handler, R"({"guid":"mine"})", R"({"guid":"theirs","dpi":3})", kOnboardPid);
  ASSERT_TRUE(copied) << copied.error().Text();
  EXPECT_EQ(*copied, R"({"dpi":3,"guid":"mine"})");

  struct Case {
    std::function<base::Result<std::string>()> run;
    std::string prefix;
  };
  const Case cases[] = {
      {[&] { return newGUID(handler, "{", kOnboardPid); }, "Error unmarshalling in config: "},
      {[&] { return newGUID(handler, "{}", 0x11110001); }, "Error getting config guid from in: "},
      {[&] { return copyGUID(handler, "x", "{}", kOnboardPid); }, "Error unmarshalling source config: "},
      {[&] { return copyGUID(handler, "{}", "x", kOnboardPid); }, "Error unmarshalling dest config: "},
      {[&] { return copyGUID(handler, "{}", "{}", 0x11110001); }, "Error getting config guid from source: "},
  };
  for (const auto& c : cases) {
    auto r = c.run();
    ASSERT_FALSE(r) << c.prefix;
    EXPECT_EQ(r.error().Text().rfind(c.prefix, 0), 0u) << r.error().Text();
    EXPECT_GT(r.error().Text().size(), c.prefix.size()) << "the underlying error's text follows";
  }
}

}  // namespace merge_test
}  // namespace core::cloud::models::account
