#include "vyrel-discord/discordrpc/discordrpc.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "lib/web/testing/testing.h"
#include "vyrel-discord/tests/fake_discord.h"

namespace discordrpc {
namespace discordrpc_test {

using nlohmann::json;
using vyrel_discord_testing::FakeDiscord;

using vyrel_discord_testing::TokenService;

// The threads of this process with the given name.
int ThreadsNamed(const std::string& name) {
  int n = 0;
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(t.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++n;
  }
  return n;
}

class DiscordRpc : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(discord.Listening()); }
  ConnectionOptions Options() {
    ConnectionOptions o;
    o.firstPort = discord.Port();
    o.lastPort = discord.Port();
    o.scanPause = std::chrono::milliseconds(20);
    o.backoff.initial = std::chrono::milliseconds(2);
    o.backoff.maxInterval = std::chrono::milliseconds(10);
    o.foreignPort = [](uint16_t) { return false; };
    return o;
  }
  std::unique_ptr<DiscordRpcConnection> Make(ConnectionOptions o, std::optional<OAuthToken> token = std::nullopt) {
    auto c = DiscordRpcConnection::Create("42", "", "http://localhost", {"rpc", "rpc.notifications.read"}, std::move(o));
    c->SetToken(std::move(token));
    c->SetOAuthConfig(tokens.Config());
    return c;
  }
  static bool Took(base::Channel<Empty>& ch) { return ch.ReceiveFor(std::chrono::seconds(10)).ok(); }
  size_t Count(const std::string& command) {
    size_t n = 0;
    for (const auto& c : discord.Commands()) n += c == command;
    return n;
  }

  FakeDiscord discord;
  TokenService tokens;
};

TEST_F(DiscordRpc, AuthorisesOnceThenReusesTheTokenAfterALostSocket) {
  auto c = Make(Options());
  std::atomic<int> lost{0};
  c->SetDisconnectCallback([&] { ++lost; });
  c->RegisterEventHandler("NOTIFICATION_CREATE", json(), [](const json&) {});
  c->Start();
  ASSERT_TRUE(Took(c->Reconnect));
  ASSERT_TRUE(discord.WaitForCommand("SUBSCRIBE NOTIFICATION_CREATE"));
  EXPECT_EQ(discord.Commands(), (std::vector<std::string>{"AUTHORIZE", "AUTHENTICATE", "SUBSCRIBE NOTIFICATION_CREATE"}));
  EXPECT_EQ(discord.Origin(), "http://localhost");
  EXPECT_EQ(discord.Target(), "/?v=1&client_id=42&encoding=json");
  EXPECT_EQ(discord.Frames()[0]["args"], (json{{"client_id", "42"}, {"scopes", {"rpc", "rpc.notifications.read"}}}));
  EXPECT_EQ(discord.Frames()[1]["args"], (json{{"access_token", "fresh"}}));
  EXPECT_EQ(discord.Frames()[0]["nonce"].get<std::string>().size(), 36u);
  ASSERT_TRUE(c->Token());
  EXPECT_EQ(c->Token()->refresh_token, "r2");
  EXPECT_EQ(c->User().id, "self-1");
  EXPECT_EQ(c->ProxyURL(), "127.0.0.1:" + std::to_string(discord.Port()));
  EXPECT_TRUE(Took(c->Authenticated));

  discord.DropConnection();
  ASSERT_TRUE(Took(c->Reconnect));
  ASSERT_TRUE(discord.WaitForCommand("SUBSCRIBE NOTIFICATION_CREATE", 2));
  EXPECT_EQ(lost.load(), 1);
  EXPECT_EQ(discord.Connections(), 2);
  EXPECT_EQ(Count("AUTHORIZE"), 1u) << "the saved token is used again";
  EXPECT_EQ(Count("AUTHENTICATE"), 2u);
  EXPECT_EQ(Count("SUBSCRIBE NOTIFICATION_CREATE"), 2u) << "subscriptions are sent again";
}

TEST_F(DiscordRpc, HeldTokens) {
  struct Case {
    const char* what;
    OAuthToken token;
    std::vector<std::string> commands;
    std::string accessToken;  // the one authenticated with last
  };
  const base::Time now = base::Time::Now();
  const std::vector<Case> cases = {
      {"valid", {"saved", "Bearer", "", now.Add(std::chrono::hours(1))}, {"AUTHENTICATE"}, "saved"},
      {"no expiry", {"saved", "Bearer", "", std::nullopt}, {"AUTHENTICATE"}, "saved"},
      {"expired, refreshed", {"old", "Bearer", "old-refresh", now.Add(-std::chrono::hours(1))}, {"AUTHENTICATE"},
       "refreshed"},
      {"expired, refresh refused", {"old", "Bearer", "unknown", now.Add(-std::chrono::hours(1))},
       {"AUTHORIZE", "AUTHENTICATE"}, "fresh"},
      {"refused by Discord", {"refused", "Bearer", "", std::nullopt}, {"AUTHENTICATE", "AUTHORIZE", "AUTHENTICATE"},
       "fresh"},
  };
  for (const auto& k : cases) {
    FakeDiscord peer;
    ConnectionOptions o = Options();
    o.firstPort = o.lastPort = peer.Port();
    auto c = Make(o, k.token);
    c->Start();
    ASSERT_TRUE(Took(c->Reconnect)) << k.what;
    EXPECT_EQ(peer.Commands(), k.commands) << k.what;
    EXPECT_EQ(peer.Frames().back()["args"]["access_token"], k.accessToken) << k.what;
    EXPECT_EQ(c->Token()->access_token, k.accessToken) << k.what;
  }
}

