// The profiles updater through the real profiles client to a loopback stand-in for the hub, with
// the device records and presets given by the test.
#include "core/loadouts/loadouts_updater/loadouts_updater.h"

#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include "core/models/user/fake.h"
#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "core/utils/core_module_ipc/tova_loadouts.h"
#include "lib/base/log.h"
#include "lib/web/testing/testing.h"

namespace core::loadout_detection::loadouts_updater {
namespace loadouts_updater_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Json = nlohmann::json;

// Plays the device store with answers set by the test. Both ids passed to `UserDevice` are
// ignored, so the same record comes back whichever device is asked for.
class Records final : public DeviceService {
 public:
  // Empty, as at the start of a test, makes the look-up fail with "no such device".
  std::optional<domains::Device> record;
  // Empty means the read fails with "store down", which differs from a set but empty list.
  std::optional<std::vector<::loadouts::LoadoutDeviceNoStatus>> all;
  base::Result<std::vector<domains::Device>> UserDevices(std::int64_t) override { return base::Fail("not used"); }
  base::Result<domains::Device> UserDevice(std::int64_t, std::int64_t) override {
    if (!record) return base::Fail("no such device");
    return *record;
  }
  base::Result<std::vector<::loadouts::LoadoutDeviceNoStatus>> AllDevicesAsLoadoutDeviceNoStatus() override {
    if (!all) return base::Fail("store down");
    return *all;
  }
};

class UpdaterTest : public ::testing::Test {
 protected:
  // The hub starts first because the API client needs its address and certificate. `records_` and
  // `presets_` are still empty here; tests fill them later through the shared pointer and the
  // captured `this`.
  void SetUp() override {
    auto hub = web::testing::TestServer::Start();
    ASSERT_TRUE(hub);
    hub_ = std::move(*hub);
    // Each request is answered with success until a test installs another handler, as the
    // disconnect test does to make the hub fail.
    hub_->SetHandler([](const web::testing::RecordedRequest&) { return web::testing::ScriptedResponse{.status = 200, .body = "{}"}; });
    auto api = std::make_shared<utils::core_module_ipc::tova_api::ApiInstance>("https://" + hub_->Address(),
                                                                               hub_->CertificatePem(), "core-token");
    updater_ = std::make_unique<service>(Dependencies{
        std::make_shared<utils::core_module_ipc::tovaLoadoutsService>(api), user_, records_,
        [this]() -> base::Result<std::vector<::loadouts::PresetInfoV1>> {
          // Read when the updater asks, not when it is built, so a test may set or reset
          // `presets_` between two calls.
          if (!presets_) return base::Fail("store down");
          return *presets_;
        }});
    base::DefaultLogger().AddFilter("updater test", base::LogLevel::kDebug, log_);
  }
  // The default logger belongs to the whole process, so a filter left in place would carry on into
  // the next test. The name must match the one given in `SetUp`.
  void TearDown() override { base::DefaultLogger().RemoveFilter("updater test"); }
  // "METHOD path body" of each request so far.
  std::vector<std::string> Requests() {
    std::vector<std::string> out;
    for (const auto& r : hub_->Requests()) out.push_back(r.method + " " + r.path + (r.body.empty() ? "" : " " + r.body));
    return out;
  }
  // The logger queues its lines, so they are flushed before reading; otherwise a check for a
  // missing line could pass merely because the line had not arrived yet.
  std::vector<std::string> Logged() {
    base::DefaultLogger().Flush();
    return log_->Messages();
  }
  // `lastDeployed` and `active` are flags held as integers, 0 or 1. The device id is the same 7
  // that `Device()` uses.
  static domains::ConfigurationMetaData Meta(const std::string& id, std::int64_t lastDeployed, std::int64_t active) {
    domains::ConfigurationMetaData m;
    m.Id = id;
    m.DeviceId = 7;
    m.LastDeployed = lastDeployed;
    m.Active = active;
    return m;
  }
  // Has no configurations of its own, so a configuration id that reaches the hub must have come
  // from `records_->record`.
  static domains::Device Device() {
    domains::Device d;
    d.Id = 7;
    d.Name = "kelvara_demo_keyboard";
    return d;
  }

