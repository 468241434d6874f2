// Presets and profile creation against a fake core: a TLS server of its own certificate,
// registered as "drevon", reached through the real sub-application messaging with the core API
// key as bearer, and recording what it gets. The presets cache, name retries, presets applied
// by setting and device family, and the copies of the core's configurations a new profile takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "lib/web/testing/testing.h"
#include "shared/certificate/certificate.h"
#include "shared/sub_apps_ipc/sub_apps_ipc.h"
#include "tova/loadouts/tests/service_fixture.h"

namespace loadouts_creation_test {

namespace tl = tova::loadouts;
using ::loadouts::LoadoutsConfig;
using ::loadouts::PresetInfoV1;
using ::loadouts::PresetListV1;
using Mode = loadouts_service_fixture::Mode;

// The fixture puts a scripted TLS server in the core's place before the service is made, so the
// service's requests really cross a socket. Each fixture test fills the store and the preset
// cache, calls the service and then compares three records: the rows in the store, the frames on
// the relay and the requests the server kept. Settings, the copy flag and failing_ are read at the
// time of a call, so a test sets them before the creation they are meant for. One plain test
// checks the path escaping alone, without a server.
constexpr const char* kCoreKey = "core-api-key";

class CoreEndpoint final : public sub_apps_ipc::ISubAppEndpoints {
 public:
  // Address and certificate are read on each look-up, so the fixture can fill them in after this
  // object exists, as long as it does so before the first request.
  base::Result<sub_apps_ipc::EncryptedEndpoint> GetSubAppEncryptedEndpoint(const std::string& name) override {
    if (name != "drevon") return base::Fail("no such sub app " + name);
    return sub_apps_ipc::EncryptedEndpoint{address, cert};
  }
  std::string address, cert;
};

class Messaging final : public tl::subAppIpcService {
 public:
  explicit Messaging(sub_apps_ipc::ISubAppEndpoints& endpoints) : ipc(endpoints, certificates, kCoreKey) {}
  base::Result<std::string> PostJSON(const std::string& app, const std::string& path, const nlohmann::json& body) override {
    return ipc.PostJSON(app, std::string_view(path), body);
  }
  // Declared before ipc because ipc's constructor is handed it: members are built in declaration
  // order and destroyed in reverse, so it is ready first and goes last.
  certificate::TLSCertificateUtils certificates;
  sub_apps_ipc::Service ipc;
};

class LoadoutsCreation : public loadouts_service_fixture::Fixture {
 protected:
  // The base fixture calls this after filling in its own fakes and before making the service, so
  // the messaging set here replaces NoSubApps. The server has to be running before its address and
  // certificate can be taken.
  void AdjustDependencies(tl::Dependencies& deps) override {
    auto core = web::testing::TestServer::Start();
    ASSERT_TRUE(core) << core.error().Text();
    core_ = std::move(*core);
    endpoint_.address = core_->Address();
    endpoint_.cert = core_->CertificatePem();
    // Creations answer "made-<preset>", copies "copy-<config>" unless the config is to fail.
    core_->SetHandler([this](const web::testing::RecordedRequest& r) -> web::testing::ScriptedResponse {
      const std::string path = r.path;
      const std::string create = "/loadouts/presets/", duplicate = "/v1/loadouts/configs/";
      if (path.starts_with(create) && path.ends_with("/create")) {
        // The 7 is the length of "/create". For "/loadouts/presets/pm/create", 27 characters long,
        // 27 - 18 - 7 leaves 2 characters from position 18: "pm", answered as "made-pm".
        const std::string id = path.substr(create.size(), path.size() - create.size() - 7);
        return {200, {}, R"({"configId":"made-)" + id + R"("})"};
      }
      if (path.starts_with(duplicate) && path.ends_with("/duplicate")) {
        // The 10 is the length of "/duplicate". The id is cut out as it stands in the recorded
        // path, with no unescaping, so a config "../x" arrives as "..%2Fx" and is answered as
        // "copy-..%2Fx".
        const std::string id = path.substr(duplicate.size(), path.size() - duplicate.size() - 10);
        // Looked up at each request, so a test may name the failing configs after the server has
        // started.
        if (failing_.contains(id)) return {500, {}, "no"};
        return {200, {}, R"({"configId":"copy-)" + id + R"("})"};
      }
      return {404, {}, "{}"};
    });
    messaging_ = std::make_shared<Messaging>(endpoint_);
    deps.subAppIpc = messaging_;
  }

