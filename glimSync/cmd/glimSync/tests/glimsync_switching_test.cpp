// glimSync between stand-in parents: configurations created, duplicated, deleted and switched
// through the API over loopback HTTPS with the core API key; loadout presets announced to the hub
// and made into configurations; profile changes on the hub's socket and manual-deploy requests on
// the core's socket switching the current configuration.
#include <signal.h>

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "glimSync/cmd/glimSync/tests/support/fake_parents.h"
#include "lib/web/http_client/http_client.h"
#include "shared/certificate/certificate.h"

namespace glimsync_switching_test {

using namespace std::chrono_literals;
using glimSync::testing::DataFolder;
using glimSync::testing::Parent;
using glimSync::testing::ReadFile;
using glimSync::testing::StartGlimSync;
using glimSync::testing::WaitExit;

constexpr const char* kShipped = "c4a1f9d2-3e57-4b8a-9f60-2d18e7b5a301";  // "GlimSync", current at first
constexpr const char* kCalm = "e403fd12-8195-4064-b5f7-86a528617e50";
constexpr const char* kAction = "ef006a4a-d229-4ec5-b8ae-c434ba2c4289";

struct Answer {
  long status = 0;
  nlohmann::json body;
};

// The program running between its parents, and its API as the desktop client calls it.
class Running {
 public:
  explicit Running(const std::string& name) : folder(name) {
    errFile = (folder.dir / "stderr.txt").string();
    pid = StartGlimSync(hub, core, folder.dir.string(), errFile);
    if (pid <= 0 || !core.WaitFor([&] { return core.Posted("/subApps/ready"); })) {
      ADD_FAILURE() << "not ready: " << ReadFile(errFile);
      return;
    }
    std::string cert;
    {
      std::lock_guard lock(core.mu);
      auto reg = nlohmann::json::parse(core.First("/subApps/register")->body);
      api = "https://" + reg["metadata"]["encryptedWebServerAddress"].get<std::string>();
      cert = reg["secretMetadata"]["encryptedWebServerAddressCertText"];
    }
    web::HttpClientOptions opts;
    opts.pinnedPem = certificate::TlsClientConfig(cert).value().TrustedPem;
    opts.bearerToken = "core-key";
    client = web::HttpClient::New(std::move(opts)).value();
  }
  ~Running() {
    if (pid > 0) {
      ::kill(pid, SIGINT);
      EXPECT_EQ(WaitExit(pid, 10s), 0) << ReadFile(errFile);
    }
  }

  Answer Call(const std::string& method, const std::string& path, const std::string& body = "") {
    web::HttpRequest r;
    r.method = method;
    r.url = api + path;
    r.body = body;
    auto got = client->Do(r);
    if (!got) {
      ADD_FAILURE() << got.error().Text();
      return {};
    }
    return {got->status, got->body.empty() ? nlohmann::json() : nlohmann::json::parse(got->body)};
  }
  std::string CurrentId() { return Call("GET", "/configs/current").body.value("id", ""); }
  std::string LastManual() {
    return glimSync::testing::ReadStore((folder.dir / "db" / "database.db").string(), [](SQLite::Database& db) {
      return db.execAndGet("SELECT id FROM configs WHERE is_last_manually_deployed = 1").getString();
    });
  }
  bool CurrentBecomes(const std::string& id) {
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(20ms)) {
      if (CurrentId() == id) return true;
    }
    return false;
  }
  std::string Created(const std::string& name) {
    Answer a = Call("POST", "/configs/create", nlohmann::json{{"name", name}}.dump());
    EXPECT_EQ(a.status, 200) << a.body.dump();
    return a.body.value("id", "");
  }
  size_t HubCalls(std::string_view path) { return hub.PostsTo(path).size(); }

  Parent hub{true, ""};
  Parent core{false, "core-key"};
  DataFolder folder;
  std::string errFile, api;
  pid_t pid = -1;
  std::shared_ptr<web::HttpClient> client;
};

