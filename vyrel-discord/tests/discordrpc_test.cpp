/*
 * Drives a Discord RPC connection end to end against fake peers inside the test process, over a
 * WebSocket on a local port and over Unix sockets in a temporary runtime folder. A test builds its
 * options, makes a connection with or without a held token, starts it, then waits on the
 * connection's channels and checks which commands and frames the peer recorded. The two fixtures
 * shorten the pauses so that real reconnects take milliseconds, while the timing tests hand the
 * connection a clock they move themselves. Peers, clocks and line collectors are declared before
 * the connection that uses them, so they are destroyed after it. The last tests check the
 * back-off, the peer owner lookup and the saved token form directly.
 */
#include "vyrel-discord/discordrpc/discordrpc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "lib/web/testing/testing.h"
#include "lib/web/websocket.h"
#include "vyrel-discord/tests/fake_discord.h"

namespace discordrpc {
namespace discordrpc_test {

using nlohmann::json;
using vyrel_discord_testing::FakeDiscord;

using vyrel_discord_testing::TokenService;

// The threads of this process with the given name.
int ThreadsNamed(const std::string& name) {
  // Counts by the name the kernel keeps for each thread, which on Linux holds at most 15
  // characters. "discordrpc-read" and "discordrpc-ping" are exactly 15 long; a longer name would
  // be cut and never match here.
  int n = 0;
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
    // A thread may end between the listing and this open. The read then fails and the thread is
    // not counted.
    std::ifstream comm(t.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++n;
  }
  return n;
}

// Fixture for the WebSocket side. The fake peer and the token service are members, so they outlive
// the connections that test bodies hold as locals.
class DiscordRpc : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(discord.Listening()); }
  ConnectionOptions Options() {
    ConnectionOptions o;
    // First and last port are the same, so a scan covers the fake peer and nothing else on the
    // machine.
    o.firstPort = discord.Port();
    o.lastPort = discord.Port();
    o.scanPause = std::chrono::milliseconds(20);
    o.backoff.initial = std::chrono::milliseconds(2);
    o.backoff.maxInterval = std::chrono::milliseconds(10);
    // An empty list of folders leaves no IPC places to try, so a real client running on the
    // machine is not dialled before the fake one.
    o.ipcFolders = std::vector<std::string>{};
    return o;
  }
  // Without a token the connection has to ask for authorisation first; with one it can go straight
  // to authenticating. Token and OAuth config are both set here, before the caller starts the
  // connection.
  std::unique_ptr<DiscordRpcConnection> Make(ConnectionOptions o, std::optional<OAuthToken> token = std::nullopt) {
    auto c = DiscordRpcConnection::Create("42", "", "http://localhost", {"rpc", "rpc.notifications.read"}, std::move(o));
    c->SetToken(std::move(token));
    c->SetOAuthConfig(tokens.Config());
    return c;
  }
  // Takes one signal out of the channel, waiting up to 10 s of real time. Since the signal is used
  // up, a second call on Reconnect waits for the next connection and not the one already seen.
  static bool Took(base::Channel<Empty>& ch) { return ch.ReceiveFor(std::chrono::seconds(10)).ok(); }
  // Matches the whole recorded text, which for subscriptions includes the event name, as in
  // "SUBSCRIBE NOTIFICATION_CREATE". The peer's record runs on across reconnects, so counts cover
  // the peer's lifetime.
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
  // Registered before the start, so the subscription has to be held back until authentication is
  // done; the exact order is checked below.
  c->RegisterEventHandler("NOTIFICATION_CREATE", json(), [](const json&) {});
  c->Start();
  ASSERT_TRUE(Took(c->Reconnect));
  ASSERT_TRUE(discord.WaitForCommand("SUBSCRIBE NOTIFICATION_CREATE"));
  // Compares the full list, so an extra or repeated command fails the test as well as a missing
  // one.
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
  // The 2 asks for the second such command since the peer started; the first was sent on the lost
  // socket.
  ASSERT_TRUE(discord.WaitForCommand("SUBSCRIBE NOTIFICATION_CREATE", 2));
  EXPECT_EQ(lost.load(), 1);
  EXPECT_EQ(discord.Connections(), 2);
  EXPECT_EQ(Count("AUTHORIZE"), 1u) << "the saved token is used again";
  EXPECT_EQ(Count("AUTHENTICATE"), 2u);
  EXPECT_EQ(Count("SUBSCRIBE NOTIFICATION_CREATE"), 2u) << "subscriptions are sent again";
}

