#include "core/models/reelmark/reelmark_analytics/reelmark_analytics.h"

#include <gtest/gtest.h>

#include "core/models/reelmark/tova_api/tova_api.h"

namespace reelmark_analytics_test {

namespace an = core::models::reelmark::reelmark_analytics;
namespace rd = core::reelmark_domains;
namespace tova_api = core::models::reelmark::tova_api;

class PostRecorder final : public tova_api::ApiInstanceI {
 public:
  module_ipc::IpcResponse Delete(std::string_view) override { return {}; }
  module_ipc::IpcResponse Get(std::string_view) override { return {}; }
  module_ipc::IpcResponse Post(std::string_view route, base::Result<std::string> body) override {
    routes.emplace_back(route);
    bodies.push_back(nlohmann::json::parse(*body));
    return answer;
  }
  module_ipc::IpcResponse Put(std::string_view, base::Result<std::string>) override { return {}; }
  module_ipc::IpcResponse answer{nullptr, 200, std::nullopt};
  std::vector<std::string> routes;
  std::vector<nlohmann::json> bodies;
};

const std::vector<std::string> kOsKeys = {"os_arch", "os_version", "mobo_model", "mobo_vendor", "bios_version",
                                          "total_ram", "cpu_name", "cpu_vendor", "gpu_name", "gpu_vendor",
                                          "gpu_driver_version", "gpu_ram"};

std::vector<std::string> Keys(const an::Properties& p) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : p) keys.push_back(k);
  return keys;
}

TEST(ReelmarkAnalytics, GameIds) {
  struct Case {
    rd::ScannerType scanner;
    std::string uniqueId;
    std::string want;
  };
  const std::vector<Case> cases = {
      {1, "1_Portal", "steam:Portal"},
      {1, "Portal", "steam:Portal"},
      {1, "1_", "steam:"},
      {1, "11_Portal", "steam:11_Portal"},
      {0, "0_thing", "none:thing"},
      {424242, "424242_x", ":x"},
  };
  for (const auto& c : cases) EXPECT_EQ(an::getGameID(c.scanner, c.uniqueId), c.want) << c.scanner << " " << c.uniqueId;
}

TEST(ReelmarkAnalytics, ClipEditedNamesOnlyWhatChanged) {
  rd::ReelmarkClip before;
  before.Id = "clip-1";
  before.Name = "Ace";
  before.Description = "old";
  before.ClipStartPoint = 0;
  before.ClipEndPoint = 30;
  struct Case {
    std::string name;
    std::function<void(rd::ReelmarkClip&)> edit;
    an::Properties want;
  };
  const std::vector<Case> cases = {
      {"nothing", [](rd::ReelmarkClip&) {}, {{"clip_id", "clip-1"}}},
      {"the description",
       [](rd::ReelmarkClip& c) { c.Description = "new"; },
       {{"clip_id", "clip-1"}, {"clip_description_old", "old"}, {"clip_description_new", "new"}}},
      {"the name", [](rd::ReelmarkClip& c) { c.Name = "Clutch"; },
       {{"clip_id", "clip-1"}, {"clip_name_old", "Ace"}, {"clip_name_new", "Clutch"}}},
      {"a star",
       [](rd::ReelmarkClip& c) { c.Tags = std::vector<rd::ReelmarkClipTag>{{1, "other"}, {2, "starred"}}; },
       {{"clip_id", "clip-1"}, {"clip_starred_old", false}, {"clip_starred_new", true}}},
      {"a tag that is no star", [](rd::ReelmarkClip& c) { c.Tags = std::vector<rd::ReelmarkClipTag>{{1, "other"}}; },
       {{"clip_id", "clip-1"}}},
      {"a trim",
       [](rd::ReelmarkClip& c) {
         c.ClipStartPoint = 5;
         c.ClipEndPoint = 20;
       },
       {{"clip_id", "clip-1"}, {"clip_start_old", 0.0}, {"clip_start_new", 5.0}, {"clip_end_old", 30.0},
        {"clip_end_new", 20.0}, {"clip_length_old", 30.0}, {"clip_length_new", 15.0}}},
  };
  for (const auto& c : cases) {
    rd::ReelmarkClip after = before;
    c.edit(after);
    auto e = an::ClipEdited(before, after, "");
    EXPECT_EQ(e.event, "Clip Edited") << c.name;
    EXPECT_EQ(e.userId, "") << c.name;
    EXPECT_EQ(nlohmann::json(e.properties), nlohmann::json(c.want)) << c.name;
  }
  // With an edited effect the properties start from the effect comparison's.
  rd::ReelmarkClip after = before;
  after.Effects = std::vector<rd::Effect>{{"fx-1", 0, 2, "text", nlohmann::json::object()}};
  auto e = an::ClipEdited(before, after, "fx-1");
  EXPECT_EQ(e.properties.at("clip_id"), "clip-1");
  EXPECT_EQ(e.properties.at("effect_id"), "fx-1");
}