TEST(GlimSyncProgramSwitching, CreateDuplicateAndDeleteConfigurationsThroughTheApi) {
  Running p("GlimSyncProgramSwitchingCrud");
  ASSERT_TRUE(p.client);
  // Two creations with one name: two configurations, the later one current and recorded in the
  // hub's active profile; the core hears of both.
  const std::string first = p.Created("Mine");
  const std::string second = p.Created("Mine");
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, second);
  EXPECT_EQ(p.CurrentId(), second);
  EXPECT_EQ(p.LastManual(), second);
  EXPECT_EQ(p.core.PostsTo("/glimSyncV2/configChange/created").size(), 2u);
  auto profile = p.hub.PostsTo("/v1/loadouts/defaultConfig/addOrUpdate");
  ASSERT_EQ(profile.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(profile[1].body)["config_id"], second);

  // A configuration that is not current goes at once; a copy of it is then refused.
  Answer del = p.Call("DELETE", "/configs/delete/" + first);
  EXPECT_EQ(del.status, 200);
  EXPECT_EQ(del.body, nlohmann::json::object());
  EXPECT_EQ(p.core.PostsTo("/glimSyncV2/configChange/deleted").size(), 1u);
  Answer dup = p.Call("POST", "/configs/duplicate/" + first, R"({"name":"Copy"})");
  EXPECT_EQ(dup.status, 500);
  EXPECT_EQ(dup.body, nlohmann::json({{"error", "No config exists with ID " + first}}));

  // A copy of the current one becomes current; deleting it makes the first other active
  // configuration by name current ("GlimSync" before "Mine").
  dup = p.Call("POST", "/configs/duplicate/" + second, R"({"name":"Zulu"})");
  ASSERT_EQ(dup.status, 200) << dup.body.dump();
  EXPECT_EQ(dup.body["name"], "Zulu");
  const std::string zulu = dup.body["id"];
  EXPECT_EQ(p.CurrentId(), zulu);
  del = p.Call("DELETE", "/configs/delete/" + zulu);
  EXPECT_EQ(del.status, 200) << del.body.dump();
  EXPECT_EQ(p.CurrentId(), kShipped);

  // With one visible configuration left, and it current, nothing is deleted.
  EXPECT_EQ(p.Call("DELETE", "/configs/delete/" + second).status, 200);
  del = p.Call("DELETE", std::string("/configs/delete/") + kShipped);
  EXPECT_EQ(del.status, 500);
  EXPECT_EQ(del.body["error"].get<std::string>().rfind("Error in GetNextConfigIdThatIsNotThisId: ", 0), 0u) << del.body.dump();
  Answer list = p.Call("GET", "/configs");
  ASSERT_EQ(list.body.size(), 1u);
  EXPECT_EQ(list.body[0]["id"], kShipped);

  // Switching to the current one answers it and tells nobody.
  const size_t profileCalls = p.HubCalls("/v1/loadouts/defaultConfig/addOrUpdate");
  Answer same = p.Call("PUT", std::string("/configs/current/") + kShipped);
  EXPECT_EQ(same.status, 200);
  EXPECT_EQ(same.body["id"], kShipped);
  EXPECT_EQ(p.HubCalls("/v1/loadouts/defaultConfig/addOrUpdate"), profileCalls);
}

TEST(GlimSyncProgramSwitching, LoadoutPresetsAreAnnouncedAndMadeIntoConfigurations) {
  Running p("GlimSyncProgramSwitchingPresets");
  ASSERT_TRUE(p.client);
  // Announced once, in the hub's form.
  auto announced = p.hub.PostsTo("/v1/loadouts/presets");
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].body,
            std::string(R"({"version":1,"presetList":{"version":1,"presets":[{"id":")") + kCalm +
                R"(","name":"loadoutPresets.calm","preset_metadata":"","preset_type":"glim","game_ids":[]},{"id":")" + kAction +
                R"(","name":"loadoutPresets.action","preset_metadata":"","preset_type":"glim","game_ids":["1_Demo Racer"]}]},)"
                R"("appName":"drevon","createFromPresetPath":"glim/loadouts/presets/:id/create","skipCreateFromPreset":false})");

  Answer list = p.Call("GET", "/loadouts/presets");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.body["version"], 1);
  EXPECT_EQ(list.body["presets"].size(), 2u);

  // With X and "X (2)" stored, the core's creation makes "X (3)", answers its id alone and
  // switches nothing.
  p.Created("loadoutPresets.calm");
  const std::string current = p.Created("loadoutPresets.calm (2)");
  const size_t createdNotices = p.core.PostsTo("/glimSyncV2/configChange/created").size();
  Answer made = p.Call("POST", std::string("/loadouts/presets/") + kCalm + "/create");
  ASSERT_EQ(made.status, 200) << made.body.dump();
  ASSERT_EQ(made.body.size(), 1u) << made.body.dump();
  const std::string id = made.body["configId"];
  EXPECT_EQ(p.Call("GET", "/configs/" + id).body["name"], "loadoutPresets.calm (3)");
  EXPECT_EQ(p.CurrentId(), current);
  EXPECT_EQ(p.core.PostsTo("/glimSyncV2/configChange/created").size(), createdNotices + 1);

  // Create and deploy: the next name, current, last deployed by hand, and told to the core.
  Answer deployed = p.Call("PUT", std::string("/loadouts/presets/") + kAction + "/createAndDeploy");
  ASSERT_EQ(deployed.status, 200) << deployed.body.dump();
  EXPECT_EQ(deployed.body["name"], "loadoutPresets.action");
  EXPECT_EQ(p.CurrentId(), deployed.body["id"]);
  EXPECT_EQ(p.LastManual(), deployed.body["id"]);
  EXPECT_EQ(p.core.PostsTo("/glimSyncV2/configChange/created").size(), createdNotices + 2);

  Answer unknown = p.Call("POST", "/loadouts/presets/5b0f4c44-0000-4000-8000-000000000000/create");
  EXPECT_EQ(unknown.status, 500);
}

