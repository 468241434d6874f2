// Fakes of the game library's peers: a store scanner told what to report, an error reporter, a
// relay and an event manager that record what they are given, the settings and the
// sub-application host, and a hub database file in a fresh folder.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shared/dbconfig/schema.h"
#include "shared/event_distribution/event_distributor.h"
#include "shared/eventing/local_event_manager.h"
#include "tova/application_library/scanners/scanner.h"
#include "tova/application_library/service.h"
#include "tova/db/db.h"

namespace tova_application_library_fakes {

namespace fs = std::filesystem;
namespace al = ::tova::application_library;

// Only games_ is guarded by mu. The public members supported, installPath and failure are read
// with no lock, so a test sets them while no scan is running.
class FakeScanner final : public al::GameLibraryScannerI {
 public:
  FakeScanner(al::ScannerType id, std::string name, std::vector<al::SimpleScannerGame> games = {})
      : id_(id), name_(std::move(name)), games_(std::move(games)) {}
  void AddToFeaturedGameMapIfMatching(al::FeaturedGameMap&, const al::FeaturedGameInfo&) const override {}
  base::Result<std::vector<al::SimpleScannerGame>> GamesFromScanner() const override {
    // Counted before the failure check, so a scan that fails still counts as a call.
    ++calls;
    if (!failure.empty()) return base::Fail(failure);
    std::lock_guard lock(mu);
    return games_;
  }
  al::ScannerInfo GetScannerInfo() const override {
    // With an empty installPath the scanner named "Steam" reports "/stores/Steam".
    return {.installed = true, .installPath = installPath.empty() ? "/stores/" + name_ : installPath};
  }
  bool IsScannerSupported() const override { return supported; }
  al::ScannerType ScannerID() const override { return id_; }
  std::string ScannerName() const override { return name_; }
  void SetGames(std::vector<al::SimpleScannerGame> games) {
    std::lock_guard lock(mu);
    games_ = std::move(games);
  }

  bool supported = true;
  std::string installPath;  // "/stores/<name>" when empty
  std::string failure;  // GamesFromScanner fails with it when not empty
  mutable std::atomic<int> calls = 0;

 private:
  al::ScannerType id_;
  std::string name_;
  // Mutable, like calls, because GamesFromScanner is const and still has to lock and count.
  mutable std::mutex mu;
  std::vector<al::SimpleScannerGame> games_;
};

class FakeReporter final : public al::ErrorReportingInterface {
 public:
  struct Report {
    std::string text;
    std::map<std::string, std::string> tags;
  };
  std::string CaptureError(const base::Error& err, const std::map<std::string, std::string>& tags) override {
    std::lock_guard lock(mu);
    // Only the error's text is kept, so tests compare the message together with the tags.
    reports.push_back({err.Text(), tags});
    return "report-id";
  }
  std::mutex mu;
  std::vector<Report> reports;
};

class FakeRelay final : public event_distribution::IEventDistributor {
 public:
  void BroadcastToAllGroups(std::string_view event, const base::JsonAny& payload) override {
    std::lock_guard lock(mu);
    // Encoded and parsed again, so tests compare the JSON the payload turns into and can tell null
    // from an empty list.
    sent.push_back({std::string(event), nlohmann::json::parse(payload.Encoded().value())});
  }
  void BroadcastToGroup(std::string_view, std::string_view event, const base::JsonAny&) override {
    // Fails the running test without stopping it, and records nothing in sent.
    ADD_FAILURE() << "the library broadcasts to all groups, not to one: " << event;
  }
  std::vector<std::pair<std::string, nlohmann::json>> Sent() {
    // Returns a copy made under the lock, so a test can hold it and compare it with the count
    // after later broadcasts.
    std::lock_guard lock(mu);
    return sent;
  }
  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::json>> sent;
};

// Handlers are called by the test, on its own task.
class FakeEvents final : public eventing::IEventManager {
 public:
  std::string Register(std::string event, eventing::HandlerFunc handler) override {
    // Handlers add up over the life of the fake: Unregister does nothing and each registration
    // gets the same id, so two services built on one fake both stay registered.
    handlers[event].push_back(std::move(handler));
    return "id";
  }
  void Shutdown() override {}
  void Unregister(const std::string&, const std::string&) override {}
  void registerWithHandler(std::string event, eventing::eventHandler handler) override {
    handlers[event].push_back(std::move(handler.Handler));
  }
  // Runs the handlers in order of registration and returns when the last is done, so a test can
  // check the effects right after. An event without handlers does nothing. A handler must not
  // register another for the same event, as that would grow the vector being walked.
  void Deliver(const std::string& event, const nlohmann::json& data) {
    for (auto& h : handlers[event]) h(data);
  }
  std::map<std::string, std::vector<eventing::HandlerFunc>> handlers;
};

class FakeSettings final : public al::settingsService {
 public:
  base::Result<bool> Bool(std::string_view key) override {
    // Another key fails the test but still gets an answer, so the code under test runs on.
    EXPECT_EQ(key, "enableAutomaticGameScanning");
    if (!failure.empty()) return base::Fail(failure);
    return enabled;
  }
  bool enabled = true;
  std::string failure;
};

class FakeSubApps final : public al::subAppsService {
 public:
  base::Result<sub_app_types::SubApp> GetSubAppDataForSubApp(const std::string& name) override {
    // Only "drevon" is known; another name gives an error. coreReady is read on each call, so a
    // test can change it between two services.
    if (name != "drevon") return base::Fail("unknown sub app");
    sub_app_types::SubApp app;
    app.Name = name;
    app.IsReady = coreReady;
    return app;
  }
  bool coreReady = false;
};

// A fresh folder with a hub database file of the shipped schema.
class HubFolder {
 public:
  // Tag, process id and test name together keep tests that run side by side out of each other's
  // folders. The test name comes from the running test, so a HubFolder can only be made while one
  // runs.
  explicit HubFolder(const std::string& tag) {
    dir = fs::temp_directory_path() / ("library-" + tag + "-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removes what an earlier run with the same process id may have left, since a kept database
    // would bring old rows.
    fs::remove_all(dir);
    fs::create_directories(dir / "icons");
    auto opened = tova::db::Connect((dir / "tova.db").string());
    EXPECT_TRUE(opened) << opened.error().Text();
    // db stays null when the file can't be opened, which is why the destructor checks it.
    if (!opened) return;
    db = *opened;
    EXPECT_TRUE(dbconfig::ApplySchema(*db, tova::db::HubSchema()));
  }
  ~HubFolder() {
    // The database is closed before its file is deleted with the folder.
    if (db) db->Close();
    fs::remove_all(dir);
  }
  fs::path dir;
  std::shared_ptr<dbconfig::DB> db;
};

// The defaults give a game of scanner 1 with neither executable nor image, the case in which the
// service has to find an icon by itself.
inline al::SimpleScannerGame Game(std::string appId, std::string name, std::string directory, std::string exe = "",
                                  al::ScannerType scanner = 1, std::string image = "") {
  return al::SimpleScannerGame{.AppID = std::move(appId),
                               .Name = std::move(name),
                               .ImagePath = std::move(image),
                               .Directory = std::move(directory),
                               .ExecutablePath = std::move(exe),
                               .LauncherExecutables = {},
                               .Scanner = scanner};
}

}  // namespace tova_application_library_fakes