  std::unique_ptr<web::testing::TestServer> hub_;
  std::shared_ptr<models::user::FakeUserService> user_ = std::make_shared<models::user::FakeUserService>();
  std::shared_ptr<Records> records_ = std::make_shared<Records>();
  std::optional<std::vector<::loadouts::PresetInfoV1>> presets_;
  std::shared_ptr<base::RecordingLogWriter> log_ = std::make_shared<base::RecordingLogWriter>();
  std::unique_ptr<service> updater_;
};

// Checks the order of choice: last deployed, then active, then the first of the list. Ties differ
// by step: of two last deployed, b and c, the earlier b wins, while of two active, a and c, the
// later c wins. A last deployed entry with an empty id is passed over, so a is sent with the
// warning for the active choice.
TEST_F(UpdaterTest, AConnectedDeviceReportsItsCurrentConfigurationAsItsEntry) {
  const std::string first = "no last deployed or active config found for device 7, using first config instead";
  const std::string active = "no last deployed config found for device 7, using active config instead";
  struct Case {
    const char* name;
    std::vector<domains::ConfigurationMetaData> configs;
    const char* want;  // the configuration id sent; null: nothing sent
    std::string warning;
  } cases[] = {
      {"the first last deployed", {Meta("a", 0, 1), Meta("b", 1, 0), Meta("c", 1, 0)}, "b", ""},
      {"the last active", {Meta("a", 0, 1), Meta("b", 0, 0), Meta("c", 0, 1)}, "c", active},
      {"a last deployed without id", {Meta("a", 0, 1), Meta("", 1, 0)}, "a", active},
      {"the first", {Meta("a", 0, 0), Meta("b", 0, 0)}, "a", first},
      {"no configurations", {}, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests and log lines pile up over the cases, so both counts are taken first and only what
    // lies beyond them belongs to this case.
    const size_t before = hub_->Requests().size();
    const size_t logged = Logged().size();
    domains::Device d = Device();
    d.ConfigurationMetadata = c.configs;
    records_->record = d;
    // The argument is the bare device while the record holds the configurations, which shows that
    // the updater looks the device up again rather than using what the callback gave it.
    updater_->HandleDeviceConnected(Device());
    auto sent = Requests();
    if (c.want == nullptr) {
      EXPECT_EQ(sent.size(), before);
      continue;
    }
    // Fatal on purpose: with no new request, `sent.back()` would be that of an earlier case, or
    // would not exist at all.
    ASSERT_EQ(sent.size(), before + 1);
    // The entry is keyed by type and device, with device id 7 sent as the text "7". The whole body
    // is compared, so the order of its keys counts too.
    EXPECT_EQ(sent.back(), std::string(R"(POST /v1/loadouts/defaultConfig/add {"config_type":"drevon","config_metadata":"7","config_id":")") +
                               c.want + R"("})");
    auto lines = Logged();
    std::vector<std::string> added(lines.begin() + static_cast<std::ptrdiff_t>(logged), lines.end());
    // Both warnings are counted together, so one too many fails as well; the check below then
    // tells whether the one found is the right one.
    EXPECT_EQ(std::count(added.begin(), added.end(), first) + std::count(added.begin(), added.end(), active),
              c.warning.empty() ? 0 : 1);
    if (!c.warning.empty()) {
      EXPECT_NE(std::find(added.begin(), added.end(), c.warning), added.end());
    }
  }
}

TEST_F(UpdaterTest, HiddenDevicesAndFailedLookUpsSendNothing) {
  domains::Device d = Device();
  // A record that could well be sent, so the silence for the two hidden devices comes from their
  // flags and not from a failed look-up.
  d.ConfigurationMetadata = {Meta("a", 1, 1)};
  records_->record = d;
  domains::Device hidden = Device();
  hidden.Hidden = true;
  updater_->HandleDeviceConnected(hidden);
  domains::Device noCard = Device();
  noCard.HideDeviceCard = true;
  updater_->HandleDeviceConnected(noCard);
  user_->fail = true;
  updater_->HandleDeviceConnected(Device());
  user_->fail = false;
  records_->record.reset();
  // Found connected at start before the connector linked it: its connect callback comes later.
  updater_->HandleDeviceConnected(Device(), /*linkPending=*/true);
  // Taken before the next call, which logs this very message for the same missing record; the two
  // calls differ only in `linkPending`.
  auto lines = Logged();
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "error finding connected device"), lines.end());
  updater_->HandleDeviceConnected(Device());
  // Covers all five connect calls above.
  EXPECT_THAT(Requests(), IsEmpty());
  lines = Logged();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "error fetching current user"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "error finding connected device"), lines.end());
}

