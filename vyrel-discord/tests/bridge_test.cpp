#include "vyrel-discord/bridge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "lib/web/testing/testing.h"
#include "vyrel-discord/tests/fake_discord.h"

namespace vyrel_discord {
namespace bridge_test {

using nlohmann::json;

struct Posted {
  std::string event;
  int value;
  json frame;
};

// The RPC connection and the game, recorded.
class Session {
 public:
  Session() {
    Ports p;
    p.sendMessage = [this](const std::string& c, const json& a, discordrpc::CommandHandler h) {
      std::lock_guard lock(mu);
      commands.push_back(c + " " + a.dump());
      pending[c] = std::move(h);
    };
    p.registerHandler = [this](const std::string& e, const json& a, discordrpc::EventHandler) {
      std::lock_guard lock(mu);
      subscriptions.push_back("+" + e + " " + a.dump());
    };
    p.unregisterHandler = [this](const std::string& e) {
      std::lock_guard lock(mu);
      subscriptions.push_back("-" + e);
    };
    p.selfId = [] { return std::string("self-1"); };
    p.sendEvent = [this](const std::string& e, const json& d) {
      std::lock_guard lock(mu);
      posted.push_back({e, d["value"].get<int>(), d["frame"]});
      order.push_back("event " + e);
    };
    bridge = std::make_unique<Bridge>(p, std::chrono::milliseconds(300));
    bridge->StartResetTasks();
  }
  // Answers the last command of that name; with an error when `data` is null.
  void Reply(const std::string& command, const json& data) {
    discordrpc::CommandHandler h;
    {
      std::lock_guard lock(mu);
      h = pending[command];
    }
    ASSERT_TRUE(h) << command;
    if (data.is_null()) {
      h(json(), base::Error::New("refused"));
    } else {
      h(data, std::nullopt);
    }
  }
  std::vector<Posted> Take() {
    std::lock_guard lock(mu);
    return std::exchange(posted, {});
  }
  static json Member(const std::string& id, const std::string& nick, bool selfMute = false) {
    return {{"nick", nick}, {"user", {{"id", id}, {"username", nick}}}, {"voice_state", {{"self_mute", selfMute}}}, {"mute", false}};
  }
  void Join(const std::vector<json>& members, const std::string& name = "Lobby") {
    bridge->voiceSelectCallback({{"channel_id", "c1"}, {"guild_id", "g"}});
    bridge->populateVoiceChannel({{"id", "c1"}, {"name", name}, {"voice_states", members}}, std::nullopt);
  }

