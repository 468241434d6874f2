// The installed Discord bridge through the real hub and core: started as log-in starts it, with
// the application id of the user's settings file, it finds Discord's Flatpak client on its IPC
// socket; a Discord notification, posted as the game "DISCORD", lights the demo keyboard, the
// burst's reset follows, and the user's mute shows on the keyboard, again after a reconnection.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/suite.h"
#include "lib/base/json.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/testing/testing.h"
#include "shared/executils/executils.h"
#include "vyrel-discord/discordrpc/discordrpc.h"
#include "vyrel-discord/tests/fake_discord.h"

namespace discord_bridge_road_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Read;
using e2e::WaitFor;
using nlohmann::json;

const std::vector<int> kFunctionKeys = {0x3a, 0x3b, 0x3c, 0x3d, 0x3e, 0x3f, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45};
const std::vector<int> kNumberKeys = {0x1e, 0x1f, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27};

struct KeyReport {
  std::int64_t micros;
  std::string hex;
};

// The user's mute on the number keys: red for 1, blue for 0 (the event's range is 0 to 1).
const json kMuteGradient = {{"device-type", "keyboard"}, {"zone", "number-keys"}, {"mode", "color"},
                            {"color", {{"gradient", {{"zero", {{"red", 0}, {"green", 0}, {"blue", 255}}},
                                                     {"hundred", {{"red", 255}, {"green", 0}, {"blue", 0}}}}}}}};

// What the number keys said of the mute, in order.
std::vector<std::string> MuteReports(const e2e::Suite& suite) {
  const std::string muted = e2e::KeyColors(255, 0, 0, kNumberKeys), unmuted = e2e::KeyColors(0, 0, 255, kNumberKeys);
  std::vector<std::string> out;
  for (const auto& line : e2e::ReadTrace(suite.trace())) {
    if (line.device != "keyboard" || line.kind != "output") continue;
    if (line.hex == muted) out.push_back("muted");
    if (line.hex == unmuted) out.push_back("unmuted");
  }
  return out;
}

// Discord's Flatpak client in the runtime folder `run`, its user muted.
std::unique_ptr<vyrel_discord_testing::FakeIpcDiscord> MutedDiscord(const fs::path& run) {
  fs::create_directories(run / "app" / "com.discordapp.Discord");
  auto discord = std::make_unique<vyrel_discord_testing::FakeIpcDiscord>(
      (run / "app" / "com.discordapp.Discord" / "discord-ipc-0").string());
  discord->SetResponder([](const json& f) {
    json r = vyrel_discord_testing::FakeDiscord::Answer(f);
    if (f.value("cmd", "") == "GET_VOICE_SETTINGS") r["data"] = {{"mute", true}, {"deaf", false}};
    return r;
  });
  return discord;
}

// The user's own application id: the build sets none by default.
const std::string kApplicationId = "424242424242424242";

// The installed bridge as log-in starts it: its autostart entry's Exec line, with the hub's
// runtime folder (where the hub keeps the copy of coreProps.json the bridge reads), a data folder
// of the test's own holding a token from an earlier session and the user's application id, and
// the home `dir`. Killed when the test leaves it running.
struct InstalledBridge {
  InstalledBridge(const e2e::Suite& suite, const fs::path& dir) : data(dir / "data" / "kelvara-tova") {
    fs::create_directories(data);
    std::ofstream(data / "discordTokens.json") << R"({"access_token":"saved","token_type":"Bearer"})";
    std::ofstream(data / "discordSettings.json") << json{{"applicationId", kApplicationId}}.dump();
    const std::string entry = Read(suite.home() / "install" / "etc" / "xdg" / "autostart" / "com.kelvara.VyrelDiscord.desktop");
    const size_t exec = entry.find("\nExec=\"");
    if (exec == std::string::npos) return;
    const size_t from = exec + 7;
    const std::string program = entry.substr(from, entry.find('"', from) - from);
    cmd = std::make_unique<executils::Cmd>(program, std::vector<std::string>{program});
    cmd->Env = std::vector<std::string>{"HOME=" + dir.string(), "XDG_RUNTIME_DIR=" + suite.runtime().string(),
                                        "XDG_DATA_HOME=" + (dir / "data").string(), "PATH=/usr/bin:/bin"};
    cmd->Stdout = executils::Stream::Capture;
    cmd->Stderr = executils::Stream::Capture;
    if (!cmd->Start()) cmd.reset();
  }
  ~InstalledBridge() {
    if (cmd && !cmd->Exited()) {
      (void)cmd->Signal(SIGKILL);
      (void)cmd->Wait();
    }
  }
  std::string Log() const { return Read(data / "Logs" / "discord_logs.txt"); }

  fs::path data;
  std::unique_ptr<executils::Cmd> cmd;
};

