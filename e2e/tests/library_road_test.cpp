// The game library in the running suite: the core's readiness scans the library, whose
// broadcast reaches the desktop client's push socket, and the client adds, lists and removes a
// game of its own through the hub's main API.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/desktop_client.h"
#include "e2e/support/suite.h"

namespace library_road_test {

namespace fs = std::filesystem;

class LibraryRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    auto suite = e2e::Suite::Install(fs::temp_directory_path() / ("e2e_library_" + std::to_string(::getpid())));
    ASSERT_TRUE(suite) << suite.error().Text();
    suite_ = std::move(*suite);
    auto started = suite_->StartHub();
    ASSERT_TRUE(started) << started.error().Text();
    auto client = e2e::DesktopClient::Connect(*suite_);
    ASSERT_TRUE(client) << client.error().Text();
    client_ = std::move(*client);
  }
  void TearDown() override {
    if (suite_ && (HasFailure() || std::getenv("KV_E2E_SHOW_LOG"))) std::cerr << "hub log:\n" << e2e::Read(suite_->home() / "Logs" / "tova-errorlog.txt");
    suite_.reset();
  }

  std::unique_ptr<e2e::Suite> suite_;
  std::unique_ptr<e2e::DesktopClient> client_;
};

TEST_F(LibraryRoad, TheCoresReadinessScansAndTheClientKeepsItsOwnGames) {
  auto sock = client_->OpenSock();
  ASSERT_TRUE(sock) << sock.error().Text();
  // The core reports ready once its lighting service answers: the automatic scan follows.
  auto scanned = (*sock)->WaitForEvent("EVENT_APPLICATIONS_SCANNED", std::chrono::seconds(90));
  ASSERT_TRUE(scanned) << scanned.error().Text();
  ASSERT_TRUE(scanned->contains("applications")) << scanned->dump();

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
  auto afterAdd = (*sock)->WaitForEvent("EVENT_APPLICATIONS_SCANNED");
  ASSERT_TRUE(afterAdd) << afterAdd.error().Text();

  auto listed = client_->Get("/scannedGames");
  ASSERT_TRUE(listed) << listed.error().Text();
  ASSERT_EQ(listed->status, 200);
  bool found = false;
  const nlohmann::json stored = nlohmann::json::parse(listed->body);
  for (const auto& g : stored["scannedGames"]) {
    if (g["unique_identifier"] == "-1_Pong") found = true;
  }
  EXPECT_TRUE(found) << listed->body;

  auto removed = client_->Do("DELETE", "/scannedGames/-1_Pong");
  ASSERT_TRUE(removed) << removed.error().Text();
  EXPECT_EQ(removed->status, 200) << removed->body;
  auto afterRemove = (*sock)->WaitForEvent("EVENT_APPLICATIONS_SCANNED");
  ASSERT_TRUE(afterRemove) << afterRemove.error().Text();
  for (const auto& g : (*afterRemove)["applications"]) EXPECT_NE(g["unique_identifier"], "-1_Pong");
}

}  // namespace library_road_test