// The socket's reading and ping tasks use the connection: they must be over when it is gone,
// whether or not the socket was lost first.
TEST_F(DiscordRpc, NoTaskOfAConnectionOutlivesIt) {
  for (bool dropFirst : {false, true}) {
    auto c = Make(Options(), OAuthToken{"saved", "Bearer", "", std::nullopt});
    c->Start();
    ASSERT_TRUE(Took(c->Reconnect));
    if (dropFirst) {
      discord.DropConnection();
      ASSERT_TRUE(Took(c->Reconnect));
    }
    c.reset();
    EXPECT_EQ(ThreadsNamed("discordrpc-read"), 0) << dropFirst;
    EXPECT_EQ(ThreadsNamed("discordrpc-ping"), 0) << dropFirst;
  }
}

TEST_F(DiscordRpc, RefusalsComeOnce) {
  // An error reply to "AUTHORIZE".
  discord.SetResponder([](const json& f) {
    json r = FakeDiscord::Answer(f);
    if (f.value("cmd", "") == "AUTHORIZE") r = {{"cmd", "AUTHORIZE"}, {"nonce", f["nonce"]}, {"evt", "ERROR"},
                                                {"data", {{"code", 5000}, {"message", "OAuth2 Error: access_denied"}}}};
    return r;
  });
  auto c = Make(Options());
  c->Start();
  ASSERT_TRUE(Took(c->Rejected));
  EXPECT_FALSE(c->Rejected.ReceiveFor(std::chrono::milliseconds(300)).ok());
  EXPECT_EQ(discord.Commands(), std::vector<std::string>{"AUTHORIZE"});

  // The back-off spent: refused even with a valid token, before anything is sent.
  FakeDiscord peer;
  ConnectionOptions o = Options();
  o.firstPort = o.lastPort = peer.Port();
  o.backoff.maxElapsed = std::chrono::milliseconds(0);
  auto spent = Make(o, OAuthToken{"saved", "Bearer", "", std::nullopt});
  spent->Start();
  ASSERT_TRUE(Took(spent->Rejected));
  EXPECT_TRUE(peer.Commands().empty());
}