TEST(DiscordBridgeRoad, TheInstalledBridgeFindsDiscordOnItsSocketAndANotificationLightsTheKeyboard) {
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

  auto registered = post("/register_game_event", {{"game", "DISCORD"}, {"event", "USER_MUTED_SELF"}, {"min_value", 0}, {"max_value", 1}});
  ASSERT_TRUE(registered && registered->status == 200) << (registered ? registered->body : registered.error().Text());
  auto bound = post("/bind_game_event", {{"game", "DISCORD"}, {"event", "USER_MUTED_SELF"}, {"handlers", {kMuteGradient}}});
  ASSERT_TRUE(bound && bound->status == 200) << (bound ? bound->body : bound.error().Text());

  // The bridge as log-in starts it, with Discord's Flatpak client on its IPC socket.
  const fs::path run = (*suite)->runtime();
  ASSERT_TRUE(WaitFor([&] { return fs::exists(run / "coreProps.json"); })) << "the hub's runtime copy";
  auto muted = MutedDiscord(run);
  auto& discord = *muted;
  ASSERT_TRUE(discord.Listening());
  InstalledBridge installed(**suite, dir);
  ASSERT_TRUE(installed.cmd);
  executils::Cmd& bridge = *installed.cmd;
  const fs::path data = installed.data;
  ASSERT_TRUE(discord.WaitForCommand("GET_SELECTED_VOICE_CHANNEL")) << installed.Log();
  EXPECT_EQ(discord.Handshake()["client_id"], kApplicationId) << "the settings file's id";
  EXPECT_EQ(discord.Frames().front()["cmd"], "AUTHENTICATE") << "the held token, no consent asked";
  auto muteReports = [&] { return MuteReports(**suite); };
  ASSERT_TRUE(WaitFor([&] { return !muteReports().empty(); }, 10s)) << installed.Log();
  EXPECT_EQ(muteReports(), std::vector<std::string>{"muted"}) << "muted from the start, never unmuted first";
  EXPECT_EQ(discord.Frames().front()["args"]["access_token"], "saved");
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

  // Discord closes the socket: the bridge says so in its log and comes back.
  discord.SendRaw(discordrpc::IpcFrame(discordrpc::IpcOp::kClose, R"({"code":1000,"message":"client quit"})"));
  ASSERT_TRUE(WaitFor([&] { return discord.Connections() == 2; }, 20s));
  ASSERT_TRUE(discord.WaitForCommand("AUTHENTICATE", 2));
  // Still muted after the reconnection: the keyboard says so again, and never showed unmuted.
  ASSERT_TRUE(WaitFor([&] { return muteReports().size() >= 2; }, 10s)) << installed.Log();
  EXPECT_EQ(muteReports(), (std::vector<std::string>{"muted", "muted"}));
  ASSERT_TRUE(bridge.Signal(SIGTERM));
  (void)bridge.Wait();
  EXPECT_EQ(bridge.ExitCode(), 1) << bridge.CapturedStderr();

  // Its files: the token rewritten 0600 in the data folder, its lines in its log there, and of
  // the bridge's nothing in the runtime folder but its lock.
  struct stat st {};
  ASSERT_EQ(::stat((data / "discordTokens.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(json::parse(Read(data / "discordTokens.json"))["access_token"], "saved");
  EXPECT_NE(Read(data / "Logs" / "discord_logs.txt").find("ReadMessage err: client quit"), std::string::npos)
      << Read(data / "Logs" / "discord_logs.txt");
  EXPECT_TRUE(fs::exists(run / "vyrel-discord.lock"));
  EXPECT_FALSE(fs::exists(run / "discordTokens.json"));
  EXPECT_FALSE(fs::exists(run / "Logs" / "discord_logs.txt"));
  (*suite)->KillAll();
  suite->reset();
  fs::remove_all(dir);
}

// Log-in: the bridge starts before the hub, finds Discord and is told the user is muted while no
// hub can be reached; once the hub answers, the mute reaches it and the keyboard shows it.
TEST(DiscordBridgeRoad, AMuteFromBeforeTheHubShowsOnceTheHubIsUp) {
  const fs::path dir = fs::temp_directory_path() / ("e2e_discord_login_" + std::to_string(::getpid()));
  auto suite = e2e::Suite::Install(dir / "suite");
  ASSERT_TRUE(suite) << suite.error().Text();
  const fs::path run = (*suite)->runtime();
  fs::create_directories(run);
  auto discord = MutedDiscord(run);
  ASSERT_TRUE(discord->Listening());
  InstalledBridge installed(**suite, dir);
  ASSERT_TRUE(installed.cmd);
  ASSERT_TRUE(discord->WaitForCommand("GET_SELECTED_VOICE_CHANNEL")) << installed.Log();
  EXPECT_FALSE(fs::exists(run / "coreProps.json")) << "authenticated before the hub";

  // The hub starts; the handler is bound while its core starts (the hub keeps it for the core).
  auto started = (*suite)->StartHub();
  ASSERT_TRUE(started) << started.error().Text();
  ASSERT_TRUE(WaitFor([&] { return !(*suite)->PublicAddress().empty(); }));
  auto game = web::HttpClient::New(web::HttpClientOptions{});
  ASSERT_TRUE(game);
  auto post = [&](const std::string& route, const json& body) {
    return (*game)->Post("http://" + (*suite)->PublicAddress() + route, body.dump(), {{"Content-Type", "application/json"}});
  };
  ASSERT_TRUE(WaitFor([&] {
    auto registered = post("/register_game_event", {{"game", "DISCORD"}, {"event", "USER_MUTED_SELF"}, {"min_value", 0}, {"max_value", 1}});
    auto bound = post("/bind_game_event", {{"game", "DISCORD"}, {"event", "USER_MUTED_SELF"}, {"handlers", {kMuteGradient}}});
    return registered && registered->status == 200 && bound && bound->status == 200;
  }));
  EXPECT_TRUE(WaitFor([&] { return !MuteReports(**suite).empty(); }, 60s)) << installed.Log();
  const auto reports = MuteReports(**suite);
  EXPECT_EQ(std::count(reports.begin(), reports.end(), "unmuted"), 0) << installed.Log();
  (*suite)->KillAll();
  suite->reset();
  fs::remove_all(dir);
}

}  // namespace discord_bridge_road_test
