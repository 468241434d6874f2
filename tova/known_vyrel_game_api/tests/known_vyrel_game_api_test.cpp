#include "tova/known_vyrel_game_api/known_vyrel_game_api.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "lib/web/testing/testing.h"
#include "tova/db/db.h"
#include "tova/logger/logger.h"
#include "tova/vyrel/vyrel_storage/vyrel_storage.h"

namespace known_vyrel_game_api_test {

namespace fs = std::filesystem;
namespace kg = tova::known_vyrel_game_api;
using nlohmann::json;

class CaptureLog final : public tova::logger::Logger {
 public:
  void Log(base::LogLevel level, std::string, std::string message) override {
    std::lock_guard lock(mu_);
    if (level == base::LogLevel::kError) errors_.push_back(std::move(message));
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(errors_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> errors_;
};

class Icons final : public kg::configInterface {
 public:
  explicit Icons(std::string dir) : dir_(std::move(dir)) {}
  std::string ApplicationIconsDirectory() const override { return dir_; }

 private:
  std::string dir_;
};

// The maker's web service: the list answer the test sets, images under /img/ (404 for
// /img/missing.png).
class KnownGamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("knowngames-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "icons");
    auto db = tova::db::Connect((dir_ / "hub.db").string());
    ASSERT_TRUE(db) << db.error().Text();
    db_ = *db;
    ASSERT_TRUE(dbconfig::ApplySchema(*db_, tova::db::HubSchema()));
    store_ = std::make_shared<tova::vyrel_storage::dbStorage>(db_);

    auto server = web::testing::TestServer::Start();
    ASSERT_TRUE(server) << server.error().Text();
    server_ = std::move(*server);
    server_->SetHandler([this](const web::testing::RecordedRequest& r) -> web::testing::ScriptedResponse {
      if (r.path == kg::kKnownGamesPath) {
        std::lock_guard lock(mu_);
        return answer_;
      }
      if (r.path == "/img/missing.png") return {.status = 404, .body = "no such image"};
      if (r.path.starts_with("/img/")) return {.status = 200, .body = "png" + r.path};
      return {.status = 404};
    });
    auto requestor = kg::NewRequestor({.baseUrl = server_->Url("/"), .pinnedPem = server_->CertificatePem()});
    ASSERT_TRUE(requestor) << requestor.error().Text();
    log_ = std::make_shared<CaptureLog>();
    service_ = std::make_shared<kg::interactorService>(std::make_shared<Icons>(Icons_()), kg::FromStore(store_),
                                                       *requestor, log_);
  }
  void TearDown() override {
    if (service_) {
      EXPECT_TRUE(service_->WaitForDownloads(30 * base::kSecond));
    }
    service_.reset();
    if (server_) server_->Stop();
    store_.reset();
    if (db_) db_->Close();
    fs::remove_all(dir_);
  }
  std::string Icons_() const { return (dir_ / "icons").string(); }
  void Answer(web::testing::ScriptedResponse r) {
    std::lock_guard lock(mu_);
    answer_ = std::move(r);
  }
  void Check() {
    service_->checkApiAndUpdateLocal();
    ASSERT_TRUE(service_->WaitForDownloads(30 * base::kSecond));
  }
  std::string Rows(const std::string& sql) {
    auto r = db_->Run([&](SQLite::Database& c) {
      SQLite::Statement q(c, sql);
      std::string out;
      while (q.executeStep()) {
        for (int i = 0; i < q.getColumnCount(); ++i) out += (i ? "|" : "") + q.getColumn(i).getString();
        out += "\n";
      }
      return out;
    });
    std::string text = r ? *r : r.error().Text();
    for (auto at = text.find(Icons_()); at != std::string::npos; at = text.find(Icons_())) text.replace(at, Icons_().size(), "$ICONS");
    for (auto at = text.find(server_->Url("")); at != std::string::npos; at = text.find(server_->Url("")))
      text.replace(at, server_->Url("").size(), "$WEB");
    return text;
  }
  std::string Known() {
    return Rows("SELECT game_name, game_display_name, version, available, game_id, app_tile_url, local_app_tile_path, "
                "app_logo_url, local_app_logo_path FROM known_game_integration_games ORDER BY game_name");
  }
  std::string Registered() {
    return Rows("SELECT game_name, game_display_name, developer, user_visible, version, app_tile_url, "
                "local_app_tile_path FROM game_integration_games ORDER BY game_name");
  }
  std::size_t ImageRequests() {
    std::size_t n = 0;
    for (const auto& r : server_->Requests()) n += r.path.starts_with("/img/") ? 1 : 0;
    return n;
  }
  std::vector<std::string> Files() {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      if (e.is_regular_file() && e.path().filename() != "hub.db" && !e.path().filename().string().starts_with("hub.db"))
        out.push_back(fs::relative(e.path(), dir_).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ / "icons" / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  json Entry(const std::string& game, int version, const std::string& tile, bool enabled = true,
             const std::string& display = "") {
    return {{"id", "id-" + game},     {"game_name", game},     {"game_display_name", display.empty() ? "Game " + game : display},
            {"website_uri", "https://g.test/" + game}, {"developer", "Dev"}, {"enabled", enabled},
            {"version", version},     {"app_tile_image", tile.empty() ? "" : server_->Url(tile)}, {"app_logo", ""}};
  }

  fs::path dir_;
  std::shared_ptr<dbconfig::DB> db_;
  std::shared_ptr<tova::vyrel_storage::dbStorage> store_;
  std::unique_ptr<web::testing::TestServer> server_;
  std::mutex mu_;
  web::testing::ScriptedResponse answer_{.status = 200, .body = "[]"};
  std::shared_ptr<CaptureLog> log_;
  std::shared_ptr<kg::interactorService> service_;
};

// One store through a sequence of daily checks; each step names what it shows.
TEST_F(KnownGamesTest, KnownGamesDailyChecksReconcileTheListAndDownloadOnlyChangedImages) {
  struct Step {
    std::string name;
    std::function<web::testing::ScriptedResponse()> answer;
    std::string before;  // SQL run before the check
    std::string known;
    std::string registered;
    std::size_t newImageRequests;
    std::vector<std::string> errorsContaining;
  };
  const std::string a1 = "A|Game A|1|1|id-A|$WEB/img/A.png|$ICONS/VYREL-TILE-IMAGE-A.png||\n";
  const std::string a2 = "A|Game A2|2|1|id-A|$WEB/img/A.png|$ICONS/VYREL-TILE-IMAGE-A.png||\n";
  const std::string b1 = "B|Game B|1|0|id-B|$WEB/img/B.png|$ICONS/VYREL-TILE-IMAGE-B.png||\n";
  const std::string reg = "REG|Reg Game|3|0|id-REG|$WEB/img/R.png|$ICONS/VYREL-TILE-IMAGE-REG.png||\n";
  auto list = [this](std::vector<json> entries) {
    return [this, entries] { return web::testing::ScriptedResponse{.status = 200, .body = json(entries).dump()}; };
  };
  const std::vector<Step> steps = {
      {"first check inserts both games and lands both tiles",
       list({Entry("A", 1, "/img/A.png"), Entry("B", 1, "/img/B.png", false)}), "", a1 + b1, "", 2, {}},
      {"the same answer changes and downloads nothing",
       list({Entry("A", 1, "/img/A.png"), Entry("B", 1, "/img/B.png", false)}), "", a1 + b1, "", 0, {}},
      {"a higher version with the same URLs updates the row, keeps the paths, downloads nothing",
       list({Entry("A", 2, "/img/A.png", true, "Game A2"), Entry("B", 1, "/img/B.png", false)}), "", a2 + b1, "", 0,
       {}},
      {"a registered game at version 0 takes version 3, its name and enabled=false; a later duplicate entry wins",
       list({Entry("REG", 2, "/img/old.png"), Entry("REG", 3, "/img/R.png", false, "Reg Game"),
             Entry("A", 2, "/img/A.png", true, "Game A2")}),
       "INSERT INTO game_integration_games (id, game_name, game_display_name, developer, user_visible, version) "
       "VALUES ('g1', 'REG', 'old', 'old dev', 1, 0)",
       a2 + b1 + reg, "REG|Reg Game|Dev|0|3|$WEB/img/R.png|$ICONS/VYREL-TILE-IMAGE-REG.png\n", 1, {}},
      {"a known game missing from the answer stays", list({Entry("A", 2, "/img/A.png", true, "Game A2")}), "",
       a2 + b1 + reg, "REG|Reg Game|Dev|0|3|$WEB/img/R.png|$ICONS/VYREL-TILE-IMAGE-REG.png\n", 0, {}},
      {"503 with a long body changes nothing and logs a cut body",
       [] { return web::testing::ScriptedResponse{.status = 503, .body = std::string(1000, 'x')}; }, "",
       a2 + b1 + reg, "REG|Reg Game|Dev|0|3|$WEB/img/R.png|$ICONS/VYREL-TILE-IMAGE-REG.png\n", 0,
       {"Error checking known Vyrel game API: Non-200 status code (503) or error making known Vyrel game API check: "
        "HTTP Error - 503 Service Unavailable " +
        std::string(255, 'x') + " GET "}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (!step.before.empty()) {
      ASSERT_TRUE(db_->Exec(step.before));
    }
    Answer(step.answer());
    const std::size_t before = ImageRequests();
    Check();
    EXPECT_EQ(Known(), step.known);
    EXPECT_EQ(Registered(), step.registered);
    EXPECT_EQ(ImageRequests() - before, step.newImageRequests);
    auto errors = log_->Take();
    ASSERT_EQ(errors.size(), step.errorsContaining.size()) << (errors.empty() ? "" : errors[0]);
    for (std::size_t i = 0; i < errors.size(); ++i) {
      EXPECT_NE(errors[i].find(step.errorsContaining[i]), std::string::npos) << errors[i];
      EXPECT_EQ(errors[i].find(std::string(256, 'x')), std::string::npos);
    }
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{"icons/VYREL-TILE-IMAGE-A.png", "icons/VYREL-TILE-IMAGE-B.png",
                                               "icons/VYREL-TILE-IMAGE-REG.png"}));
  EXPECT_EQ(Read("VYREL-TILE-IMAGE-REG.png"), "png/img/R.png");
  for (const auto& r : server_->Requests()) {
    if (r.path == kg::kKnownGamesPath) {
      EXPECT_EQ(r.Header("Content-Type"), "application/json");
    }
  }
}

TEST_F(KnownGamesTest, KnownGamesImagesNeedA200AnHttpsUrlAndAGameNameThatIsAFileName) {
  json entries = {Entry("C", 1, "/img/missing.png"), Entry("../X", 1, "/img/X.png"), Entry("D", 1, "")};
  entries[2]["app_tile_image"] = "http://127.0.0.1:1/D.png";
  entries[2]["app_logo"] = server_->Url("/img/D-logo.png");
  Answer({.status = 200, .body = entries.dump()});
  Check();
  EXPECT_EQ(Known(),
            "../X|Game ../X|1|1|id-../X|$WEB/img/X.png|||\n"
            "C|Game C|1|1|id-C|$WEB/img/missing.png|$ICONS/VYREL-TILE-IMAGE-C.png||\n"
            "D|Game D|1|1|id-D|http://127.0.0.1:1/D.png|$ICONS/VYREL-TILE-IMAGE-D.png|$WEB/img/D-logo.png|"
            "$ICONS/VYREL-LOGO-IMAGE-D.png\n");
  // The 404 tile wrote nothing; the http tile was never fetched; the logo after it still came.
  EXPECT_EQ(Files(), std::vector<std::string>{"icons/VYREL-LOGO-IMAGE-D.png"});
  std::vector<std::string> fetched;
  for (const auto& r : server_->Requests()) {
    if (r.path.starts_with("/img/")) fetched.push_back(r.path);
  }
  std::sort(fetched.begin(), fetched.end());
  EXPECT_EQ(fetched, (std::vector<std::string>{"/img/D-logo.png", "/img/missing.png"}));
  auto errors = log_->Take();
  std::sort(errors.begin(), errors.end());
  ASSERT_EQ(errors.size(), 3u);
  // "http:" sorts before "https:".
  EXPECT_TRUE(errors[0].starts_with("Error downloading app tile from http://127.0.0.1:1/D.png")) << errors[0];
  EXPECT_TRUE(errors[1].starts_with("Error downloading app tile from " + server_->Url("/img/missing.png") + " to " +
                                    Icons_() + "/VYREL-TILE-IMAGE-C.png: answer 404 Not Found"))
      << errors[1];
  EXPECT_TRUE(errors[2].starts_with("Not saving images of known game \"../X\"")) << errors[2];
}

}  // namespace known_vyrel_game_api_test