  std::mutex mu;
  std::vector<std::string> commands, subscriptions, order;
  std::map<std::string, discordrpc::CommandHandler> pending;
  std::vector<Posted> posted;
  std::unique_ptr<Bridge> bridge;
};

std::vector<std::string> Names(const std::vector<Posted>& p) {
  std::vector<std::string> out;
  for (const auto& e : p) out.push_back(e.event + "=" + std::to_string(e.value) + ":" + e.frame.value("user", e.frame.value("title", "")));
  return out;
}

TEST(DiscordBridge, AfterAuthenticationTheZeroEventsInOrderThenTheSelectedChannel) {
  Session s;
  s.bridge->Authenticated();
  auto p = s.Take();
  std::vector<std::string> want = {"NOTIFICATION=0:"};
  for (int n = 1; n <= 10; ++n) want.push_back("USER_TALKING_" + std::to_string(n) + "=0:");
  for (const char* e : {"USER_TALKING_ANY", "USER_TALKING_SELF", "USER_JOINED_VOICE", "USER_LEFT_VOICE",
                        "SELF_JOINED_VOICE", "SELF_LEFT_VOICE"}) {
    want.push_back(std::string(e) + "=0:");
  }
  EXPECT_EQ(Names(p), want) << "no fixed mute: it goes once the client has told it";
  EXPECT_EQ(p[0].frame, (json{{"title", ""}, {"message", ""}}));
  EXPECT_EQ(p[1].frame, (json{{"channel", ""}, {"user", ""}}));
  EXPECT_EQ(s.commands, (std::vector<std::string>{"GET_VOICE_SETTINGS null", "GET_SELECTED_VOICE_CHANNEL null"}));
  s.Reply("GET_SELECTED_VOICE_CHANNEL", {{"id", ""}});
  EXPECT_EQ(s.commands.size(), 2u) << "no channel: nothing more";
  s.Reply("GET_SELECTED_VOICE_CHANNEL", {{"id", "c7"}});
  EXPECT_EQ(s.commands.back(), R"(GET_CHANNEL {"channel_id":"c7"})");
}

// After each authentication the user's own mute is sent as the client has it: its voice settings
// (mute or deafen), else the user's entry in the channel, else 0. A reconnection while muted says 1
// again, with no 0 before it.
TEST(DiscordBridge, TheOwnMuteAfterEachAuthenticationIsTheClients) {
  const json none = json();  // an error reply
  auto channel = [](json member) {
    return json{{"id", "c1"}, {"name", "Lobby"}, {"voice_states", json::array({member, Session::Member("o", "other")})}};
  };
  const json muted = channel(Session::Member("self-1", "me", true));
  json deafenedMember = Session::Member("self-1", "me");
  deafenedMember["voice_state"]["self_deaf"] = true;
  const json deafened = channel(deafenedMember);
  const json unmuted = channel(Session::Member("self-1", "me"));
  struct Case {
    const char* what;
    json settings, selected, channel;  // channel: the GET_CHANNEL reply, when asked
    std::vector<std::string> mutes;    // the USER_MUTED_SELF events, over two authentications
  };
  const std::vector<Case> cases = {
      {"muted in the settings, in no channel", {{"mute", true}, {"deaf", false}}, {{"id", ""}}, none,
       {"USER_MUTED_SELF=1:", "USER_MUTED_SELF=1:"}},
      {"deafened in the settings", {{"mute", false}, {"deaf", true}}, {{"id", ""}}, none,
       {"USER_MUTED_SELF=1:", "USER_MUTED_SELF=1:"}},
      {"settings refused, muted in the channel", none, {{"id", "c1"}}, muted,
       {"USER_MUTED_SELF=1:me", "USER_MUTED_SELF=1:me"}},
      {"settings refused, deafened in the channel", none, {{"id", "c1"}}, deafened,
       {"USER_MUTED_SELF=1:me", "USER_MUTED_SELF=1:me"}},
      {"settings refused, in no channel", none, {{"id", ""}}, none, {"USER_MUTED_SELF=0:", "USER_MUTED_SELF=0:"}},
      {"settings refused, the channel too", none, {{"id", "c1"}}, none, {"USER_MUTED_SELF=0:", "USER_MUTED_SELF=0:"}},
      {"not muted: one 0 a session, the channel agreeing", {{"mute", false}}, {{"id", "c1"}}, unmuted,
       {"USER_MUTED_SELF=0:", "USER_MUTED_SELF=0:"}},
  };
  for (const auto& c : cases) {
    Session s;
    for (int session = 0; session < 2; ++session) {
      s.bridge->Authenticated();
      s.Reply("GET_VOICE_SETTINGS", c.settings);
      s.Reply("GET_SELECTED_VOICE_CHANNEL", c.selected);
      if (c.selected.value("id", "") != "") s.Reply("GET_CHANNEL", c.channel);
    }
    std::vector<std::string> mutes;
    for (const auto& n : Names(s.Take())) {
      if (n.starts_with("USER_MUTED_SELF")) mutes.push_back(n);
    }
    EXPECT_EQ(mutes, c.mutes) << c.what;
  }
}

TEST(DiscordBridge, VoiceChannelRows) {
  struct Case {
    const char* what;
    std::function<void(Session&)> script;
    std::vector<std::string> want;
  };
  std::vector<json> eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back(Session::Member("u" + std::to_string(i), std::string(1, char('a' + i))));
  const std::vector<Case> cases = {
      {"a1, B2, c3 joined in sorted order",
       [](Session& s) {
         s.Join({Session::Member("3", "c3"), Session::Member("1", "a1"), Session::Member("2", "B2"), Session::Member("self-1", "zz")});
       },
       {"SELF_JOINED_VOICE=1:zz", "USER_TALKING_1=0:a1", "USER_TALKING_2=0:B2", "USER_TALKING_3=0:c3",
        "USER_TALKING_4=0:zz"}},
      {"eleven members: the last sorted gets no slot but counts",
       [&](Session& s) {
         s.Join(eleven);
         s.Take();
         s.bridge->speakingStartCallback({{"user_id", "u10"}});
       },
       {"USER_TALKING_ANY=1:k"}},
      {"X and Y talking",
       [](Session& s) {
         s.Join({Session::Member("x", "X"), Session::Member("y", "Y")});
         s.Take();
         s.bridge->speakingStartCallback({{"user_id", "x"}});
         s.bridge->speakingStartCallback({{"user_id", "y"}});
         s.bridge->speakingStopCallback({{"user_id", "x"}});
         s.bridge->speakingStopCallback({{"user_id", "y"}});
         s.bridge->speakingStartCallback({{"user_id", "nobody"}});
       },
       {"USER_TALKING_1=1:X", "USER_TALKING_ANY=1:X", "USER_TALKING_2=1:Y", "USER_TALKING_ANY=2:Y", "USER_TALKING_1=0:X",
        "USER_TALKING_2=0:Y", "USER_TALKING_ANY=0:"}},
      {"own join, leave, talking and mute send no user joins",
       [](Session& s) {
         s.Join({Session::Member("o", "other")});
         s.Take();
         s.bridge->voiceStateCreateCallback(Session::Member("self-1", "me"));
         s.bridge->speakingStartCallback({{"user_id", "self-1"}});
         s.bridge->voiceStateUpdateCallback(Session::Member("self-1", "me", true));
         s.bridge->voiceStateDeleteCallback(Session::Member("self-1", "me", true));
         s.bridge->voiceStateCreateCallback(Session::Member("n", "newcomer"));
         s.bridge->voiceStateDeleteCallback(Session::Member("n", "newcomer"));
         s.bridge->voiceStateUpdateCallback({{"nick", 7}});  // undecodable: ignored
       },
       {"USER_TALKING_1=0:me", "USER_TALKING_2=0:other", "USER_TALKING_1=1:me", "USER_TALKING_ANY=1:me",
        "USER_TALKING_SELF=1:me", "USER_MUTED_SELF=1:me", "USER_TALKING_1=0:other", "USER_TALKING_2=0:",
        "USER_TALKING_ANY=0:", "USER_JOINED_VOICE=1:newcomer", "USER_TALKING_1=0:newcomer", "USER_TALKING_2=0:other",
        "USER_TALKING_1=0:other", "USER_TALKING_2=0:", "USER_LEFT_VOICE=1:newcomer"}},
      {"a channel move sends no SELF_LEFT_VOICE; leaving does",
       [](Session& s) {
         s.Join({Session::Member("a", "A")}, "First");
         s.Take();
         s.Join({Session::Member("b", "B")}, "Second");
         s.bridge->voiceSelectCallback({{"channel_id", ""}});
       },
       {"USER_TALKING_1=0:", "SELF_JOINED_VOICE=2:", "USER_TALKING_1=0:B", "USER_TALKING_1=0:", "SELF_LEFT_VOICE=1:"}},
  };
  for (const auto& c : cases) {
    Session s;
    c.script(s);
    EXPECT_EQ(Names(s.Take()), c.want) << c.what;
  }
}

TEST(DiscordBridge, SubscriptionsFollowTheChannelAndFramesCarryIt) {
  Session s;
  s.Join({Session::Member("a", "A")}, "First");
  s.Join({Session::Member("b", "B")}, "Second");
  s.bridge->voiceSelectCallback({{"channel_id", ""}});
  std::vector<std::string> want;
  for (const char* id : {"c1", "c1"}) {
    for (const char* e : {"VOICE_STATE_CREATE", "VOICE_STATE_UPDATE", "VOICE_STATE_DELETE", "SPEAKING_START", "SPEAKING_STOP"}) {
      want.push_back(std::string("+") + e + R"( {"channel_id":")" + id + "\"}");
    }
  }
  for (const char* e : {"VOICE_STATE_CREATE", "VOICE_STATE_UPDATE", "VOICE_STATE_DELETE", "SPEAKING_START", "SPEAKING_STOP"}) {
    want.push_back(std::string("-") + e);
  }
  EXPECT_EQ(s.subscriptions, want);
  auto p = s.Take();
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p.back().event, "SELF_LEFT_VOICE");
  EXPECT_EQ(p.back().frame, (json{{"channel", "Second"}, {"user", ""}}));
}