TEST_F(DiscordRpc, PortsInOrderForeignOnesSkippedAndTheLostPortFirst) {
  const uint16_t p = discord.Port();
  std::mutex mu;
  std::vector<uint16_t> probed;
  ConnectionOptions o = Options();
  o.firstPort = static_cast<uint16_t>(p - 2);
  o.lastPort = p;
  std::atomic<bool> refuseAll{true};
  o.foreignPort = [&](uint16_t port) {
    std::lock_guard lock(mu);
    probed.push_back(port);
    return refuseAll.load() || port != p;
  };
  auto c = Make(o, OAuthToken{"saved", "Bearer", "", std::nullopt});
  c->Start();
  ASSERT_TRUE(discord.WaitFor([&] {
    std::lock_guard lock(mu);
    return probed.size() >= 6;
  }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(std::vector<uint16_t>(probed.begin(), probed.begin() + 6),
              (std::vector<uint16_t>{uint16_t(p - 2), uint16_t(p - 1), p, uint16_t(p - 2), uint16_t(p - 1), p}));
  }
  EXPECT_EQ(discord.Connections(), 0) << "another user's listener never gets the token";
  refuseAll = false;
  ASSERT_TRUE(Took(c->Reconnect));
  {
    std::lock_guard lock(mu);
    probed.clear();
  }
  discord.DropConnection();
  ASSERT_TRUE(Took(c->Reconnect));
  std::lock_guard lock(mu);
  ASSERT_FALSE(probed.empty());
  EXPECT_EQ(probed.front(), p);
}

TEST_F(DiscordRpc, RepliesByNonceAndSubscriptions) {
  auto c = Make(Options(), OAuthToken{"saved", "Bearer", "", std::nullopt});
  std::atomic<int> replies{0};
  c->SendMessage("GET_CHANNEL", json{{"channel_id", "1"}}, [&](const json&, const std::optional<base::Error>&) { ++replies; });
  std::atomic<int> events{0};
  c->RegisterEventHandler("VOICE_STATE_CREATE", json{{"channel_id", "1"}}, [&](const json&) { ++events; });
  c->Start();
  ASSERT_TRUE(Took(c->Reconnect));
  // Sent while no socket was open: never sent, never answered.
  EXPECT_EQ(Count("GET_CHANNEL"), 0u);

  // Registered again: the old subscription withdrawn with its args, then the new one.
  c->RegisterEventHandler("VOICE_STATE_CREATE", json{{"channel_id", "2"}}, [&](const json&) { ++events; });
  ASSERT_TRUE(discord.WaitForCommand("SUBSCRIBE VOICE_STATE_CREATE", 2));
  auto frames = discord.Frames();
  ASSERT_GE(frames.size(), 4u);
  EXPECT_EQ(frames[frames.size() - 2]["cmd"], "UNSUBSCRIBE");
  EXPECT_EQ(frames[frames.size() - 2]["args"], (json{{"channel_id", "1"}}));
  EXPECT_EQ(frames.back()["args"], (json{{"channel_id", "2"}}));

  std::promise<std::pair<json, std::optional<base::Error>>> answer;
  discord.SetResponder([](const json& f) {
    if (f.value("cmd", "") != "GET_CHANNEL") return FakeDiscord::Answer(f);
    return json{{"cmd", "GET_CHANNEL"}, {"nonce", f["nonce"]}, {"evt", "ERROR"}, {"data", {{"code", 4000}, {"message", "no such channel"}}}};
  });
  c->SendMessage("GET_CHANNEL", json{{"channel_id", "9"}},
                 [&](const json& d, const std::optional<base::Error>& e) { answer.set_value({d, e}); });
  auto got = answer.get_future().get();
  EXPECT_TRUE(got.first.is_null());
  ASSERT_TRUE(got.second);
  EXPECT_EQ(got.second->Text(), "no such channel");
  ASSERT_NE(got.second->As<ErrorData>(), nullptr);
  EXPECT_EQ(got.second->As<ErrorData>()->code, 4000);

  // An unknown nonce with a null evt is ignored; the socket stays.
  discord.Send({{"cmd", "GET_CHANNEL"}, {"nonce", "not-ours"}, {"evt", nullptr}, {"data", {{"id", "1"}}}});
  discord.Event("VOICE_STATE_CREATE", {{"nick", "a"}});
  ASSERT_TRUE(discord.WaitFor([&] { return events.load() == 1; }));
  EXPECT_TRUE(c->Connected());
  EXPECT_EQ(replies.load(), 0);
  EXPECT_EQ(discord.Connections(), 1);
}

TEST(DiscordRpcBackoff, DelaysGrowWithinTheirBoundsAndStopAfterFifteenMinutes) {
  base::FakeClock clock;
  double draw = 0;
  Backoff b(Backoff::Policy{}, clock, [&] { return draw; });
  auto first = b.Next();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, std::chrono::milliseconds(250));
  draw = 0.999999;
  auto second = b.Next();  // interval 0.75 s: up to 1.125 s
  ASSERT_TRUE(second);
  EXPECT_GT(*second, std::chrono::milliseconds(1120));
  EXPECT_LE(*second, std::chrono::milliseconds(1126));
  draw = 0.5;
  base::Duration last{};
  for (int i = 0; i < 20; ++i) last = *b.Next();
  EXPECT_EQ(last, std::chrono::seconds(60)) << "the interval stays at 60 s";
  clock.Advance(std::chrono::minutes(14) + std::chrono::seconds(1));
  EXPECT_FALSE(b.Next()) << "14 min and a 60 s delay pass 15 min";

  base::FakeClock fresh;
  Backoff c(Backoff::Policy{}, fresh, [] { return 0.999999; });
  auto d = c.Next();
  ASSERT_TRUE(d);
  EXPECT_GT(*d, std::chrono::milliseconds(749));
  EXPECT_LE(*d, std::chrono::milliseconds(751));
}

TEST(DiscordRpcOwner, OurOwnListenerIsOurs) {
  FakeDiscord listener;
  ASSERT_TRUE(listener.Listening());
  auto owner = ListenerOwner(listener.Port());
  ASSERT_TRUE(owner);
  EXPECT_EQ(*owner, ::getuid());
}

TEST(DiscordRpcToken, SavedForm) {
  OAuthToken t{"a", "Bearer", "r", *base::ParseRFC3339("2026-12-17T10:00:00Z")};
  std::string text = MarshalToken(t);
  EXPECT_EQ(json::parse(text), (json{{"access_token", "a"}, {"token_type", "Bearer"}, {"refresh_token", "r"},
                                     {"expiry", "2026-12-17T10:00:00Z"}}));
  auto back = UnmarshalToken(text);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->expiry->Equal(*t.expiry));
  EXPECT_EQ(json::parse(MarshalToken(OAuthToken{"only", "", "", std::nullopt})), (json{{"access_token", "only"}}));
  EXPECT_FALSE(UnmarshalToken("[1]"));
}

}  // namespace discordrpc_test
}  // namespace discordrpc