  std::vector<std::string> CorePaths() {
    std::vector<std::string> out;
    for (const auto& r : core_->Requests()) out.push_back(r.method + " " + r.path);
    return out;
  }
  static PresetInfoV1 Preset(std::string id, std::string type, std::string metadata, std::vector<std::string> games) {
    // The parameters give type before metadata, while the struct takes metadata before type. Both
    // are strings, so the compiler would not notice them being mixed up.
    return {id, "name of " + id, std::move(metadata), std::move(type), std::move(games)};
  }
  // Keeps the cache's own order, which the test of replacement in place depends on.
  std::vector<std::string> CachedIds() {
    std::vector<std::string> out;
    for (const PresetInfoV1& p : svc_->GetCachedPresets().Presets) out.push_back(p.ID);
    return out;
  }

  CoreEndpoint endpoint_;
  std::unique_ptr<web::testing::TestServer> core_;
  std::shared_ptr<Messaging> messaging_;
  std::set<std::string> failing_;
};

// No mode is set, so the fake settings know neither switch: caching and announcing presets must
// work without them.
TEST_F(LoadoutsCreation, PresetsAreOneEntryPerMetadataTypeAndOrderedGameIds) {
  PresetListV1 first{1, {Preset("a", "drevon", "161", {"g1", "g2"}), Preset("b", "murmel", "out", {"g1"})}};
  svc_->CachePresets(first, "drevon", "loadouts/presets/:id/create", false);
  // Same metadata, type and game ids under another id: replaced in place. The game ids in
  // another order: a new entry.
  PresetListV1 second{7, {Preset("a2", "drevon", "161", {"g1", "g2"}), Preset("c", "drevon", "161", {"g2", "g1"})}};
  svc_->CachePresets(second, "drevon", "loadouts/presets/:id/create", false);
  // "a2" stands where "a" stood, not at the end, and "c" is appended because {"g2", "g1"} is not
  // the same key as {"g1", "g2"}.
  EXPECT_EQ(CachedIds(), (std::vector<std::string>{"a2", "b", "c"}));
  // An empty list changes nothing and is still announced, with the whole cache.
  svc_->CachePresets({}, "", "", false);
  EXPECT_EQ(CachedIds(), (std::vector<std::string>{"a2", "b", "c"}));
  auto sent = relay_->Sent();
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& s : sent) {
    EXPECT_EQ(s.group, "FrontendGroup");
    EXPECT_EQ(s.event, "EVENT_LOADOUTS_PRESETS_UPDATED");
  }
  EXPECT_EQ(sent[2].frame, sent[1].frame);
  // The second list came in as version 7, yet the frame says 1: the incoming number is not passed
  // on.
  EXPECT_NE(sent[2].frame.find(R"("data":{"version":1,"presets":[{"id":"a2")"), std::string::npos) << sent[2].frame;
}

TEST_F(LoadoutsCreation, NamesAreRetriedWithACountAndAGameWithAProfileGetsItBack) {
  SetMode(Mode::kOn);
  // "Raid" and "Raid (2)" are taken beforehand, so the first free name is "Raid (3)". These three
  // profiles and the new one make the count of 4 checked further down.
  Create("Desktop");
  Create("Raid");
  Create("Raid (2)");
  auto id = svc_->AddNewGameLoadout("1_5", "Raid");
  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_EQ(Read(*id).Name, "Raid (3)");
  EXPECT_EQ(Read(*id).Bindings, (std::vector<::loadouts::Binding>{{"game", "1_5"}}));
  EXPECT_EQ(Frames(), std::vector<std::string>{Modified(*id)});
  EXPECT_EQ(analytics_->tracked, std::vector<std::string>{"Pivra Profile Added"});

  const size_t sent = relay_->Sent().size();
  // The game decides, not the name: "Other" is dropped, nothing is announced and no row is left
  // behind.
  auto again = svc_->AddNewGameLoadout("1_5", "Other");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *id);
  EXPECT_EQ(relay_->Sent().size(), sent);
  EXPECT_EQ(*store_->getLoadoutsCount(), 4);
  // The preset cache is empty and the copy flag is off, so a creation has no reason to call the
  // core.
  EXPECT_TRUE(core_->Requests().empty());

  auto custom = svc_->AddNewCustomLoadout("Raid", "streaming");
  ASSERT_TRUE(custom);
  // Game and custom profiles share one set of names, so the "Raid (3)" made for the game pushes
  // this one on to 4.
  EXPECT_EQ(Read(*custom).Name, "Raid (4)");
  EXPECT_EQ(analytics_->tracked.back(), "Pivra Custom Profile Added");
  // The same custom binding again: the new profile goes, the first one's id comes back.
  auto same = svc_->AddNewCustomLoadout("Another", "streaming");
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, *custom);
  // Four from before and "streaming"; a leftover row of "Another" would make it 6.
  EXPECT_EQ(*store_->getLoadoutsCount(), 5);

  SetMode(Mode::kOff);
  EXPECT_EQ(svc_->AddNewGameLoadout("1_6", "x").error().Text(), "Profiles are currently disabled");
  EXPECT_EQ(svc_->AddNewCustomLoadout("x", "y").error().Text(), "Profiles are currently disabled");
}

