// The game-state integration files against a temporary folder laid out as Steam libraries (with
// manifests made here) and a loopback hub answering "applicationScannerInfo" with them.
#include "core/utils/game_integration_endpoints/game_integration_endpoints.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/utils/core_module_ipc/application_scanning.h"
#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/base/log.h"
#include "lib/web/testing/testing.h"

namespace game_integration_endpoints_test {

namespace fs = std::filesystem;
namespace gie = core::utils::game_integration_endpoints;
namespace ipc = core::utils::core_module_ipc;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string Fixture(const std::string& name) { return Read(fs::path(std::getenv("KV_TEST_DATA")) / name); }

std::string Manifest(const std::string& installDir) {
  return "\"AppState\"\n{\n\t\"appid\"\t\"730\"\n\t\"installdir\"\t\"" + installDir + "\"\n}\n";
}

class GameIntegrationEndpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("gie_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(lib1());
    fs::create_directories(lib2());
    log_ = std::make_shared<base::RecordingLogWriter>();
    base::DefaultLogger().AddFilter("gie-test", base::LogLevel::kFinest, log_);
    auto started = web::testing::TestServer::Start();
    ASSERT_TRUE(started);
    hub_ = std::move(*started);
    hub_->SetHandler([this](const web::testing::RecordedRequest& r) {
      if (r.method != "GET" || r.path != "/applicationScannerInfo") return web::testing::ScriptedResponse{.status = 404};
      std::lock_guard lock(mu_);
      if (failHub_) return web::testing::ScriptedResponse{.status = 500, .body = "down"};
      return web::testing::ScriptedResponse{.status = 200,
                                            .body = nlohmann::json{{"applicationScannerInfo", scanners_}}.dump()};
    });
    auto api = std::make_shared<ipc::tova_api::ApiInstance>("https://" + hub_->Address(), hub_->CertificatePem(), "t");
    endpoints_ = std::make_unique<gie::gameIntegrationEndpoints>(std::make_shared<ipc::service>(api), [this] {
      std::lock_guard lock(mu_);
      return address_;
    });
    SetSteam(true);
  }
  void TearDown() override {
    base::DefaultLogger().RemoveFilter("gie-test");
    fs::remove_all(root_);
  }

  fs::path lib1() const { return root_ / "lib1/steamapps"; }
  fs::path lib2() const { return root_ / "lib2/steamapps"; }

  // Another scanner first, then one named `name` (installed or not) over the two libraries.
  void SetSteam(bool installed, const std::string& name = "Steam") {
    std::lock_guard lock(mu_);
    scanners_ = nlohmann::json::array(
        {{{"scanner_name", "Epic Games Launcher"}, {"installed", true}, {"scanner_install_path", ""},
          {"application_install_paths", {lib1().string()}}},
         {{"scanner_name", name}, {"installed", installed}, {"scanner_install_path", (root_ / "steam").string()},
          {"application_install_paths", {lib1().string(), lib2().string()}}}});
  }
  void SetAddress(std::string a) {
    std::lock_guard lock(mu_);
    address_ = std::move(a);
  }
  void FailHub() {
    std::lock_guard lock(mu_);
    failHub_ = true;
  }
  // App `id` installed in `library` as folder `dir`, given its configuration folders; returns the
  // game folder.
  fs::path Install(const fs::path& library, int id, const std::string& dir, std::initializer_list<const char*> folders) {
    Write(library / ("appmanifest_" + std::to_string(id) + ".acf"), Manifest(dir));
    const fs::path game = library / "common" / dir;
    fs::create_directories(game);
    for (const char* f : folders) fs::create_directories(game / f);
    return game;
  }
  static fs::path CsGoFile(const fs::path& game) { return game / "csgo/cfg/gamestate_integration_kelvara.cfg"; }
  static fs::path Cs2File(const fs::path& game) { return game / "game/csgo/cfg/gamestate_integration_kelvara.cfg"; }
  static fs::path DotaFile(const fs::path& game) {
    return game / "game/dota/cfg/gamestate_integration/gamestate_integration_kelvara.cfg";
  }
  bool Logged(const std::string& message) {
    base::DefaultLogger().Flush();
    auto all = log_->Messages();
    return std::find(all.begin(), all.end(), message) != all.end();
  }

  fs::path root_;
  std::unique_ptr<web::testing::TestServer> hub_;
  std::unique_ptr<gie::gameIntegrationEndpoints> endpoints_;
  std::shared_ptr<base::RecordingLogWriter> log_;
  std::mutex mu_;
  nlohmann::json scanners_;                  // guarded by mu_
  bool failHub_ = false;                     // guarded by mu_
  std::string address_ = "127.0.0.1:47123";  // guarded by mu_
};

mode_t ModeOf(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode;
}