TEST(ReelmarkAnalytics, SystemInformationOnlyWhenItWasRead) {
  rd::GameSession session;
  session.Id = "session-1";
  session.Game.Name = "Portal";
  session.Game.LibraryGameUniqueId = "1_Portal";
  session.Game.ScannerId = 1;
  session.Game.CaptureEnabled = true;
  an::OSInfoStruct os;
  os.OS_ARCH = "amd64";
  os.CPU_NAME = "cpu";
  ::platform::screen::SimulatedDisplay screen({0, 0, 2560.7, 1440});

  auto failed = an::GameStarted(session, "rsdk-1", base::Fail("not supported"), os, screen);
  EXPECT_EQ(failed.event, "Game Started");
  for (const auto& k : kOsKeys) EXPECT_FALSE(failed.properties.contains(k)) << k;
  const an::Properties game = {{"game_name", "Portal"},   {"game_id", "steam:Portal"}, {"game_unique_id", "1_Portal"},
                               {"storefront_id", 1},      {"scanner_id", 1},           {"storefront_key", "steam"},
                               {"scanner_key", "steam"}};
  for (const auto& [k, v] : game) EXPECT_EQ(failed.properties.at(k), v) << k;
  EXPECT_EQ(failed.properties.at("game_capture_enabled"), true);
  EXPECT_EQ(failed.properties.at("rsdk_version"), "rsdk-1");
  EXPECT_EQ(failed.properties.at("resolution_width"), 2560);
  EXPECT_EQ(failed.properties.at("resolution_height"), 1440);
  EXPECT_EQ(failed.properties.at("game_session_id"), "session-1");

  auto read = an::GameStarted(session, "rsdk-1", {}, os, ::platform::screen::SimulatedDisplay());
  for (const auto& k : kOsKeys) EXPECT_TRUE(read.properties.contains(k)) << k;
  EXPECT_EQ(read.properties.at("os_arch"), "amd64");
  EXPECT_EQ(read.properties.at("cpu_name"), "cpu");
  EXPECT_EQ(read.properties.at("resolution_width"), 0);
  EXPECT_EQ(read.properties.at("resolution_height"), 0);

  rd::ReelmarkClip clip;
  clip.Id = "c";
  clip.Game = session.Game;
  clip.Game.Path = "/games/portal/portal.exe";
  clip.VyrelGame = "PORTAL";
  auto captured = an::ClipCaptured(clip, base::Fail("not supported"), os, "");
  EXPECT_EQ(captured.event, "Clip Captured");
  EXPECT_FALSE(captured.properties.contains("tova_version"));
  EXPECT_FALSE(captured.properties.contains("os_arch"));
  EXPECT_EQ(captured.properties.at("game_exe"), "portal.exe");
  EXPECT_EQ(captured.properties.at("autoclip_game"), "PORTAL");
  EXPECT_EQ(an::ClipCaptured(clip, {}, os, "3.1.0").properties.at("tova_version"), "3.1.0");
}