TEST(DiscordBridge, BurstsCountUpAndResetAfterTheQuietTime) {
  Session s;
  for (int i = 1; i <= 3; ++i) s.bridge->notificationCallback({{"title", "T" + std::to_string(i)}, {"body", "b"}});
  auto p = s.Take();
  ASSERT_EQ(p.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p[i].value, i + 1);
  EXPECT_EQ(p[2].frame, (json{{"title", "T3"}, {"message", "b"}}));
  std::vector<Posted> reset;
  for (int i = 0; i < 100 && reset.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    reset = s.Take();
  }
  ASSERT_EQ(reset.size(), 1u);
  EXPECT_EQ(reset[0].event, "NOTIFICATION");
  EXPECT_EQ(reset[0].value, 0);
  EXPECT_EQ(reset[0].frame, (json{{"title", ""}, {"message", ""}}));
  s.bridge->notificationCallback({{"title", "again"}, {"body", ""}});
  EXPECT_EQ(s.Take().at(0).value, 1);
  s.bridge->notificationCallback({{"title", 3}});  // undecodable: ignored
  EXPECT_TRUE(s.Take().empty());
}

}  // namespace bridge_test
}  // namespace vyrel_discord

namespace vyrel_discord {
namespace bridge_run_test {

namespace fs = std::filesystem;
using nlohmann::json;
using vyrel_discord_testing::FakeDiscord;
using vyrel_discord_testing::TokenService;

std::vector<std::string> Events(const web::testing::TestServer& hub) {
  std::vector<std::string> out;
  for (const auto& r : hub.Requests()) {
    if (r.path != "/game_event") {
      out.push_back(r.path);
      continue;
    }
    json b = json::parse(r.body);
    out.push_back(b["event"].get<std::string>() + "=" + std::to_string(b["data"]["value"].get<int>()));
  }
  return out;
}

// The game events alone, without heartbeats (which come on their own task at any moment).
std::vector<std::string> GameEvents(const web::testing::TestServer& hub) {
  std::vector<std::string> out;
  for (const auto& e : Events(hub)) {
    if (e != "/game_heartbeat") out.push_back(e);
  }
  return out;
}

bool Eventually(const std::function<bool()>& pred) { return FakeDiscord::WaitFor(pred); }

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The runtime folder `dir` with its data folder inside, the Discord client on a port only, the
// token service, and the process's own output and signals left alone.
Options TestOptions(const fs::path& dir, const FakeDiscord& discord, const TokenService& tokens) {
  Options o;
  o.legacyFolder = dir.string();
  o.dataFolder = (dir / "data").string();
  o.clientID = "42";
  o.origin = "http://localhost";
  o.tokenURL = tokens.server->Url("/discord/auth");
  o.tokenPinnedPem = tokens.server->CertificatePem();
  o.rpc.firstPort = o.rpc.lastPort = discord.Port();
  o.rpc.backoff.initial = std::chrono::milliseconds(2);
  o.rpc.backoff.maxInterval = std::chrono::milliseconds(50);  // redials after a lost socket stay quick
  o.gameRetryDelay = std::chrono::milliseconds(20);
  o.rpc.ipcFolders = std::vector<std::string>{};
  o.redirectOutput = false;
  o.handleSignals = false;
  return o;
}

TEST(DiscordBridgeRun, ASessionFromAuthorisationToRefusal) {
  fs::path dir = fs::temp_directory_path() / ("bridge-run-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto hub = std::move(*web::testing::TestServer::Start({.tls = false}));
  hub->SetHandler([](const web::testing::RecordedRequest&) { return web::testing::ScriptedResponse{200, {}, "{}"}; });
  std::ofstream(dir / "coreProps.json") << json{{"address", hub->Address()}}.dump();
  FakeDiscord discord;
  TokenService tokens;

  Options o = TestOptions(dir, discord, tokens);
  o.resetDelay = std::chrono::milliseconds(300);
  o.heartbeatDelay = std::chrono::milliseconds(50);
  auto run = std::async(std::launch::async, [&] { return vyrel_discord::Run(o); });

  ASSERT_TRUE(discord.WaitForCommand("GET_SELECTED_VOICE_CHANNEL"));
  std::vector<std::string> subscribed;
  for (const auto& c : discord.Commands()) {
    if (c.starts_with("SUBSCRIBE")) subscribed.push_back(c);
  }
  std::sort(subscribed.begin(), subscribed.end());
  EXPECT_EQ(subscribed, (std::vector<std::string>{"SUBSCRIBE NOTIFICATION_CREATE", "SUBSCRIBE VOICE_CHANNEL_SELECT"}));
  ASSERT_TRUE(Eventually([&] { return GameEvents(*hub).size() >= 18; }));
  EXPECT_EQ(GameEvents(*hub)[0], "NOTIFICATION=0");
  EXPECT_EQ(GameEvents(*hub)[16], "SELF_LEFT_VOICE=0");
  EXPECT_EQ(GameEvents(*hub)[17], "USER_MUTED_SELF=0") << "the client's voice settings, once answered";
  struct stat st {};
  ASSERT_EQ(::stat((dir / "data" / "discordTokens.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const fs::path& folder : {dir / "data", dir / "data" / "Logs"}) {
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  EXPECT_FALSE(fs::exists(dir / "discordTokens.json")) << "nothing of the token in the runtime folder";
  std::ifstream saved(dir / "data" / "discordTokens.json");
  json token = json::parse(saved);
  EXPECT_EQ(token["access_token"], "fresh");
  EXPECT_EQ(token["refresh_token"], "r2");
  ASSERT_TRUE(Eventually([&] {
    for (const auto& e : Events(*hub)) {
      if (e == "/game_heartbeat") return true;
    }
    return false;
  }));

  // A notification, and its reset to 0 after the quiet time.
  size_t before = hub->Requests().size();
  discord.Event("NOTIFICATION_CREATE", {{"title", "Ping"}, {"body", "from a friend"}});
  ASSERT_TRUE(Eventually([&] {
    auto e = Events(*hub);
    return std::count(e.begin() + before, e.end(), "NOTIFICATION=0") == 1;
  }));
  auto e = Events(*hub);
  auto one = std::find(e.begin() + before, e.end(), "NOTIFICATION=1");
  ASSERT_NE(one, e.end());
  EXPECT_LT(one, std::find(e.begin() + before, e.end(), "NOTIFICATION=0"));
  for (const auto& r : hub->Requests()) {
    if (r.body.find("Ping") != std::string::npos) {
      EXPECT_EQ(json::parse(r.body)["data"]["frame"], (json{{"title", "Ping"}, {"message", "from a friend"}}));
    }
  }

  // A lost connection: "/stop_game", then after the saved token is used the zero events again.
  before = GameEvents(*hub).size();
  discord.DropConnection();
  ASSERT_TRUE(discord.WaitForCommand("GET_SELECTED_VOICE_CHANNEL", 2));
  ASSERT_TRUE(Eventually([&] { return GameEvents(*hub).size() >= before + 19; }));
  e = GameEvents(*hub);
  EXPECT_NE(std::find(e.begin() + before, e.end(), "/stop_game"), e.end());
  EXPECT_EQ(std::count(e.begin() + before, e.end(), "USER_TALKING_10=0"), 1);

  // Refused: the token no longer works and the user denies the authorisation.
  discord.SetResponder([](const json& f) {
    std::string cmd = f.value("cmd", "");
    if (cmd != "AUTHENTICATE" && cmd != "AUTHORIZE") return FakeDiscord::Answer(f);
    return json{{"cmd", cmd}, {"nonce", f["nonce"]}, {"evt", "ERROR"}, {"data", {{"code", 4009}, {"message", "denied"}}}};
  });
  discord.DropConnection();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(run.get(), 40);
  EXPECT_EQ(GameEvents(*hub).back(), "/stop_game");
  fs::remove_all(dir);
}

// Every command refused: the user denies the authorisation.
json Denied(const json& f) {
  return json{{"cmd", f.value("cmd", "")}, {"nonce", f["nonce"]}, {"evt", "ERROR"}, {"data", {{"code", 4009}, {"message", "denied"}}}};
}

// Ends a running bridge as a refusal does: the client refuses everything and drops the socket.
template <class Client>
void RefuseAndEnd(Client& discord, std::future<int>& run) {
  discord.SetResponder(Denied);
  discord.DropConnection();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(run.get(), 40);
}

// A folder of the test's own for the runtime and data folders, a hub and a Discord client.
class BridgeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/bridge-files-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    hub = std::move(*web::testing::TestServer::Start({.tls = false}));
    hub->SetHandler([](const web::testing::RecordedRequest&) { return web::testing::ScriptedResponse{200, {}, "{}"}; });
    std::ofstream(dir / "coreProps.json") << json{{"address", hub->Address()}}.dump();
  }
  void TearDown() override { fs::remove_all(dir); }
  Options Make() { return TestOptions(dir, discord, tokens); }
  static void WriteToken(const fs::path& path, const std::string& access) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << json{{"access_token", access}, {"token_type", "Bearer"}}.dump();
  }
  // Ends a running bridge as a refusal does.
  void Refuse(std::future<int>& run) { RefuseAndEnd(discord, run); }

  fs::path dir;
  std::unique_ptr<web::testing::TestServer> hub;
  FakeDiscord discord;
  TokenService tokens;
};

TEST_F(BridgeFiles, AnEarlierRuntimeTokenIsMovedToTheDataFolderAndUsed) {
  WriteToken(dir / "discordTokens.json", "earlier");
  Options o = Make();
  auto run = std::async(std::launch::async, [&] { return vyrel_discord::Run(o); });
  ASSERT_TRUE(discord.WaitForCommand("GET_SELECTED_VOICE_CHANNEL"));
  EXPECT_EQ(discord.Commands().front(), "AUTHENTICATE");
  EXPECT_EQ(discord.Frames().front()["args"]["access_token"], "earlier");
  EXPECT_FALSE(fs::exists(dir / "discordTokens.json"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "data" / "discordTokens.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the lock and the hub's file are the bridge's in the runtime folder.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"coreProps.json", "data", "vyrel-discord.lock"}));
  Refuse(run);

  // A token already in the data folder wins over one found in the runtime folder.
  WriteToken(dir / "data" / "discordTokens.json", "kept");
  WriteToken(dir / "discordTokens.json", "stale");
  FakeDiscord again;
  Options p = Make();
  p.rpc.firstPort = p.rpc.lastPort = again.Port();
  auto second = std::async(std::launch::async, [&] { return vyrel_discord::Run(p); });
  ASSERT_TRUE(again.WaitForCommand("AUTHENTICATE"));
  EXPECT_EQ(again.Frames().front()["args"]["access_token"], "kept");
  RefuseAndEnd(again, second);
}

TEST(BridgeBuiltIns, TheTokenURLIsEmptyExactlyWhenNoTokenServiceIsSet) {
  const std::string host = KV_DISCORD_TOKEN_HOST;
  EXPECT_EQ(BuiltInOptions().tokenURL, host.empty() ? std::string() : host + "/discord/auth");
}

TEST_F(BridgeFiles, WithoutATokenServiceAuthorizeIsNeverSent) {
  // No token: the bridge ends at start, before any connection.
  Options o = Make();
  o.tokenURL.clear();
  EXPECT_EQ(vyrel_discord::Run(o), 0);
  EXPECT_EQ(discord.Connections(), 0);

  // A held token still authenticates; refused, it ends the bridge with 0 rather than ask.
  WriteToken(dir / "data" / "discordTokens.json", "saved");
  auto run = std::async(std::launch::async, [&] { return vyrel_discord::Run(o); });
  ASSERT_TRUE(discord.WaitForCommand("GET_SELECTED_VOICE_CHANNEL"));
  discord.SetResponder([](const json& f) {
    json r = FakeDiscord::Answer(f);
    if (f.value("cmd", "") == "AUTHENTICATE") {
      r = {{"cmd", "AUTHENTICATE"}, {"nonce", f["nonce"]}, {"evt", "ERROR"}, {"data", {{"code", 4009}, {"message", "expired"}}}};
    }
    return r;
  });
  discord.DropConnection();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(run.get(), 0);
  for (const auto& c : discord.Commands()) EXPECT_NE(c, "AUTHORIZE");
}

TEST_F(BridgeFiles, ASecondBridgeSaysSoAndEndsWithZero) {
  WriteToken(dir / "data" / "discordTokens.json", "saved");
  Options o = Make();
  auto run = std::async(std::launch::async, [&] { return vyrel_discord::Run(o); });
  ASSERT_TRUE(discord.WaitForCommand("GET_SELECTED_VOICE_CHANNEL"));
  // The second one's standard error, caught in a file.
  const fs::path caught = dir / "stderr.txt";
  int saved = ::dup(2);
  int file = ::open(caught.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, 2);
  ::close(file);
  Options second = Make();
  const int status = vyrel_discord::Run(second);
  ::dup2(saved, 2);
  ::close(saved);
  EXPECT_EQ(status, 0);
  std::ifstream in(caught);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("another vyrel-discord is running (lock " + (dir / "vyrel-discord.lock").string() + ")"),
            std::string::npos)
      << text;
  EXPECT_EQ(discord.Connections(), 1) << "the second never reached Discord";
  Refuse(run);
}

// The own mute as the hub last has it.
std::string LastMute(const web::testing::TestServer& hub) {
  std::string last;
  for (const auto& e : GameEvents(hub)) {
    if (e.starts_with("USER_MUTED_SELF=")) last = e;
  }
  return last;
}

// Discord tells a muted user: in its voice settings, or (with those refused) in the user's entry
// of the channel.
FakeDiscord::Responder MutedUser(bool bySettings) {
  return [bySettings](const json& f) {
    const std::string cmd = f.value("cmd", "");
    json r = FakeDiscord::Answer(f);
    if (cmd == "GET_VOICE_SETTINGS") {
      if (bySettings) {
        r["data"] = {{"mute", true}, {"deaf", false}};
      } else {
        r["evt"] = "ERROR";
        r["data"] = {{"code", 4006}, {"message", "Not authenticated or invalid scope"}};
      }
    } else if (cmd == "GET_SELECTED_VOICE_CHANNEL" && !bySettings) {
      r["data"] = {{"id", "c1"}};
    } else if (cmd == "GET_CHANNEL") {
      r["data"] = {{"id", "c1"}, {"name", "Lobby"},
                   {"voice_states", json::array({{{"nick", "me"}, {"user", {{"id", "self-1"}}},
                                                  {"voice_state", {{"self_mute", true}}}}})}};
    }
    return r;
  };
}

// Log-in: the bridge is authenticated before the hub's address exists. What the user's client
// says then (muted) reaches the hub once it answers, and a reconnection while still muted leaves
// the hub at 1 again, never at 0.
TEST_F(BridgeFiles, AMuteFromBeforeTheHubAndAfterAReconnectionReachesTheHub) {
  for (bool bySettings : {true, false}) {
    SCOPED_TRACE(bySettings ? "voice settings" : "channel entry");
    fs::remove(dir / "coreProps.json");
    WriteToken(dir / "data" / "discordTokens.json", "saved");
    FakeDiscord discord;
    discord.SetResponder(MutedUser(bySettings));
    auto hub = std::move(*web::testing::TestServer::Start({.tls = false}));
    hub->SetHandler([](const web::testing::RecordedRequest&) { return web::testing::ScriptedResponse{200, {}, "{}"}; });
    Options o = TestOptions(dir, discord, tokens);
    auto run = std::async(std::launch::async, [&] { return vyrel_discord::Run(o); });
    ASSERT_TRUE(discord.WaitForCommand("GET_SELECTED_VOICE_CHANNEL"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(hub->Requests().empty());

    std::ofstream(dir / "coreProps.json") << json{{"address", hub->Address()}}.dump();
    ASSERT_TRUE(Eventually([&] { return LastMute(*hub) == "USER_MUTED_SELF=1"; })) << ::testing::PrintToString(GameEvents(*hub));
    const auto first = GameEvents(*hub);
    EXPECT_EQ(std::count(first.begin(), first.end(), "USER_MUTED_SELF=0"), 0);
    EXPECT_EQ(first.front(), "NOTIFICATION=0") << "in the order they were made";

    const size_t before = first.size();
    discord.DropConnection();
    ASSERT_TRUE(discord.WaitForCommand("GET_SELECTED_VOICE_CHANNEL", 2));
    ASSERT_TRUE(Eventually([&] {
      auto e = GameEvents(*hub);
      return std::count(e.begin() + static_cast<std::ptrdiff_t>(before), e.end(), "USER_MUTED_SELF=1") == 1;
    })) << ::testing::PrintToString(GameEvents(*hub));
    auto after = GameEvents(*hub);
    EXPECT_EQ(std::count(after.begin() + static_cast<std::ptrdiff_t>(before), after.end(), "USER_MUTED_SELF=0"), 0);
    EXPECT_EQ(LastMute(*hub), "USER_MUTED_SELF=1");

    RefuseAndEnd(discord, run);
  }
}

// The standard error of `fn`, caught in a file.
std::string StandardErrorOf(const fs::path& file, const std::function<void()>& fn) {
  int saved = ::dup(2);
  int caught = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(caught, 2);
  ::close(caught);
  fn();
  ::dup2(saved, 2);
  ::close(saved);
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The application id: the built-in one, replaced by the settings file's; without one, or with one
// that is no number, nothing is dialled.
TEST_F(BridgeFiles, TheApplicationIdAndItsOverride) {
  WriteToken(dir / "data" / "discordTokens.json", "saved");
  struct Case {
    const char* what;
    std::string builtIn;
    std::optional<std::string> file;  // discordSettings.json
    std::string dialled;              // the id of the hand-shake; empty: none, and the line
    std::string line;
  };
  const std::vector<Case> cases = {
      {"none", "", std::nullopt, "", "INFO Discord bridge off: no Discord application id is set"},
      {"not a number", "42&scope=x", std::nullopt, "", "INFO Discord bridge off: the Discord application id is not a decimal number"},
      {"the file's", "", R"({"applicationId":"77"})", "77", ""},
      {"the file's over the built-in", "42", R"({"applicationId":"77","origin":"http://127.0.0.1"})", "77", ""},
      {"a file that cannot be used keeps the built-in", "42", R"({"applicationId":"7&7"})", "42",
       "WARNING the settings file is not used: "},
      {"an empty file's key changes nothing", "42", R"({"applicationId":""})", "42", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir / "data" / kSettingsFile);
    if (c.file) std::ofstream(dir / "data" / kSettingsFile) << *c.file;
    FakeDiscord discord;
    Options o = TestOptions(dir, discord, tokens);
    o.clientID = c.builtIn;
    std::future<int> run;
    const std::string err = StandardErrorOf(dir / "stderr.txt", [&] {
      run = std::async(std::launch::async, [&] { return vyrel_discord::Run(o); });
      if (c.dialled.empty()) {
        (void)run.wait_for(std::chrono::seconds(10));
      } else {
        (void)discord.WaitForCommand("AUTHENTICATE");
      }
    });
    if (!c.line.empty()) {
      EXPECT_NE(err.find(c.line), std::string::npos) << err;
    }
    if (c.dialled.empty()) {
      ASSERT_EQ(run.wait_for(std::chrono::seconds(0)), std::future_status::ready);
      EXPECT_EQ(run.get(), 0);
      EXPECT_EQ(discord.Connections(), 0);
      continue;
    }
    EXPECT_EQ(discord.Target(), "/?v=1&client_id=" + c.dialled + "&encoding=json");
    EXPECT_EQ(discord.Frames().front()["cmd"], "AUTHENTICATE");
    if (std::string(c.what) == "the file's over the built-in") {
      EXPECT_EQ(discord.Origin(), "http://127.0.0.1");
    }
    RefuseAndEnd(discord, run);
  }
}

// Logs/discord_logs.txt keeps the hub's bound, here a small one: cut at start, and while a
// client fills it with long refusals.
TEST_F(BridgeFiles, TheLogKeepsItsBoundWhileItIsWritten) {
  using vyrel_discord_testing::FakeIpcDiscord;
  WriteToken(dir / "data" / "discordTokens.json", "saved");
  const fs::path log = dir / "data" / "Logs" / "discord_logs.txt";
  fs::create_directories(log.parent_path());
  std::ofstream(log) << "FIRST" << std::string(5000, 'o') << "\n";
  fs::create_directories(dir / "ipc");
  FakeIpcDiscord ipc((dir / "ipc" / "discord-ipc-0").string());
  ASSERT_TRUE(ipc.Listening());
  Options o = Make();
  o.rpc.ipcFolders = std::vector<std::string>{(dir / "ipc").string()};
  o.redirectOutput = true;
  o.logRule = buffer_logger::TruncateRule{4000, 2000};
  int savedOut = ::dup(1), savedErr = ::dup(2);
  auto run = std::async(std::launch::async, [&] { return vyrel_discord::Run(o); });
  size_t largest = 0;
  bool refusedEach = true;
  for (int i = 0; i < 40 && refusedEach; ++i) {
    ipc.RefuseHandshakes(IpcFrame(discordrpc::IpcOp::kClose,
                                  json{{"code", 4000}, {"message", "refusal " + std::to_string(i) + std::string(400, '.')}}.dump()));
    // Each text is sent before the next is set: counted as sent, not as connections, which the
    // bridge may make before the text it will be refused with is set.
    refusedEach = FakeDiscord::WaitFor([&] { return ipc.Refusals() > i; });
    largest = std::max<size_t>(largest, fs::file_size(log));
  }
  ipc.RefuseHandshakes(std::nullopt);
  ipc.SetResponder(Denied);
  const bool ended = run.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  ::dup2(savedOut, 1);
  ::dup2(savedErr, 2);
  ::close(savedOut);
  ::close(savedErr);
  ASSERT_TRUE(refusedEach);
  ASSERT_TRUE(ended);
  EXPECT_EQ(run.get(), 40);
  const std::string text = Read(log);
  EXPECT_EQ(text.find("FIRST"), std::string::npos) << "cut at start";
  EXPECT_NE(text.find("refusal 39"), std::string::npos) << text;
  // Looked at every (4000 - 2000) / 2 bytes: never more than that and a line past the bound.
  EXPECT_LE(largest, 4000u + 1000u + 400u);
  EXPECT_LE(text.size(), 4000u + 1000u + 400u);
}

}  // namespace bridge_run_test
}  // namespace vyrel_discord