TEST_F(GameIntegrationEndpoints, StartUpWritesEveryGamesFileInItsLayout) {
  const fs::path cs = Install(lib2(), 730, "Counter-Strike Global Offensive", {"csgo/cfg", "game/csgo/cfg"});
  const fs::path dota = Install(lib1(), 570, "dota 2 beta", {});
  const fs::path dotaTest = Install(lib2(), 205790, "dota 2 test", {});
  endpoints_->setupEndpoints();

  for (const fs::path& f : {CsGoFile(cs), Cs2File(cs)}) {
    EXPECT_EQ(Read(f), Fixture("csgo_endpoint.cfg")) << f;
    EXPECT_EQ(ModeOf(f) & 07777, 0644u) << f;
    EXPECT_TRUE(S_ISREG(ModeOf(f)));
  }
  // The Dota folders are made when missing.
  for (const fs::path& f : {DotaFile(dota), DotaFile(dotaTest)}) {
    EXPECT_EQ(Read(f), Fixture("dota2_endpoint.cfg")) << f;
    EXPECT_EQ(ModeOf(f) & 07777, 0644u) << f;
  }
  // Nothing but the files is left in the folders (no temporary file).
  EXPECT_EQ(std::distance(fs::directory_iterator(cs / "csgo/cfg"), fs::directory_iterator()), 1);

  endpoints_->CleanupEndpoints();
  EXPECT_TRUE(Logged("Cleaning up game integration endpoints"));
  for (const fs::path& f : {CsGoFile(cs), Cs2File(cs), DotaFile(dota), DotaFile(dotaTest)}) EXPECT_FALSE(fs::exists(f)) << f;
}

TEST_F(GameIntegrationEndpoints, WithoutAnInstalledSteamScannerNothingIsWrittenOrRemoved) {
  const fs::path cs = Install(lib1(), 730, "cs", {"csgo/cfg", "game/csgo/cfg"});
  const fs::path dota = Install(lib1(), 570, "dota", {});
  Write(CsGoFile(cs), "old");
  Write(DotaFile(dota), "old");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string logged;  // "" for no line
  };
  const std::vector<Case> cases = {
      {"not installed", [&] { SetSteam(false); }, ""},
      {"no scanner named Steam", [&] { SetSteam(true, "steam"); }, ""},
      {"the hub fails", [&] { FailHub(); },
       "There was an error trying to get application scanner info from Tova: 500: Internal server error at URL " +
           hub_->Url("/applicationScannerInfo")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    endpoints_->setupEndpoints();
    EXPECT_TRUE(endpoints_->setupDota2Endpoint());
    endpoints_->CleanupEndpoints();
    EXPECT_EQ(Read(CsGoFile(cs)), "old");
    EXPECT_EQ(Read(DotaFile(dota)), "old");
    EXPECT_FALSE(fs::exists(Cs2File(cs)));
    if (!c.logged.empty()) {
      EXPECT_TRUE(Logged(c.logged)) << ::testing::PrintToString(log_->Messages());
    }
  }
}

TEST_F(GameIntegrationEndpoints, OnlyTheCs2FolderGetsOnlyTheCs2File) {
  const fs::path cs = Install(lib1(), 730, "cs", {"game/csgo/cfg"});
  ASSERT_TRUE(endpoints_->setupCsGoEndpoint());
  EXPECT_EQ(Read(Cs2File(cs)), Fixture("csgo_endpoint.cfg"));
  EXPECT_FALSE(fs::exists(cs / "csgo"));
}

TEST_F(GameIntegrationEndpoints, AForegroundDotaKeepsItsFileAndStartUpRewritesIt) {
  const fs::path dota = Install(lib1(), 570, "dota", {});
  Write(DotaFile(dota), "the user's own");
  ASSERT_TRUE(endpoints_->setupDota2Endpoint());
  EXPECT_EQ(Read(DotaFile(dota)), "the user's own");
  endpoints_->setupEndpoints();
  EXPECT_EQ(Read(DotaFile(dota)), Fixture("dota2_endpoint.cfg"));
}

