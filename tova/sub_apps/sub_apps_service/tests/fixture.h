// Fakes of the hub services the sub-application packages use, and a real hub database file
// made from the schema scripts.
#pragma once

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shared/dbconfig/db.h"
#include "shared/dbconfig/schema.h"
#include "tova/db/db.h"
#include "tova/sub_apps/sub_apps_service/seams.h"
#include "tova/sub_apps/sub_apps_service/storage.h"

namespace tova::sub_apps::testing {

struct FakeConfig : SubAppsConfigI {
  std::string env = "development";
  bool localInstaller = false, testDevice = false, preRelease = false, admin = false;
  std::string data, install;
  std::string coreInstall;  // when set, the core's install folder
  std::vector<std::string> coreArgs = {"-auto", "-dbEnv=production"};
  std::vector<std::string> subArgs = {"-enableDebugLog"};

  bool IsInstall() const override { return env == "production" || env == "staging"; }
  bool IsPreReleaseBuild() const override { return preRelease; }
  bool AdminApisEnabled() const override { return admin; }
  std::string SharedDataPath() const override { return data + "/shared/data"; }
  bool IsProductionEnv() const override { return env == "production"; }
  std::string Environment() const override { return env; }
  bool IsDevelopmentEnv() const override { return env == "development"; }
  bool IsLocalInstallerInstall() const override { return localInstaller; }
  bool IsTestDeviceConnectionsInstall() const override { return testDevice; }
  std::string DataPath() const override { return data; }
  std::string InstallPath() const override { return install; }
  std::string LogPath() const override { return data + "/Logs"; }
  std::string CoreDataPath() const override { return data + "/apps/drevon/data"; }
  std::string CoreInstallPath() const override {
    return coreInstall.empty() ? install + "/apps/drevon/install" : coreInstall;
  }
  std::string ReelmarkDataPath() const override { return data + "/apps/reelmark"; }
  std::string ReelmarkInstallPath() const override { return install + "/apps/reelmark"; }
  std::string SharedInstallPath() const override { return install + "/shared/install"; }
  base::Result<std::string> SubAppDataPath(std::string_view name) const override {
    return data + "/apps/" + std::string(name);
  }
  base::Result<std::string> SubAppInstallPath(std::string_view name) const override {
    return install + "/apps/" + std::string(name);
  }
  std::vector<std::string> CoreCommandLineParams() const override { return coreArgs; }
  std::vector<std::string> SubAppCommandLineParams() const override { return subArgs; }
  bool DebugLoggingEnabled() const override { return true; }
  bool UseContentfulPreview() const override { return false; }
  bool ShouldSampleAllErrors() const override { return true; }
  std::string GetReelmarkRecordingMode() const override { return "screen"; }
  std::string EncryptedServerAddress() const override { return "127.0.0.1:6327"; }
  std::string VyrelServerAddress() const override { return "127.0.0.1:41000"; }
};

struct Broadcast {
  std::string group;  // "" for all groups
  std::string event;
  nlohmann::json data;
};

// Keeps every broadcast with its payload decoded (null for a payload of none).
struct FakeBroadcaster : IEventBroadcaster {
  std::mutex mu;
  std::vector<Broadcast> sent;
  static nlohmann::json Decode(const base::JsonAny& payload) {
    if (!payload.HasValue()) return nullptr;
    EXPECT_TRUE(payload.Encoded());
    return payload.Encoded() ? nlohmann::json::parse(*payload.Encoded()) : nlohmann::json();
  }
  void BroadcastToAllGroups(std::string_view event, const base::JsonAny& payload) override {
    std::lock_guard lock(mu);
    sent.push_back({"", std::string(event), Decode(payload)});
  }
  void BroadcastToGroup(std::string_view group, std::string_view event, const base::JsonAny& payload) override {
    std::lock_guard lock(mu);
    sent.push_back({std::string(group), std::string(event), Decode(payload)});
  }
  std::vector<Broadcast> All() {
    std::lock_guard lock(mu);
    return sent;
  }
  int Count(const std::string& event) {
    std::lock_guard lock(mu);
    return static_cast<int>(std::count_if(sent.begin(), sent.end(), [&](const Broadcast& b) { return b.event == event; }));
  }
};

struct FakeTokens : ITokenIssuer {
  base::Result<std::string> GetTokenFor(std::string_view name) override { return "token-for-" + std::string(name); }
  base::Result<std::string> CoreAPIKey() override { return std::string("core-api-key-1"); }
};

struct FakeTracker : Tracker {
  std::mutex mu;
  std::vector<Event> events;
  void Track(const Event& e) override {
    std::lock_guard lock(mu);
    events.push_back(e);
  }
  std::vector<std::string> ErrorTypes() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& e : events) {
      out.push_back(e.Event == "Sub App Error" ? e.Properties.at("error_type").get<std::string>() : e.Event);
    }
    return out;
  }
  std::vector<Event> All() {
    std::lock_guard lock(mu);
    return events;
  }
};

struct FakeAppIds : AppIDService {
  std::string DrevonID() override { return "drevon-guid-1"; }
};

struct FakeCoreProps : ICorePropsService {
  std::mutex mu;
  std::vector<std::string> stored;
  void StoreCoreEncryptedAddress(const std::string& address) override {
    std::lock_guard lock(mu);
    stored.push_back(address);
  }
  std::vector<std::pair<std::string, std::string>> launcherFiles;
  void StoreLauncherCoreFile(const std::string& address, const std::string& certificate) override {
    std::lock_guard lock(mu);
    launcherFiles.emplace_back(address, certificate);
  }
};

// A temporary folder per test, removed afterwards.
inline std::filesystem::path TestDir(const std::string& prefix) {
  auto dir = std::filesystem::canonical(std::filesystem::temp_directory_path()) /
             (prefix + "-" + std::to_string(getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// The hub database with the `sub_apps` table as the schema makes it.
inline std::shared_ptr<dbconfig::DB> HubDatabase(const std::filesystem::path& dir) {
  auto db = dbconfig::DB::Open((dir / "tova.db").string());
  EXPECT_TRUE(db) << db.error().Text();
  auto level = dbconfig::ApplySchema(**db, tova::db::HubSchema());
  EXPECT_TRUE(level) << level.error().Text();
  return *db;
}

}  // namespace tova::sub_apps::testing