TEST_F(LoadoutsCreation, PresetsApplyBySettingAndDeviceFamily) {
  SetMode(Mode::kOn);
  // One config for each way of choosing: keyboard, mouse, a device in no family, lighting and
  // audio. The new profile keeps this order, so results can be compared by position.
  const std::vector<LoadoutsConfig> defaults = {
      {"drevon", "161", "k0"}, {"drevon", "366", "m0"}, {"drevon", "999", "n0"}, {"glim", "", "g0"}, {"murmel", "out", "a0"}};
  Create("Desktop", defaults);
  const std::vector<std::string> games = {"g1", "g2", "g3"};
  // "other-game" matches device 999 just as "pn" does but lists only g9, so "made-other-game" must
  // not turn up in any case.
  svc_->CachePresets({1,
                      {Preset("pk", "drevon", "161", games), Preset("pm", "drevon", "366", games),
                       Preset("pn", "drevon", "999", games), Preset("pg", "glim", "", games),
                       Preset("pa", "murmel", "out", games), Preset("other-game", "drevon", "999", {"g9"})}},
                     "drevon", "loadouts/presets/:id/create", false);
  // Each case has a game of its own, because a game that already has a profile would get that one
  // back and apply nothing.
  struct Case {
    std::string game;
    bool keyboard, mouse, audio;
    std::vector<std::string> ids;  // in the order of `defaults`
  };
  const Case cases[] = {
      // Keyboard off, mouse on: the keyboard keeps its config, the mouse and the device in no
      // family take presets; lighting never does.
      {"g1", false, true, false, {"k0", "made-pm", "made-pn", "g0", "a0"}},
      {"g2", false, false, false, {"k0", "m0", "n0", "g0", "a0"}},
      {"g3", true, false, true, {"made-pk", "m0", "made-pn", "g0", "made-pa"}},
  };
  for (const Case& c : cases) {
    // All three settings are written every time, so no case inherits a value from the one before.
    settings_->values["autoApplyPivraPresets"] = c.keyboard;
    settings_->values["autoApplyPivraMousePresets"] = c.mouse;
    settings_->values["autoApplyPivraMurmelPresets"] = c.audio;
    auto id = svc_->AddNewGameLoadout(c.game, "Game " + c.game);
    ASSERT_TRUE(id) << id.error().Text();
    std::vector<std::string> got;
    for (const LoadoutsConfig& cfg : Read(*id).Configs) got.push_back(cfg.ConfigId);
    EXPECT_EQ(got, c.ids) << c.game;
  }
  // Each creation was one request to the core, carrying the core API key.
  auto requests = core_->Requests();
  // Two for g1 (pm, pn), none for g2 and three for g3 (pk, pn, pa). Device 999 follows either
  // switch: it takes its preset with only the mouse on, and keeps "n0" when all are off.
  ASSERT_EQ(requests.size(), 5u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    // The body is the JSON text of an empty string, two quote characters, not an empty body.
    EXPECT_EQ(r.body, R"("")");
    EXPECT_EQ(r.Header("Authorization"), std::string("Bearer ") + kCoreKey);
  }
}

TEST_F(LoadoutsCreation, AnUnknownConfigTypeStopsAGameProfileWithoutItsBinding) {
  SetMode(Mode::kOn);
  Create("Desktop", {{"drevon", "999", "n0"}, {"halden", "x", "h0"}});
  // Only this setting is stored. The fake answers the keyboard and mouse settings with an error,
  // and still the failure expected below is the one about the type.
  settings_->values["autoApplyPivraMurmelPresets"] = true;
  auto failed = svc_->AddNewGameLoadout("g1", "Strange");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(),
            "Unknown ConfigType halden found in applyPresetsForGame, need to add a controlling setting");
  auto all = store_->getAllLoadouts();
  ASSERT_TRUE(all);
  // "Strange" stays in the store beside "Desktop": the row is made before the presets are applied,
  // the binding only after them, which is why the look-up by game finds nothing.
  ASSERT_EQ(all->size(), 2u);
  auto kept = store_->getLoadoutForGame("g1");
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->has_value());
  EXPECT_TRUE(relay_->Sent().empty());
}