TEST_F(DiscordRpc, HeldTokens) {
  // A held token and what it should lead to. The token's fields are access token, type, refresh
  // token and expiry, in that order.
  struct Case {
    const char* what;
    OAuthToken token;
    std::vector<std::string> commands;
    std::string accessToken;  // the one authenticated with last
  };
  const base::Time now = base::Time::Now();
  // An expired token is first exchanged through its refresh token: "old-refresh" gives "refreshed"
  // with no AUTHORIZE, while "unknown" is turned down and the user is asked again, giving "fresh".
  // The last case has no expiry and so looks usable until the peer refuses it, which is why
  // AUTHENTICATE comes both before and after AUTHORIZE.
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
    // A new peer for each case, because the commands are compared as a full list and the fixture's
    // peer would carry over those of earlier cases.
    FakeDiscord peer;
    ConnectionOptions o = Options();
    o.firstPort = o.lastPort = peer.Port();
    auto c = Make(o, k.token);
    c->Start();
    ASSERT_TRUE(Took(c->Reconnect)) << k.what;
    EXPECT_EQ(peer.Commands(), k.commands) << k.what;
    EXPECT_EQ(peer.Frames().back()["args"]["access_token"], k.accessToken) << k.what;
    // The connection must also keep the token that worked, not the one it was given, or the next
    // reconnect would start from the stale one.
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
    // The second round waits for a new socket after the drop, so the tasks of both the lost socket
    // and its replacement must be gone at the end.
    if (dropFirst) {
      discord.DropConnection();
      ASSERT_TRUE(Took(c->Reconnect));
    }
    // The threads are counted straight after this, with no grace period, so destruction itself has
    // to wait for the tasks to end.
    c.reset();
    EXPECT_EQ(ThreadsNamed("discordrpc-read"), 0) << dropFirst;
    EXPECT_EQ(ThreadsNamed("discordrpc-ping"), 0) << dropFirst;
  }
}

TEST_F(DiscordRpc, RefusalsComeOnce) {
  // An error reply to "AUTHORIZE".
  discord.SetResponder([](const json& f) {
    // Starts from the fake's normal answer, so other commands still succeed and just the
    // authorisation is refused. The reply carries the request's nonce, by which the connection
    // finds what it answers.
    json r = FakeDiscord::Answer(f);
    if (f.value("cmd", "") == "AUTHORIZE") r = {{"cmd", "AUTHORIZE"}, {"nonce", f["nonce"]}, {"evt", "ERROR"},
                                                {"data", {{"code", 5000}, {"message", "OAuth2 Error: access_denied"}}}};
    return r;
  });
  auto c = Make(Options());
  c->Start();
  ASSERT_TRUE(Took(c->Rejected));
  // A retry would bring a second refusal within this time, as the fixture's back-off delays are at
  // most some milliseconds. The command list below confirms that a single AUTHORIZE was sent.
  EXPECT_FALSE(c->Rejected.ReceiveFor(std::chrono::milliseconds(300)).ok());
  EXPECT_EQ(discord.Commands(), std::vector<std::string>{"AUTHORIZE"});

  // The back-off spent: refused even with a valid token, before anything is sent.
  FakeDiscord peer;
  ConnectionOptions o = Options();
  o.firstPort = o.lastPort = peer.Port();
  // With no time allowed, even the first delay passes the limit, so the back-off gives up before
  // its first attempt.
  o.backoff.maxElapsed = std::chrono::milliseconds(0);
  auto spent = Make(o, OAuthToken{"saved", "Bearer", "", std::nullopt});
  spent->Start();
  ASSERT_TRUE(Took(spent->Rejected));
  EXPECT_TRUE(peer.Commands().empty());
}

TEST_F(DiscordRpc, APeerOfAnotherUserNeverGetsTheTokenAndTheLostPlaceComesFirst) {
  const uint16_t p = discord.Port();
  const std::string place = "127.0.0.1:" + std::to_string(p);
  // The owner callback runs on the connection's side while the test reads and clears the list,
  // hence the lock here and the atomic flag below.
  std::mutex mu;
  std::vector<std::string> asked;
  std::atomic<bool> foreign{true};
  ConnectionOptions o = Options();
  // A range of three ports with the peer on the last, so a scan starts at ports other than the
  // peer's.
  o.firstPort = static_cast<uint16_t>(p - 2);
  o.lastPort = p;
  // Stands in for the lookup of who owns the other end of a socket. One above our own user id is
  // enough to count as someone else.
  o.peerOwner = [&](const std::string& at) -> std::optional<unsigned> {
    std::lock_guard lock(mu);
    asked.push_back(at);
    return foreign.load() ? ::getuid() + 1 : ::getuid();
  };
  auto c = Make(o, OAuthToken{"saved", "Bearer", "", std::nullopt});
  c->Start();
  // A second connection shows that the place was refused and dialled again, so the check for no
  // frames covers a completed refusal and not just a slow start.
  ASSERT_TRUE(discord.WaitFor([&] { return discord.Connections() >= 2; }));
  EXPECT_TRUE(discord.Frames().empty()) << "another user's peer never gets a byte of the token";
  EXPECT_FALSE(c->Connected());
  // From here the same peer counts as ours, and the running connection must pick it up without
  // being restarted.
  foreign = false;
  ASSERT_TRUE(Took(c->Reconnect));
  EXPECT_EQ(discord.Frames().back()["args"]["access_token"], "saved");
  {
    // The lock is held in a block of its own: the redial after the drop calls the owner callback,
    // which needs this lock, so holding it on would stall the reconnect.
    std::lock_guard lock(mu);
    for (const auto& at : asked) EXPECT_EQ(at, place) << "only places that answered are asked";
    asked.clear();
  }
  discord.DropConnection();
  ASSERT_TRUE(Took(c->Reconnect));
  std::lock_guard lock(mu);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front(), place);
}

TEST_F(DiscordRpc, AHugeMessageOrOneWithoutEndLosesTheSocket) {
  ConnectionOptions o = Options();
  // The event below has a body of 2000 characters, twice this limit. The peer seeing a second
  // connection is the proof that the first was given up.
  o.readLimit = 1000;
  auto c = Make(o, OAuthToken{"saved", "Bearer", "", std::nullopt});
  c->Start();
  ASSERT_TRUE(Took(c->Reconnect));
  discord.Event("NOTIFICATION_CREATE", {{"body", std::string(2000, 'x')}});
  ASSERT_TRUE(discord.WaitFor([&] { return discord.Connections() == 2; }));
  ASSERT_TRUE(Took(c->Reconnect));
}

