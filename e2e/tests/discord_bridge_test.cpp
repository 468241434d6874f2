// The Discord bridge through the real hub and core: a Discord notification, posted by the
// bridge as the game "DISCORD", lights the demo keyboard, and the burst's reset follows.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/suite.h"
#include "lib/base/json.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/testing/testing.h"
#include "vyrel-discord/bridge.h"
#include "vyrel-discord/tests/fake_discord.h"

namespace discord_bridge_road_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Read;
using e2e::WaitFor;
using nlohmann::json;

const std::vector<int> kFunctionKeys = {0x3a, 0x3b, 0x3c, 0x3d, 0x3e, 0x3f, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45};

struct KeyReport {
  std::int64_t micros;
  std::string hex;
};

TEST(DiscordBridgeRoad, ANotificationLightsTheKeyboardAndItsResetFollowsFiveSecondsLater) {
  const fs::path dir = fs::temp_directory_path() / ("e2e_discord_" + std::to_string(::getpid()));
  auto suite = e2e::Suite::Install(dir / "suite");
  ASSERT_TRUE(suite) << suite.error().Text();
  auto started = (*suite)->StartHub();
  ASSERT_TRUE(started) << started.error().Text();
  ASSERT_TRUE(WaitFor([&] { return !(*suite)->PublicAddress().empty() && !(*suite)->CoreAddress().empty(); }))
      << Read((*suite)->home() / "coreProps.json");
  const std::string address = (*suite)->PublicAddress();
  auto game = web::HttpClient::New(web::HttpClientOptions{});
  ASSERT_TRUE(game);
  auto post = [&](const std::string& route, const json& body) {
    return (*game)->Post("http://" + address + route, body.dump(), {{"Content-Type", "application/json"}});
  };
  auto keyReports = [&] {
    std::vector<KeyReport> out;
    for (const auto& line : e2e::ReadTrace((*suite)->trace())) {
      if (line.device == "keyboard" && line.kind == "output" && line.hex.rfind("0021", 0) == 0) out.push_back({line.micros, line.hex});
    }
    return out;
  };

  // A handler bound to "DISCORD" "NOTIFICATION", as the main road binds one: the function keys
  // blue on every event of it, the reset to 0 included.
  const json handler = {{"device-type", "keyboard"}, {"zone", "function-keys"}, {"mode", "color"},
                        {"color", {{"red", 0}, {"green", 0}, {"blue", 255}}}};
  const std::string lit = e2e::KeyColors(0, 0, 255, kFunctionKeys);
  auto litReports = [&] {
    std::vector<std::int64_t> at;
    for (const auto& r : keyReports()) {
      if (r.hex == lit) at.push_back(r.micros);
    }
    return at;
  };
  // Until the core is ready the hub answers bindings without handing them on: bind until an
  // event of our own lights the keys.
  ASSERT_TRUE(WaitFor([&] {
    const size_t before = litReports().size();
    auto bound = post("/bind_game_event", {{"game", "DISCORD"}, {"event", "NOTIFICATION"}, {"handlers", {handler}}});
    if (!bound || bound->status != 200) return false;
    auto on = post("/game_event", {{"game", "DISCORD"}, {"event", "NOTIFICATION"}, {"data", {{"value", 1}}}});
    if (!on || on->status != 200) return false;
    return WaitFor([&] { return litReports().size() > before; }, 1s);
  })) << Read((*suite)->trace());

  // The bridge, with the hub's coreProps.json in its legacy folder and a Discord peer.
  fs::create_directories(dir / "legacy" / "Logs");
  fs::copy_file((*suite)->home() / "coreProps.json", dir / "legacy" / "coreProps.json");
  vyrel_discord_testing::FakeDiscord discord;
  ASSERT_TRUE(discord.Listening());
  vyrel_discord::Options o;
  o.legacyFolder = (dir / "legacy").string();
  o.clientID = "42";
  o.origin = "http://localhost";
  o.rpc.firstPort = o.rpc.lastPort = discord.Port();
  o.redirectOutput = false;
  o.handleSignals = false;
  std::ofstream(dir / "legacy" / "discordTokens.json") << R"({"access_token":"saved","token_type":"Bearer"})";
  discord.SetResponder([](const json& f) {
    if (f.value("cmd", "") == "GET_SELECTED_VOICE_CHANNEL") return json{{"cmd", "GET_SELECTED_VOICE_CHANNEL"}, {"nonce", f["nonce"]}, {"data", {{"id", ""}}}};
    return vyrel_discord_testing::FakeDiscord::Answer(f);
  });
  auto run = std::async(std::launch::async, [&] { return vyrel_discord::Run(o); });
  ASSERT_TRUE(discord.WaitForCommand("GET_SELECTED_VOICE_CHANNEL"));
  // The zero events after the authentication have been posted by now.
  std::this_thread::sleep_for(500ms);
  const size_t before = litReports().size();
  discord.Event("NOTIFICATION_CREATE", {{"title", "Ping"}, {"body", "from a friend"}});
  ASSERT_TRUE(WaitFor([&] { return litReports().size() > before; }, 10s)) << Read((*suite)->trace());
  // The burst's reset ("NOTIFICATION" with 0) runs the handler again five seconds later.
  ASSERT_TRUE(WaitFor([&] { return litReports().size() > before + 1; }, 15s)) << Read((*suite)->trace());
  auto at = litReports();
  EXPECT_GE(at[before + 1] - at[before], 4'500'000) << "the reset comes 5 s after the notification";
  EXPECT_EQ(at.size(), before + 2);

  // Refused: the bridge ends with 40 and tells the hub the game stopped.
  discord.SetResponder([](const json& f) {
    std::string cmd = f.value("cmd", "");
    if (cmd != "AUTHENTICATE" && cmd != "AUTHORIZE") return vyrel_discord_testing::FakeDiscord::Answer(f);
    return json{{"cmd", cmd}, {"nonce", f["nonce"]}, {"evt", "ERROR"}, {"data", {{"code", 4009}, {"message", "denied"}}}};
  });
  discord.DropConnection();
  ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(run.get(), 40);
  (*suite)->KillAll();
  suite->reset();
  fs::remove_all(dir);
}

}  // namespace discord_bridge_road_test