TEST_F(GameIntegrationEndpoints, TheUriNamesTheAddressAtTheTimeOfWriting) {
  const fs::path cs = Install(lib1(), 730, "cs", {"csgo/cfg"});
  ASSERT_TRUE(endpoints_->setupCsGoEndpoint());
  SetAddress("localhost:5001");
  ASSERT_TRUE(endpoints_->setupCsGoEndpoint());
  const std::string text = Read(CsGoFile(cs));
  EXPECT_NE(text.find(" \"uri\" \"http://localhost:5001/csgo_game_event\"\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("47123"), std::string::npos);
}

TEST_F(GameIntegrationEndpoints, TheFirstUsableManifestGivesTheInstallFolder) {
  struct Case {
    const char* name;
    std::string firstManifest;  // of lib1; "" for none
    std::string logged;         // "" for no line
  };
  const std::string m1 = (lib1() / "appmanifest_730.acf").string();
  const std::vector<Case> cases = {
      {"no manifest", "", ""},
      {"unreadable", "\"AppState\"\n{\n\t\"installdir\"", "Error reading installdir in manifest " + m1},
      {"no installdir", "\"AppState\"\n{\n\t\"name\"\t\"cs\"\n}\n", "Error reading installdir in manifest " + m1 + "\n"},
      {"escaping installdir", Manifest("../../x"), "Error reading installdir in manifest " + m1},
      {"absolute installdir", Manifest((root_ / "x").string()), "Error reading installdir in manifest " + m1},
  };
  const fs::path cs = Install(lib2(), 730, "cs", {"csgo/cfg"});
  fs::create_directories(root_ / "x/csgo/cfg");  // where "../../x" from lib1/steamapps/common leads
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(lib1() / "appmanifest_730.acf");
    if (!c.firstManifest.empty()) Write(lib1() / "appmanifest_730.acf", c.firstManifest);
    EXPECT_EQ(endpoints_->getSteamGameInstallDir(730), std::make_pair(true, cs.string()));
    ASSERT_TRUE(endpoints_->setupCsGoEndpoint());
    EXPECT_TRUE(fs::exists(CsGoFile(cs)));
    EXPECT_FALSE(fs::exists(root_ / "x/csgo/cfg/gamestate_integration_kelvara.cfg"));
    if (!c.logged.empty()) {
      EXPECT_TRUE(Logged(c.logged)) << ::testing::PrintToString(log_->Messages());
    }
  }
  EXPECT_EQ(endpoints_->getSteamGameInstallDir(570), std::make_pair(false, std::string()));
}

TEST_F(GameIntegrationEndpoints, ALinkInAFilesPlaceIsReplacedAndRemovedNeverFollowed) {
  const fs::path cs = Install(lib1(), 730, "cs", {"csgo/cfg", "game/csgo/cfg"});
  const fs::path dota = Install(lib1(), 570, "dota", {"game/dota/cfg/gamestate_integration"});
  const fs::path victim = root_ / "victim.txt";
  Write(victim, "keep me");
  fs::create_symlink(victim, CsGoFile(cs));
  fs::create_symlink(victim, Cs2File(cs));
  fs::create_symlink(root_ / "missing.txt", DotaFile(dota));  // dangling: the Dota file is missing
  ASSERT_TRUE(endpoints_->setupCsGoEndpoint());
  ASSERT_TRUE(endpoints_->setupDota2Endpoint());
  EXPECT_TRUE(S_ISREG(ModeOf(CsGoFile(cs))));
  EXPECT_EQ(Read(CsGoFile(cs)), Fixture("csgo_endpoint.cfg"));
  EXPECT_TRUE(S_ISREG(ModeOf(DotaFile(dota))));
  EXPECT_FALSE(fs::exists(root_ / "missing.txt"));
  EXPECT_EQ(Read(victim), "keep me");

  fs::remove(CsGoFile(cs));
  fs::create_symlink(victim, CsGoFile(cs));
  endpoints_->cleanupCsGoEndpoint();
  EXPECT_FALSE(fs::exists(fs::symlink_status(CsGoFile(cs))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Cs2File(cs))));
  EXPECT_EQ(Read(victim), "keep me");
}

TEST_F(GameIntegrationEndpoints, FailuresAreLoggedAndSkipOnlyTheirFile) {
  const fs::path cs = Install(lib1(), 730, "cs", {"csgo/cfg", "game/csgo/cfg"});
  const fs::path dota = Install(lib1(), 570, "dota", {"game/dota/cfg"});
  // A folder in the CS:GO file's place cannot be replaced; a file in the Dota folder's place
  // cannot be made a folder.
  fs::create_directories(CsGoFile(cs) / "x");
  Write(dota / "game/dota/cfg/gamestate_integration", "");
  endpoints_->setupEndpoints();
  EXPECT_EQ(Read(Cs2File(cs)), Fixture("csgo_endpoint.cfg"));
  base::DefaultLogger().Flush();
  const auto messages = log_->Messages();
  auto has = [&](const std::string& prefix) {
    return std::any_of(messages.begin(), messages.end(), [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
  };
  EXPECT_TRUE(has("Error creating CS:GO game integration endpoint: rename ")) << ::testing::PrintToString(messages);
  EXPECT_TRUE(has("Error cleaning up CS:GO gamestate integration file: remove ")) << ::testing::PrintToString(messages);
  EXPECT_TRUE(has("Error creating DOTA2 game integration endpoint: ")) << ::testing::PrintToString(messages);
  EXPECT_FALSE(endpoints_->setupDota2Endpoint());
}

}  // namespace game_integration_endpoints_test
