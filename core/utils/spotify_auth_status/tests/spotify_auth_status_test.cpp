#include "core/utils/spotify_auth_status/spotify_auth_status.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/frontend/outgoing/tests/recording_push.h"

namespace core::utils::spotify_auth_status {
namespace spotify_auth_status_test {

namespace fs = std::filesystem;

TEST(CoreSpotifyAuthStatus, SignOutClearsTheFlagTellsTheClientAndRemovesATokenFile) {
  EXPECT_FALSE(SpotifyAuthStatus());
  SetSpotifyAuthStatus(true);
  auto push = std::make_shared<frontend::outgoing::testing::RecordingPushServer>();
  auto model = std::make_shared<frontend::outgoing::OutgoingModel>(push);
  ASSERT_TRUE(DeleteSpotifyToken(model));
  EXPECT_FALSE(SpotifyAuthStatus());
  EXPECT_EQ(push->Sent(), std::vector<std::string>{R"(spotifyAuthStatus {"authenticated":false})"});

  // With a token file: removed; a missing one is no error; a folder that is not empty is.
  const fs::path dir = fs::temp_directory_path() / ("spotify_" + std::to_string(::getpid()));
  fs::create_directories(dir / "busy");
  std::ofstream(dir / "token.json") << "{}";
  std::ofstream(dir / "busy" / "x") << "x";
  EXPECT_TRUE(DeleteSpotifyToken(model, (dir / "token.json").string()));
  EXPECT_FALSE(fs::exists(dir / "token.json"));
  EXPECT_TRUE(DeleteSpotifyToken(model, (dir / "token.json").string()));
  EXPECT_FALSE(DeleteSpotifyToken(model, (dir / "busy").string()));
  EXPECT_EQ(push->Sent().size(), 4u);
  fs::remove_all(dir);
}

}  // namespace spotify_auth_status_test
}  // namespace core::utils::spotify_auth_status
