// The game library in the running suite: each readiness of the core scans the library, whose
// broadcast reaches the desktop client's push socket, and the client adds, lists and removes a
// game of its own through the hub's main API.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/desktop_client.h"
#include "e2e/support/suite.h"
#include "e2e/support/client_road.h"

namespace e2e_library_road_test {

namespace fs = std::filesystem;

class LibraryRoad : public e2e::ClientRoadTest {
 protected:
  LibraryRoad() : ClientRoadTest("e2e_library") {}
};

// The library in the next broadcast for which `holds` is true, skipping the others.
base::Result<nlohmann::json> NextLibrary(e2e::ClientSock& sock, const std::function<bool(const nlohmann::json&)>& holds) {
  for (;;) {
    auto scanned = sock.WaitForEvent("EVENT_APPLICATIONS_SCANNED", std::chrono::seconds(60));
    if (!scanned) return scanned;
    if (holds((*scanned)["applications"])) return scanned;
  }
}

bool Lists(const nlohmann::json& games, const std::string& uid) {
  if (!games.is_array()) return false;
  for (const auto& g : games) {
    if (g["unique_identifier"] == uid) return true;
  }
  return false;
}

TEST_F(LibraryRoad, EachReadinessOfTheCoreScansAndTheClientKeepsItsOwnGames) {
  auto sock = client_->OpenSock();
  ASSERT_TRUE(sock) << sock.error().Text();
  // The core's first readiness may come before the socket is open; a core killed outright is
  // started again by the hub, and its readiness scans again.
  std::vector<int> cores;
  ASSERT_TRUE(e2e::WaitFor([&] {
    cores = e2e::Children(suite_->hub().Pid(), suite_->coreProgram());
    return cores.size() == 1 && !suite_->CoreAddress().empty();
  }));
  ASSERT_EQ(::kill(cores[0], SIGKILL), 0);
  auto scanned = NextLibrary(**sock, [](const nlohmann::json& games) { return games.is_array(); });
  ASSERT_TRUE(scanned) << scanned.error().Text();
  EXPECT_TRUE(e2e::WaitFor([&] {
    auto now = e2e::Children(suite_->hub().Pid(), suite_->coreProgram());
    return now.size() == 1 && now[0] != cores[0];
  }));

  const fs::path exe = suite_->home() / "Games" / "Pong" / "bin64" / "pong";
  fs::create_directories(exe.parent_path());
  std::ofstream(exe) << "#!/bin/sh\n";
  fs::permissions(exe, fs::perms::owner_all);
  auto added = client_->Do("PUT", "/addGame", nlohmann::json({{"path", exe.string()}}).dump());
  ASSERT_TRUE(added) << added.error().Text();
  ASSERT_EQ(added->status, 200) << added->body;
  auto game = nlohmann::json::parse(added->body)["addGame"];
  EXPECT_EQ(game["name"], "Pong");
  EXPECT_EQ(game["unique_identifier"], "-1_Pong");
  auto afterAdd = NextLibrary(**sock, [](const nlohmann::json& games) { return Lists(games, "-1_Pong"); });
  ASSERT_TRUE(afterAdd) << afterAdd.error().Text();

  auto listed = client_->Get("/scannedGames");
  ASSERT_TRUE(listed) << listed.error().Text();
  ASSERT_EQ(listed->status, 200);
  const nlohmann::json stored = nlohmann::json::parse(listed->body);
  EXPECT_TRUE(Lists(stored["scannedGames"], "-1_Pong")) << listed->body;

  auto removed = client_->Do("DELETE", "/scannedGames/-1_Pong");
  ASSERT_TRUE(removed) << removed.error().Text();
  EXPECT_EQ(removed->status, 200) << removed->body;
  auto afterRemove = NextLibrary(**sock, [](const nlohmann::json& games) {
    return games.is_array() && !Lists(games, "-1_Pong");
  });
  ASSERT_TRUE(afterRemove) << afterRemove.error().Text();
}

}  // namespace e2e_library_road_test