TEST_F(UpdaterTest, DisconnectRemovesOneEntryAndShutdownAllOfTheCores) {
  updater_->HandleDeviceDisconnected(Device());
  updater_->Shutdown();
  // Removing one entry names the device in the path, and removing all stops at the type. The
  // trailing "null" is the request body.
  EXPECT_THAT(Requests(), ElementsAre("DELETE /v1/loadouts/defaultConfig/drevon/7 null", "DELETE /v1/loadouts/defaultConfig/drevon null"));
  // Installed after the paths have been checked; from here the hub refuses, and both calls are
  // expected to log the failure and return.
  hub_->SetHandler([](const web::testing::RecordedRequest&) { return web::testing::ScriptedResponse{.status = 500, .body = "{}"}; });
  updater_->HandleDeviceDisconnected(Device());
  updater_->Shutdown();
  auto lines = Logged();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "error removing default config"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "error removing all drevon default configs"), lines.end());
}

// The names tell lower-cased order from plain byte order, which would put capitals first: Alpha,
// BRAVO, Zulu, alpha2, beta. Lower-cased, "bravo" falls between "beta" and "zulu".
TEST_F(UpdaterTest, PresetsGoSortedByLowerCasedName) {
  auto preset = [](const char* id, const char* name) {
    ::loadouts::PresetInfoV1 p;
    p.ID = id;
    p.Name = name;
    p.PresetType = "drevon";
    return p;
  };
  presets_ = {{preset("1", "beta"), preset("2", "Alpha"), preset("3", "alpha2"), preset("4", "Zulu"), preset("5", "BRAVO")}};
  updater_->UpdateConfigPresets();
  // The whole list travels in one request; fatal, because `front()` needs an element.
  ASSERT_EQ(hub_->Requests().size(), 1u);
  auto r = hub_->Requests().front();
  EXPECT_EQ(r.method + " " + r.path, "PUT /v1/loadouts/presets");
  std::vector<std::string> names;
  Json body = Json::parse(r.body);
  EXPECT_EQ(body["presetList"]["version"], 1);
  for (const auto& p : body["presetList"]["presets"]) names.push_back(p["name"]);
  EXPECT_THAT(names, ElementsAre("Alpha", "alpha2", "beta", "BRAVO", "Zulu"));

  // A failed read still sends the (empty) list.
  presets_.reset();
  updater_->UpdateConfigPresets();
  ASSERT_EQ(hub_->Requests().size(), 2u);
  // The list must be an empty array, not null or a missing key.
  EXPECT_EQ(Json::parse(hub_->Requests().back().body)["presetList"]["presets"], Json::array());
  auto lines = Logged();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "error fetching all loadout presets"), lines.end());
}

TEST_F(UpdaterTest, TheDeviceListIsSentOnceUnlessItCannotBeRead) {
  updater_->UpdateAllDevices();
  // Unlike the presets, an unreadable device list sends nothing at all, so the hub is not handed
  // an empty list in its place.
  EXPECT_THAT(Requests(), IsEmpty());
  auto lines = Logged();
  // This message carries the cause, "store down", at its end, so it must match the text `Records`
  // fails with.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Error fetching loadout devices to send to Tova: store down"), lines.end());
  ::loadouts::LoadoutDeviceNoStatus keyboard;
  keyboard.Name = "kelvara_demo_keyboard";
  records_->all = std::vector<::loadouts::LoadoutDeviceNoStatus>{keyboard};
  updater_->UpdateAllDevices();
  ASSERT_EQ(hub_->Requests().size(), 1u);
  auto r = hub_->Requests().front();
  EXPECT_EQ(r.path, "/v1/loadouts/cacheDevices");
  EXPECT_EQ(Json::parse(r.body)["devices"][0]["name"], "kelvara_demo_keyboard");
}

}  // namespace loadouts_updater_test
}  // namespace core::loadout_detection::loadouts_updater