TEST(GlimSyncProgramSwitching, ProfileChangesAndManualDeployRequestsSwitchOnTheParentsSockets) {
  Running p("GlimSyncProgramSwitchingEvents");
  ASSERT_TRUE(p.client);
  const std::string chosen = p.Created("Chosen");
  const std::string game = p.Created("Game");
  ASSERT_EQ(p.CurrentId(), game);
  ASSERT_TRUE(p.Call("PUT", "/configs/current/" + chosen).status == 200);
  const size_t profileCalls = p.HubCalls("/v1/loadouts/defaultConfig/addOrUpdate");
  auto change = [](int version, bool loadout, nlohmann::json configs) {
    return nlohmann::json{{"version", version},
                          {"hasLoadoutChange", loadout},
                          {"hasForegroundAppChange", true},
                          {"configs", std::move(configs)},
                          {"profileName", "Racing"}}
        .dump();
  };
  auto glim = [](const std::string& id) { return nlohmann::json{{"config_type", "glim"}, {"config_metadata", ""}, {"config_id", id}}; };

  // A profile with a lighting configuration deploys it, without the manual mark or the hub.
  p.hub.SendEvent("EVENT_FOREGROUND_APP_OR_LOADOUT_CHANGE", change(1, true, {glim(game)}));
  ASSERT_TRUE(p.CurrentBecomes(game)) << ReadFile(p.errFile);
  EXPECT_EQ(p.LastManual(), chosen);
  // One without any brings the configuration chosen by hand back; so does an empty id.
  p.hub.SendEvent("EVENT_FOREGROUND_APP_OR_LOADOUT_CHANGE", change(1, true, nlohmann::json::array()));
  EXPECT_TRUE(p.CurrentBecomes(chosen));
  p.hub.SendEvent("EVENT_FOREGROUND_APP_OR_LOADOUT_CHANGE", change(1, true, {glim(game)}));
  ASSERT_TRUE(p.CurrentBecomes(game));
  p.hub.SendEvent("EVENT_FOREGROUND_APP_OR_LOADOUT_CHANGE", change(1, true, {glim("")}));
  EXPECT_TRUE(p.CurrentBecomes(chosen));
  EXPECT_EQ(p.HubCalls("/v1/loadouts/defaultConfig/addOrUpdate"), profileCalls);

  // A foreground change alone, a version 2 change and manual requests without an id or for a
  // deleted configuration switch nothing; the last two are logged.
  const std::string gone = p.Created("Gone");
  ASSERT_TRUE(p.Call("PUT", "/configs/current/" + chosen).status == 200);
  ASSERT_EQ(p.Call("DELETE", "/configs/delete/" + gone).status, 200);
  p.hub.SendEvent("EVENT_FOREGROUND_APP_OR_LOADOUT_CHANGE", change(1, false, {glim(game)}));
  p.hub.SendEvent("EVENT_FOREGROUND_APP_OR_LOADOUT_CHANGE", change(2, true, {glim(game)}));
  p.core.SendEvent("EVENT_GLIMSYNC_REQUEST_CONFIG_MANUALDEPLOY", R"({"id":""})");
  p.core.SendEvent("EVENT_GLIMSYNC_REQUEST_CONFIG_MANUALDEPLOY", nlohmann::json{{"id", gone}}.dump());
  const std::string logged = "Cannot manually deploy config " + gone + " because of error: ";
  bool seen = false;
  for (auto until = std::chrono::steady_clock::now() + 10s; !seen && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(20ms)) {
    const std::string err = ReadFile(p.errFile);
    seen = err.find(logged) != std::string::npos && err.find("Unsupported app change data version 2") != std::string::npos;
  }
  EXPECT_TRUE(seen) << ReadFile(p.errFile);
  EXPECT_EQ(p.CurrentId(), chosen);

  // The core's request for a configuration deploys it by hand: marked and recorded at the hub.
  p.core.SendEvent("EVENT_GLIMSYNC_REQUEST_CONFIG_MANUALDEPLOY", nlohmann::json{{"id", game}}.dump());
  ASSERT_TRUE(p.CurrentBecomes(game));
  EXPECT_TRUE(p.hub.WaitFor([&] {
    for (const auto& post : p.hub.posts)
      if (post.path == "/v1/loadouts/defaultConfig/addOrUpdate" && nlohmann::json::parse(post.body)["config_id"] == game)
        return true;
    return false;
  }));
  EXPECT_EQ(p.LastManual(), game);
}

}  // namespace glimsync_switching_test