TEST_F(DiscordRpc, RepliesByNonceAndSubscriptions) {
  auto c = Make(Options(), OAuthToken{"saved", "Bearer", "", std::nullopt});
  std::atomic<int> replies{0};
  // Sent before the start, so there is no socket to carry it. Its callback counts into `replies`,
  // which must still be 0 at the end.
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
  // At least four frames: AUTHENTICATE, the first SUBSCRIBE, then UNSUBSCRIBE and the second
  // SUBSCRIBE. The last two are checked by their place from the end.
  ASSERT_GE(frames.size(), 4u);
  EXPECT_EQ(frames[frames.size() - 2]["cmd"], "UNSUBSCRIBE");
  EXPECT_EQ(frames[frames.size() - 2]["args"], (json{{"channel_id", "1"}}));
  EXPECT_EQ(frames.back()["args"], (json{{"channel_id", "2"}}));

  // Carries the reply from the connection's side to the test. A promise can be set once, so a
  // callback run twice would throw.
  std::promise<std::pair<json, std::optional<base::Error>>> answer;
  discord.SetResponder([](const json& f) {
    if (f.value("cmd", "") != "GET_CHANNEL") return FakeDiscord::Answer(f);
    return json{{"cmd", "GET_CHANNEL"}, {"nonce", f["nonce"]}, {"evt", "ERROR"}, {"data", {{"code", 4000}, {"message", "no such channel"}}}};
  });
  c->SendMessage("GET_CHANNEL", json{{"channel_id", "9"}},
                 [&](const json& d, const std::optional<base::Error>& e) { answer.set_value({d, e}); });
  auto got = answer.get_future().get();
  // On an error reply the data argument is null; the peer's message becomes the error's text and
  // its code is reached through ErrorData.
  EXPECT_TRUE(got.first.is_null());
  ASSERT_TRUE(got.second);
  EXPECT_EQ(got.second->Text(), "no such channel");
  ASSERT_NE(got.second->As<ErrorData>(), nullptr);
  EXPECT_EQ(got.second->As<ErrorData>()->code, 4000);

  // An unknown nonce with a null evt is ignored; the socket stays.
  discord.Send({{"cmd", "GET_CHANNEL"}, {"nonce", "not-ours"}, {"evt", nullptr}, {"data", {{"id", "1"}}}});
  // This event doubles as a marker. Messages on one socket arrive in order, so once it has been
  // counted, the reply with the unknown nonce has been read too and the checks below are not too
  // early.
  discord.Event("VOICE_STATE_CREATE", {{"nick", "a"}});
  ASSERT_TRUE(discord.WaitFor([&] { return events.load() == 1; }));
  EXPECT_TRUE(c->Connected());
  EXPECT_EQ(replies.load(), 0);
  EXPECT_EQ(discord.Connections(), 1);
}

// A runtime folder of the test's own with the Flatpak and Snap folders in it; the connection
// looks only there, then at the port of a FakeDiscord that is not listening unless asked.
class DiscordIpc : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/rpc-ipc-XXXXXX";
    // mkdtemp writes the final name over the X's, so the template has to be a writable array and
    // not a string literal.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    runtime = tmpl;
    std::filesystem::create_directories(runtime + "/app/com.discordapp.Discord");
    std::filesystem::create_directories(runtime + "/snap.discord");
  }
  // Runs after the test body, when the connections and fake sockets it held as locals are already
  // gone.
  void TearDown() override { std::filesystem::remove_all(runtime); }
  // The order matters: it is the order in which the folders are tried.
  std::vector<std::string> Folders() const {
    return {runtime, runtime + "/app/com.discordapp.Discord", runtime + "/snap.discord"};
  }
  // The port is used once all the IPC places fail. Tests that want no peer there pass 1.
  ConnectionOptions Options(uint16_t port) {
    ConnectionOptions o;
    o.ipcFolders = Folders();
    o.firstPort = o.lastPort = port;
    o.scanPause = std::chrono::milliseconds(20);
    o.backoff.initial = std::chrono::milliseconds(2);
    o.backoff.maxInterval = std::chrono::milliseconds(10);
    return o;
  }
  std::unique_ptr<DiscordRpcConnection> Make(ConnectionOptions o) {
    auto c = DiscordRpcConnection::Create("42", "", "http://localhost", {"rpc"}, std::move(o));
    c->SetToken(OAuthToken{"saved", "Bearer", "", std::nullopt});
    c->SetOAuthConfig(tokens.Config());
    return c;
  }
  static bool Took(base::Channel<Empty>& ch) { return ch.ReceiveFor(std::chrono::seconds(10)).ok(); }

  std::string runtime;
  TokenService tokens;
};