TEST_F(LoadoutsCreation, CopiesOfTheCoresConfigurations) {
  SetMode(Mode::kOn);
  flags_->autoCreate = true;
  const std::string desktop =
      Create("Desktop", {{"drevon", "1", "c1"}, {"drevon", "2", "c2"}, {"drevon", "3", "c3"}, {"glim", "", "g"}});
  settings_->values["autoApplyPivraMurmelPresets"] = true;
  // A preset that is itself the configuration: no request, and its config is not copied.
  svc_->CachePresets({1, {Preset("skip-id", "drevon", "2", {"g1"})}}, "drevon", "", true);
  failing_ = {"c3"};
  auto id = svc_->AddNewGameLoadout("g1", "Copied");
  ASSERT_TRUE(id) << id.error().Text();
  // The failed copy keeps the shared id; the other two are stored.
  EXPECT_EQ(Read(*id).Configs, (std::vector<LoadoutsConfig>{
                                   {"drevon", "1", "copy-c1"}, {"drevon", "2", "skip-id"}, {"drevon", "3", "c3"}, {"glim", "", "g"}}));
  auto requests = core_->Requests();
  std::vector<std::string> paths;
  for (const auto& r : requests) {
    paths.push_back(r.path);
    EXPECT_EQ(r.Header("Authorization"), std::string("Bearer ") + kCoreKey);
    // Compared as parsed JSON, so the order of the keys in the body does not matter.
    EXPECT_EQ(nlohmann::json::parse(r.body),
              (nlohmann::json{{"name", "Copied"}, {"profileName", "Copied"}, {"profileType", "Game"}}));
  }
  // Sorted so that the check holds whichever copy reaches the server first. "c2" is missing
  // because the preset replaced it, "g" because lighting is not copied.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/v1/loadouts/configs/c1/duplicate", "/v1/loadouts/configs/c3/duplicate"}));

  // A custom profile is copied too, as "Game", and an id that would climb stays one segment.
  ASSERT_TRUE(store_->updateLoadoutConfigs(desktop, {{"drevon", "1", "../x"}}));
  const size_t before = core_->Requests().size();
  auto custom = svc_->AddNewCustomLoadout("Mine", "mine");
  ASSERT_TRUE(custom) << custom.error().Text();
  auto after = core_->Requests();
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_EQ(after.back().path, "/v1/loadouts/configs/..%2Fx/duplicate");
  EXPECT_EQ(nlohmann::json::parse(after.back().body)["profileType"], "Game");
  EXPECT_EQ(Read(*custom).Configs, (std::vector<LoadoutsConfig>{{"drevon", "1", "copy-..%2Fx"}}));
}

TEST(LoadoutsPresetPath, AnIdIsEscapedAsOnePathSegment) {
  EXPECT_EQ(tl::PresetCreatePath("loadouts/presets/:id/create", "../../admin"),
            "loadouts/presets/..%2F..%2Fadmin/create");
  // A segment of nothing but ".." would mean the parent directory, so here the dots are escaped as
  // well. In "..%2F..%2Fadmin" the escaped slashes already keep it one ordinary segment.
  EXPECT_EQ(tl::PresetCreatePath("/v1/loadouts/configs/:id/duplicate", ".."), "/v1/loadouts/configs/%2E%2E/duplicate");
  // Every ":id" in the pattern is replaced, not just the first.
  EXPECT_EQ(tl::PresetCreatePath("a/:id/b/:id", "x y"), "a/x%20y/b/x%20y");
}

TEST_F(LoadoutsCreation, TwoCreationsForOneGameGiveOneProfile) {
  SetMode(Mode::kOn);
  Create("Desktop");
  for (int round = 0; round < 5; ++round) {
    const std::string game = "race_" + std::to_string(round);
    // Both start as errors, so a result that was not assigned fails the asserts below.
    base::Result<std::string> a = base::Fail("unset"), b = base::Fail("unset");
    // Each thread writes only its own result, and both are joined before either is read, so the
    // only race is the one inside the service and the store.
    std::thread first([&] { a = svc_->AddNewGameLoadout(game, "Race"); });
    std::thread second([&] { b = svc_->AddNewGameLoadout(game, "Race"); });
    first.join();
    second.join();
    ASSERT_TRUE(a) << a.error().Text();
    ASSERT_TRUE(b) << b.error().Text();
    EXPECT_EQ(*a, *b) << game;
    auto bound = store_->getLoadoutForGame(game);
    ASSERT_TRUE(bound && *bound);
    EXPECT_EQ((*bound)->ID, *a);
  }
  // "Desktop" and one profile for each of the five rounds: the call that loses must not leave its
  // row behind.
  EXPECT_EQ(*store_->getLoadoutsCount(), 6);
}

}  // namespace loadouts_creation_test