TEST(ReelmarkAnalytics, SessionAndLibraryEvents) {
  rd::GameSession session;
  session.Id = "s";
  session.Game.Name = "Doom";
  session.Game.ScannerId = 2;
  session.Game.LibraryGameUniqueId = "2_doom";
  session.ClipCapturedCount = 3;
  session.LaughCount = 4;
  session.LaughMinDuration = 500;
  session.TalkCount = 6;
  session.StartTimestamp = 1000;
  session.EndTimestamp = 1600;
  auto stopped = an::GameStopped(session, "r");
  EXPECT_EQ(stopped.event, "Game Stopped");
  const an::Properties want = {{"game_session_clip_count", 3},          {"game_session_laugh_count", 4},
                               {"game_session_laugh_eval_duration", 500}, {"game_session_talk_count", 6},
                               {"game_session_duration", 600},          {"game_session_id", "s"},
                               {"rsdk_version", "r"}};
  for (const auto& [k, v] : want) EXPECT_EQ(stopped.properties.at(k), v) << k;

  rd::CondensedLibraryGame entry;
  entry.Name = "Portal";
  entry.UniqueIdentifier = "1_Portal";
  entry.ScannerId = 1;
  auto added = an::GameAdded(entry);
  EXPECT_EQ(added.event, "Game Added");
  EXPECT_EQ(Keys(added.properties), (std::vector<std::string>{"game_id", "game_name", "game_unique_id", "scanner_id",
                                                              "scanner_key", "storefront_id", "storefront_key"}));
  auto removed = an::GameRemoved(session.Game);
  EXPECT_EQ(removed.event, "Game Removed");
  EXPECT_EQ(removed.properties.at("game_id"), "origin:doom");
  EXPECT_EQ(removed.properties.at("storefront_key"), "origin");

  rd::ReelmarkClip clip;
  clip.Id = "c1";
  clip.TriggerType = "auto";
  auto deleted = an::ClipDeleted(clip, "user", "library");
  EXPECT_EQ(deleted.event, "Clip Deleted");
  EXPECT_EQ(deleted.properties.at("reason"), "user");
  EXPECT_EQ(deleted.properties.at("source"), "library");
  EXPECT_EQ(deleted.properties.at("clip_trigger"), "auto");
  auto overlay = an::OverlayViewed("clipCaptured", session.Game);
  EXPECT_EQ(overlay.event, "Overlay Viewed");
  EXPECT_EQ(overlay.properties.at("triggered_name"), "clipCaptured");
}

TEST(ReelmarkAnalytics, TrackPostsThroughTheClipHubInstance) {
  tova_api::SetInstance(nullptr);
  auto early = an::Track("Clip Viewed", "", {{"clip_id", "c"}});
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().Text(), "reelmark analytics not initialized");

  auto hub = std::make_shared<PostRecorder>();
  tova_api::SetInstance(hub);
  EXPECT_TRUE(an::Track("Clip Viewed", "", {{"clip_id", "c"}, {"app", "other"}}));
  EXPECT_TRUE(an::Track({"Toggle desktop mode hot key triggered", "", {}}));
  hub->answer = {nullptr, 500, base::Error("500: Internal server error at URL x")};
  EXPECT_FALSE(an::Track("Clip Viewed", "", {}));
  tova_api::SetInstance(nullptr);

  ASSERT_EQ(hub->routes.size(), 3u);
  EXPECT_EQ(hub->routes[0], "analytics/track");
  EXPECT_EQ(hub->bodies[0], nlohmann::json::parse(
                                R"({"event":"Clip Viewed","user_id":"","properties":{"app":"reelmark","clip_id":"c"}})"));
  EXPECT_EQ(hub->bodies[1]["properties"], nlohmann::json::parse(R"({"app":"reelmark"})"));
}

}  // namespace reelmark_analytics_test