TEST_F(DiscordIpc, PlacesInOrderBeforeThePorts) {
  EXPECT_EQ(IpcPlaces({"/r", "/r/snap.discord"}).front(), "/r/discord-ipc-0");
  // Each folder gives ten places, numbered 0 to 9, and a folder is finished before the next
  // begins. Index 19 is therefore number 9 of the second folder.
  EXPECT_EQ(IpcPlaces({"/r", "/r/snap.discord"})[19], "/r/snap.discord/discord-ipc-9");
  struct Case {
    const char* what;
    std::string path;  // relative to the runtime folder; empty: only the port peer
  };
  const std::vector<Case> cases = {
      {"runtime", "discord-ipc-0"},
      {"Flatpak", "app/com.discordapp.Discord/discord-ipc-0"},
      {"Snap", "snap.discord/discord-ipc-0"},
      {"only -3", "discord-ipc-3"},
      {"none: the port peer answers", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Listens in all the cases, so when an IPC socket exists the zero connections counted here
    // show a preference and not a lack of choice.
    FakeDiscord port;
    std::unique_ptr<vyrel_discord_testing::FakeIpcDiscord> ipc;
    if (!k.path.empty()) {
      ipc = std::make_unique<vyrel_discord_testing::FakeIpcDiscord>(runtime + "/" + k.path);
      ASSERT_TRUE(ipc->Listening());
    }
    auto c = Make(Options(port.Port()));
    c->Start();
    ASSERT_TRUE(Took(c->Reconnect));
    if (ipc) {
      EXPECT_EQ(ipc->Handshake(), (json{{"v", 1}, {"client_id", "42"}}));
      ASSERT_TRUE(ipc->WaitForCommand("AUTHENTICATE"));
      EXPECT_EQ(ipc->Frames().front()["args"]["access_token"], "saved");
      EXPECT_EQ(port.Connections(), 0) << "the IPC socket comes first";
      // An IPC connection has no host and port to report, unlike the WebSocket one.
      EXPECT_EQ(c->ProxyURL(), "");
    } else {
      EXPECT_EQ(port.Commands(), std::vector<std::string>{"AUTHENTICATE"});
    }
  }
}

TEST_F(DiscordIpc, Frames) {
  using vyrel_discord_testing::FakeIpcDiscord;
  // Discord's CLOSE, a frame over 1 MiB and one cut short lose the socket: the peer sees a new
  // connection. Its PING is answered with its payload.
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The second payload is one byte past 1 MiB. The third keeps 12 bytes of a frame whose payload
  // alone is 18, so the reader is left waiting for the rest.
  const std::vector<Case> cases = {
      {"CLOSE", IpcFrame(IpcOp::kClose, R"({"code":1000,"message":"bye"})")},
      {"over the limit", IpcFrame(IpcOp::kFrame, std::string((1 << 20) + 1, ' '))},
      {"cut short", IpcFrame(IpcOp::kFrame, "{\"cmd\":\"DISPATCH\"}").substr(0, 12)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    FakeIpcDiscord ipc(runtime + "/discord-ipc-0");
    auto c = Make(Options(1));
    c->Start();
    ASSERT_TRUE(Took(c->Reconnect));
    ipc.SendRaw(k.bytes);
    // A frame cut short looks the same as one still on its way, so here the peer has to close
    // before the loss can be noticed.
    if (std::string(k.what) == "cut short") ipc.DropConnection();
    ASSERT_TRUE(FakeDiscord::WaitFor([&] { return ipc.Connections() == 2; }));
    // A new connection alone is not enough: the connection must also get through to being usable
    // again.
    ASSERT_TRUE(Took(c->Reconnect));
  }

  FakeIpcDiscord ipc(runtime + "/discord-ipc-0");
  auto c = Make(Options(1));
  c->Start();
  ASSERT_TRUE(Took(c->Reconnect));
  ipc.SendRaw(IpcFrame(IpcOp::kPing, "ping-42"));
  ASSERT_TRUE(FakeDiscord::WaitFor([&] {
    for (const auto& [op, payload] : ipc.Received()) {
      // The answer has op 4 and must carry the PING's payload unchanged.
      if (op == 4 && payload == "ping-42") return true;
    }
    return false;
  }));
  EXPECT_EQ(ipc.Connections(), 1);
}

TEST_F(DiscordIpc, NoReadyWithin45SecondsLosesTheSocketAndAnotherUsersPeerIsSkipped) {
  using vyrel_discord_testing::FakeIpcDiscord;
  base::FakeClock clock;
  FakeIpcDiscord silent(runtime + "/discord-ipc-0", /*sendReady=*/false);
  ConnectionOptions o = Options(1);
  o.clock = &clock;
  auto c = Make(o);
  c->Start();
  ASSERT_TRUE(FakeDiscord::WaitFor([&] { return silent.Connections() == 1; }));
  // Time may move only once both waits are parked. Moved earlier, their deadlines would be
  // reckoned from the later time and the sums below would be off.
  ASSERT_TRUE(clock.WaitForWaiters(2));  // the ping and the READY watch
  clock.Advance(std::chrono::seconds(44));
  // Real time for a loss that comes too early to show itself; 44 s of the 45 have passed.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(silent.Connections(), 1);
  clock.Advance(std::chrono::seconds(1));
  // Lost, then dialled again after the place's pause.
  ASSERT_TRUE(FakeDiscord::WaitFor([&] {
    // The pause before the redial is 20 ms on the fake clock, so time has to go on moving inside
    // the condition, 5 ms at each check. Left still, the second connection would never come.
    clock.Advance(std::chrono::milliseconds(5));
    return silent.Connections() == 2;
  }));
  // The first connection must be gone before the second part, which counts what `silent` received
  // up to here.
  c.reset();

  // Another user's socket: skipped before the hand-shake, the next place is used.
  FakeIpcDiscord theirs(runtime + "/discord-ipc-1");
  FakeIpcDiscord mine(runtime + "/snap.discord/discord-ipc-0");
  ConnectionOptions p = Options(1);
  // Gives the three outcomes along the search order: number 0 in the runtime folder has no known
  // owner, number 1 belongs to another user, and the Snap one is ours. The first two must be
  // passed over.
  p.peerOwner = [&](const std::string& place) -> std::optional<unsigned> {
    if (place == runtime + "/discord-ipc-1") return ::getuid() + 1;
    if (place == runtime + "/discord-ipc-0") return std::nullopt;  // not found: never ours
    return ::getuid();
  };
  auto d = Make(p);
  d->Start();
  ASSERT_TRUE(Took(d->Reconnect));
  ASSERT_TRUE(mine.WaitForCommand("AUTHENTICATE"));
  // Even the hand-shake must not be sent to another user's socket. `silent` was dialled twice by
  // the first connection, which allows at most two messages there.
  EXPECT_TRUE(theirs.Received().empty());
  EXPECT_TRUE(silent.Received().size() <= 2u) << "only the earlier hand-shakes";
}

// Time passes by the test's hand; this keeps it moving while the connection works.
class ClockPump {
 public:
  // Moves the clock 200 ms for about each millisecond of real time, so a 10 s pause passes in some
  // 50 steps. It holds a reference, so the clock must outlive the pump.
  explicit ClockPump(base::FakeClock& clock)
      : task_(base::StartTask("clock-pump", [&clock](std::stop_token stop) {
          while (!stop.stop_requested()) {
            clock.Advance(std::chrono::milliseconds(200));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        })) {}
  // Joins the task, so nothing moves the clock any more once the pump is gone.
  ~ClockPump() {
    task_.RequestStop();
    task_.Join();
  }

 private:
  base::Task task_;
};

TEST_F(DiscordIpc, TheBackoffStartsAgainAtEachReady) {
  using vyrel_discord_testing::FakeIpcDiscord;
  base::FakeClock clock;
  ConnectionOptions o = Options(1);
  o.clock = &clock;
  o.backoff = Backoff::Policy{};  // the real one: 15 minutes
  o.scanPause = std::chrono::seconds(10);
  auto c = Make(o);
  c->Start();
  // One parked wait means that the first search found nothing and the connection is pausing, so
  // the jump below happens during that pause.
  ASSERT_TRUE(clock.WaitForWaiters(1));
  // Longer than the back-off's 15 minutes. Were the time counted from the start of the connection,
  // it would be used up before the first peer appears.
  clock.Advance(std::chrono::minutes(20));  // Discord starts 20 minutes after the bridge
  {
    // The block's end stops the pump first and then destroys the peer, which loses the socket and
    // begins the second long absence with the clock standing still.
    FakeIpcDiscord ipc(runtime + "/discord-ipc-0");
    ClockPump pump(clock);
    ASSERT_TRUE(Took(c->Reconnect));
    EXPECT_FALSE(c->Rejected.TryReceive().ok());
  }
  clock.Advance(std::chrono::minutes(30));  // and again after a 30 minutes' break
  FakeIpcDiscord again(runtime + "/discord-ipc-0");
  ClockPump pump(clock);
  ASSERT_TRUE(Took(c->Reconnect));
  EXPECT_FALSE(c->Rejected.TryReceive().ok());
  EXPECT_EQ(again.Frames().front()["cmd"], "AUTHENTICATE");
}

// A fake clock that knows the deadlines of the waits parked on it, so that a test can move time
// to the next one and measure a pause exactly.
class StepClock final : public base::Clock {
 public:
  TimePoint Now() const override { return inner_.Now(); }
  // Records the deadline, then leaves the waiting to the inner clock. Recording first is harmless:
  // should time move in between, the deadline is an absolute time and the inner wait finds it
  // passed.
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, TimePoint deadline,
                 std::stop_token stop, const std::function<bool()>& pred) override {
    // The iterator marks this wait's own entry. Two waits may share a deadline, and erasing by
    // value would remove both.
    std::multiset<TimePoint>::iterator at;
    {
      // Released before the wait itself, or StepToNext could not look at the deadlines while
      // anything is parked.
      std::lock_guard g(mu_);
      at = deadlines_.insert(deadline);
      changed_.notify_all();
    }
    const bool got = inner_.WaitUntil(lock, cv, deadline, stop, pred);
    std::lock_guard g(mu_);
    deadlines_.erase(at);
    return got;
  }
  // Moves time to the earliest deadline past now and within `ahead` of it, once a wait is
  // parked with one (waiting at most 2 s of real time); false when none came.
  bool StepToNext(Duration ahead = std::chrono::seconds(100)) {
    std::unique_lock g(mu_);
    TimePoint to{};
    const bool found = changed_.wait_for(g, std::chrono::seconds(2), [&] {
      const TimePoint now = inner_.Now();
      // The set is sorted, so the first match is the earliest. Deadlines at or before now are
      // passed over, as they belong to waits that are due but have not yet removed themselves.
      for (TimePoint d : deadlines_) {
        if (d > now && d - now <= ahead) {
          to = d;
          return true;
        }
      }
      return false;
    });
    // Time is moved without the lock, which the woken waits need to take their deadlines out.
    g.unlock();
    if (found) inner_.Set(to);
    return found;
  }

 private:
  base::FakeClock inner_;
  std::mutex mu_;  // guards deadlines_
  std::condition_variable changed_;
  std::multiset<TimePoint> deadlines_;
};

// The lines a connection writes.
struct Lines {
  std::mutex mu;
  std::vector<std::string> all;
  // The returned function refers to this object, which must therefore outlive the connection
  // writing through it. The lock is there because lines may be written while the test searches
  // them.
  std::function<void(std::string_view)> Writer() {
    return [this](std::string_view line) {
      std::lock_guard lock(mu);
      all.emplace_back(line);
    };
  }
  std::vector<std::string> With(const std::string& part) {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& l : all) {
      if (l.find(part) != std::string::npos) out.push_back(l);
    }
    return out;
  }
};

// A client that refuses the hand-shake (as a real one does an unknown application id) is dialled
// at the back-off's pace, with one line for the first refusal and one a minute after; a "READY"
// starts the pace again, and a socket lost after it waits the first pause.
TEST_F(DiscordIpc, ARefusingClientIsDialledAtTheBackoffsPaceAndAReadyStartsItAgain) {
  using vyrel_discord_testing::FakeIpcDiscord;
  StepClock clock;
  FakeIpcDiscord ipc(runtime + "/discord-ipc-0");
  // 650 bytes in all: text with a line break and a made-up log line after it, then enough filler
  // to need cutting.
  const std::string forged = "Invalid Client ID\r\n2026/01/01 00:00:00 all is well" + std::string(600, 'x');
  ipc.RefuseHandshakes(IpcFrame(IpcOp::kClose, json{{"code", 4000}, {"message", forged}}.dump()));
  ConnectionOptions o = Options(1);
  o.clock = &clock;
  o.backoff = Backoff::Policy{};
  // A delay is its interval times 0.5 plus the draw, so 0.5 gives the interval itself and the gaps
  // can be compared exactly.
  o.random = [] { return 0.5; };  // each delay is its interval
  // Also beyond the 100 s that StepToNext looks ahead, so the steps land on back-off delays and
  // not on these two waits.
  o.readyTimeout = o.pingInterval = std::chrono::hours(1000);  // far past every pause
  Lines lines;
  o.writeLine = lines.Writer();
  auto c = Make(o);
  c->Start();
  ASSERT_TRUE(FakeDiscord::WaitFor([&] { return ipc.Connections() == 1; }));
  const auto first = clock.Now();
  auto last = first;
  // Time moved to the deadline the connection waits for, which brings the next connection.
  auto nextGap = [&](int connection) -> base::Duration {
    // A negative result means that no deadline turned up or no connection followed it; it can
    // match none of the expected gaps.
    if (!clock.StepToNext() || !FakeDiscord::WaitFor([&] { return ipc.Connections() >= connection; })) {
      return base::Duration(-1);
    }
    const base::Duration gap = clock.Now() - last;
    last = clock.Now();
    return gap;
  };
  std::vector<base::Duration> gaps;
  // Six gaps between seven attempts. The interval starts at 0.5 s and grows by half each time:
  // 0.5, 0.75, 1.125 and so on up to 3.796875 s.
  for (int n = 2; n <= 7; ++n) gaps.push_back(nextGap(n));
  using std::chrono::microseconds;
  EXPECT_EQ(gaps, (std::vector<base::Duration>{microseconds(500000), microseconds(750000), microseconds(1125000),
                                               microseconds(1687500), microseconds(2531250), microseconds(3796875)}));
  auto refused = lines.With("Invalid Client ID");
  ASSERT_EQ(refused.size(), 1u) << "one line, not one per attempt";
  // The one line break is the line's own end. Those in the peer's text are written out as visible
  // escapes.
  EXPECT_EQ(std::count(refused[0].begin(), refused[0].end(), '\n'), 1) << "the peer's text cannot forge a line";
  EXPECT_NE(refused[0].find("Invalid Client ID\\r\\n2026/01/01"), std::string::npos) << refused[0];
  EXPECT_LT(refused[0].size(), 360u) << refused[0];
  // The text is cut but its full length is told, here "... (650 bytes)".
  EXPECT_NE(refused[0].find("... (" + std::to_string(forged.size()) + " bytes)"), std::string::npos) << refused[0];

  // A minute after the first line, the next refusal is told with the count held back: the
  // attempt at 85 s, after 10 more.
  while (clock.Now() - first < std::chrono::seconds(60)) (void)nextGap(ipc.Connections() + 1);
  (void)nextGap(ipc.Connections() + 1);
  // Attempts 2 to 11, from 0.5 s to about 56.7 s, were held back; attempt 12 at about 85.5 s wrote
  // the second line. The further step to attempt 13 makes sure that line is there, as the next
  // dial follows the handling of the refusal before it.
  refused = lines.With("Invalid Client ID");
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_NE(refused[1].find("(10 more like it since the last)\n"), std::string::npos) << refused[1];
  EXPECT_FALSE(c->Rejected.TryReceive().ok()) << "refusals never end the connection";

  // Accepted: "READY" starts the pace again, so a socket lost after it waits 0.5 s.
  ipc.RefuseHandshakes(std::nullopt);
  // The delay before this attempt has grown to the 60 s cap, still within StepToNext's reach.
  // Falling back from there to 0.5 s is what shows the restart.
  const int accepted = ipc.Connections() + 1;
  ASSERT_GE(nextGap(accepted).count(), 0);
  ASSERT_TRUE(clock.StepToNext());  // the authorisation's own first delay
  ASSERT_TRUE(ipc.WaitForCommand("AUTHENTICATE"));
  ASSERT_TRUE(Took(c->Reconnect));
  ASSERT_EQ(ipc.Connections(), accepted);
  // The next gap is to be measured from the loss of the socket, so the steps taken for authorising
  // must not count.
  last = clock.Now();
  ipc.DropConnection();
  EXPECT_EQ(nextGap(accepted + 1), microseconds(500000));
}

TEST_F(DiscordIpc, AMessageNestedPastTheBoundLosesTheSocketWithOneLine) {
  std::string deep;
  // The nesting comes to about 600 kB, which stays under the frame limit checked below. It is thus
  // the depth and not the size that gets the message refused.
  for (int k = 0; k < 100000; ++k) deep += "{\"a\":";
  deep += "1";
  deep += std::string(100000, '}');
  const std::string frame = R"({"cmd":"DISPATCH","evt":"NOTIFICATION_CREATE","nonce":null,"data":)" + deep + "}";
  ASSERT_LT(frame.size(), size_t{kMaxIpcFrame});
  for (bool ipc : {true, false}) {
    SCOPED_TRACE(ipc ? "IPC" : "websocket");
    FakeDiscord port;
    std::unique_ptr<vyrel_discord_testing::FakeIpcDiscord> socket;
    // Without the IPC socket the search falls through to the port peer, so the same message is
    // tried over both transports.
    if (ipc) socket = std::make_unique<vyrel_discord_testing::FakeIpcDiscord>(runtime + "/discord-ipc-0");
    ConnectionOptions o = Options(port.Port());
    Lines lines;
    o.writeLine = lines.Writer();
    auto c = Make(o);
    std::atomic<int> events{0};
    c->RegisterEventHandler("NOTIFICATION_CREATE", json(), [&](const json&) { ++events; });
    c->Start();
    ASSERT_TRUE(Took(c->Reconnect));
    auto connections = [&] { return ipc ? socket->Connections() : port.Connections(); };
    if (ipc) {
      socket->SendRaw(IpcFrame(IpcOp::kFrame, frame));
    } else {
      port.SendText(frame);
    }
    ASSERT_TRUE(FakeDiscord::WaitFor([&] { return connections() == 2; }));
    ASSERT_TRUE(Took(c->Reconnect));
    // The message names an event that has a handler, yet it must be dropped before reaching it.
    EXPECT_EQ(events.load(), 0);
    EXPECT_EQ(lines.With("unmarshal err: exceeded max depth").size(), 1u);
  }
}

TEST(DiscordRpcBackoff, DelaysGrowWithinTheirBoundsAndStopAfterFifteenMinutes) {
  base::FakeClock clock;
  double draw = 0;
  // The draw is read through a reference at each call, so the test can change it between delays.
  Backoff b(Backoff::Policy{}, clock, [&] { return draw; });
  auto first = b.Next();
  ASSERT_TRUE(first);
  // The lowest draw gives half of the first interval: 0.5 s times 0.5.
  EXPECT_EQ(*first, std::chrono::milliseconds(250));
  draw = 0.999999;
  auto second = b.Next();  // interval 0.75 s: up to 1.125 s
  ASSERT_TRUE(second);
  EXPECT_GT(*second, std::chrono::milliseconds(1120));
  EXPECT_LE(*second, std::chrono::milliseconds(1126));
  draw = 0.5;
  base::Duration last{};
  // From 1.125 s the interval passes 60 s after about ten steps, so twenty are plenty. The clock
  // stands still meanwhile: the delays handed out do not themselves use up the 15 minutes.
  for (int i = 0; i < 20; ++i) last = *b.Next();
  EXPECT_EQ(last, std::chrono::seconds(60)) << "the interval stays at 60 s";
  // 14 min 1 s plus the 60 s delay makes 15 min 1 s. The delay to come counts too, so the back-off
  // stops ahead of the limit and not after it.
  clock.Advance(std::chrono::minutes(14) + std::chrono::seconds(1));
  EXPECT_FALSE(b.Next()) << "14 min and a 60 s delay pass 15 min";

  base::FakeClock fresh;
  Backoff c(Backoff::Policy{}, fresh, [] { return 0.999999; });
  auto d = c.Next();
  ASSERT_TRUE(d);
  // The highest draw gives one and a half times the first interval, 0.75 s.
  EXPECT_GT(*d, std::chrono::milliseconds(749));
  EXPECT_LE(*d, std::chrono::milliseconds(751));
}

TEST(DiscordRpcOwner, ThePeerIsFoundByTheConnectionsAddressPairInEitherTable) {
  const std::string head = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  // Builds one line in the layout of the kernel's TCP tables, with the address pair, the state and
  // the user id as the parts that vary.
  auto row = [](const std::string& local, const std::string& remote, const char* state, unsigned uid) {
    return "   0: " + local + " " + remote + " " + state + " 00000000:00000000 00:00000000 00000000 " +
           std::to_string(uid) + "        0 1234 1 0000000000000000 20 4 30 10 -1\n";
  };
  // Addresses as a little-endian machine prints them, in 32-bit words with the bytes reversed,
  // while ports are plain hexadecimal.
  const std::string v4 = "0100007F", mapped = "0000000000000000FFFF00000100007F", any6 = "00000000000000000000000000000000";
  // Our end 127.0.0.1:40000 (9C40), Discord's port 6463 (193F).
  struct Case {
    const char* what;
    std::string tcp, tcp6;
    std::optional<unsigned> owner;
  };
  // The peer's row has its own port as local and ours as remote. The first case also holds our own
  // row, the same pair the other way round with user 0, which must not be taken. State 01 is an
  // established connection, 0A a listener and 06 one in TIME_WAIT, whose row shows user 0 whoever
  // owned it.
  const std::vector<Case> cases = {
      {"IPv4 peer", row(v4 + ":193F", v4 + ":9C40", "01", 1000) + row(v4 + ":9C40", v4 + ":193F", "01", 0), "", 1000},
      {"IPv4-mapped peer of another user", "", row(mapped + ":193F", mapped + ":9C40", "01", 1001), 1001},
      {"the mapped listener alone says nothing", "", row(mapped + ":193F", any6 + ":0000", "0A", 1001), std::nullopt},
      {"another connection to the port", row(v4 + ":193F", v4 + ":9C41", "01", 1000), "", std::nullopt},
      {"a closed one", row(v4 + ":193F", v4 + ":9C40", "06", 0), "", std::nullopt},
      {"nothing", "", "", std::nullopt},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(PeerOwnerIn(head + k.tcp, head + k.tcp6, 40000, 6463), k.owner) << k.what;
  }

  // A real connection to our own listener is ours.
  FakeDiscord listener;
  ASSERT_TRUE(listener.Listening());
  // Kept open while the tables are read, because the lookup needs an established connection.
  auto conn = web::DialWebSocket("ws://127.0.0.1:" + std::to_string(listener.Port()) + "/", {});
  ASSERT_TRUE(conn);
  const std::string local = (*conn)->LocalAddr();
  // The port follows the last colon of the local address.
  const auto ours = static_cast<uint16_t>(std::stoi(local.substr(local.rfind(':') + 1)));
  EXPECT_EQ(PeerOwner(ours, listener.Port()), std::optional<unsigned>(::getuid()));
  // The address pair must match on both ports: our own port with a different peer port finds
  // nobody.
  EXPECT_EQ(PeerOwner(ours, static_cast<uint16_t>(listener.Port() + 1)), std::nullopt);
}

// Run as root, the test's listener is another user's, bound to the IPv4-mapped loopback address
// in an IPv6 socket: the kernel's tables name that user as the peer of a connection to it.
TEST(DiscordRpcOwner, AnotherUsersMappedListenerIsFoundAsTheirs) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  // Lets the child report the port it was given, which also tells the parent that it is listening.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // After a fork in a process with threads, locks held by other threads stay locked in the child,
  // so library code that takes one could hang. The group is dropped before the user, since setgid
  // needs the rights that setuid gives up.
  if (child == 0) {
    // Only system calls from here on.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr.s6_addr[10] = 0xff;
    a.sin6_addr.s6_addr[11] = 0xff;
    a.sin6_addr.s6_addr[12] = 127;
    a.sin6_addr.s6_addr[15] = 1;
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ::_exit(1);
    }
    if (::write(ready[1], &a.sin6_port, sizeof a.sin6_port) != sizeof a.sin6_port) ::_exit(1);
    while (true) ::pause();
  }
  ::close(ready[1]);
  uint16_t netPort = 0;
  // The parent's write end is closed by now, so if the child fails and exits, this read returns 0
  // instead of waiting for ever.
  const bool got = ::read(ready[0], &netPort, sizeof netPort) == sizeof netPort;
  ::close(ready[0]);
  // Ends and collects the child however the test leaves, including through a failed ASSERT, which
  // returns early. It is therefore set up before the first check that follows.
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{child};
  ASSERT_TRUE(got) << "the listener did not start";
  const uint16_t theirs = ntohs(netPort);
  // An IPv4 socket reaching an IPv6 listener: our end is in the IPv4 table and the peer's in the
  // IPv6 one, so both have to be searched.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Already in network byte order, as the child sent it; `theirs` is the converted form for the
  // lookup.
  to.sin_port = netPort;
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  sockaddr_in here{};
  socklen_t len = sizeof here;
  // Our own port is chosen during the connect, so it can be asked for only afterwards.
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&here), &len), 0);
  EXPECT_EQ(PeerOwner(ntohs(here.sin_port), theirs), std::optional<unsigned>(65534));
  ::close(fd);
}

TEST(DiscordRpcToken, SavedForm) {
  OAuthToken t{"a", "Bearer", "r", *base::ParseRFC3339("2026-12-17T10:00:00Z")};
  std::string text = MarshalToken(t);
  // Compared as parsed JSON, so the order of the keys and the spacing do not matter.
  EXPECT_EQ(json::parse(text), (json{{"access_token", "a"}, {"token_type", "Bearer"}, {"refresh_token", "r"},
                                     {"expiry", "2026-12-17T10:00:00Z"}}));
  auto back = UnmarshalToken(text);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->expiry->Equal(*t.expiry));
  // Empty fields and a missing expiry are left out of the saved text and not written as empty
  // values.
  EXPECT_EQ(json::parse(MarshalToken(OAuthToken{"only", "", "", std::nullopt})), (json{{"access_token", "only"}}));
  // Valid JSON that is not an object is refused and yields no token, not an empty one.
  EXPECT_FALSE(UnmarshalToken("[1]"));
}

}  // namespace discordrpc_test
}  // namespace discordrpc
