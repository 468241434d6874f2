// The hub's three servers together, tokens enforced: who reaches whom over real sockets, the
// hand-shake, the browser defences and caps on every listener, start and shutdown.
#include "tova/publicapi/servers.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <set>

#include "lib/base/task.h"
#include "lib/web/router.h"
#include "lib/web/tests/support/raw_client.h"
#include "lib/web/websocket.h"
#include "shared/eventing/local_event_manager.h"
#include "shared/eventing/message.h"
#include "tova/publicapi/authentication/authentication.h"
#include "tova/publicapi/event_distribution/event_distribution.h"
#include "tova/publicapi/external_api.h"
#include "tova/publicapi/wrappers.h"

namespace tova::publicapi {
namespace servers_test {

using ::event_distribution::EventDistributor;
using ::event_distribution::EventRegistrationHandler;
using ::event_distribution::FrontendGroup;
using ::event_distribution::ServiceGroup;
using web::testing::BuildRequest;
using web::testing::RawHttp;

constexpr const char* kTokenRequest = R"({"event":"EVENT_SOCKET_AUTHENTICATION_REQUESTED","data":null})";
constexpr const char* kWelcome = R"({"event":"EVENT_NEW_CLIENT_CONNECTED","data":{}})";

// Frames or event names seen by one receiver, in order.
class Seen {
 public:
  void Add(std::string s) {
    std::lock_guard<std::mutex> lock(mu_);
    items_.push_back(std::move(s));
    cv_.notify_all();
  }
  bool WaitFor(const std::string& s) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10),
                        [&] { return std::find(items_.begin(), items_.end(), s) != items_.end(); });
  }
  std::vector<std::string> Items() {
    std::lock_guard<std::mutex> lock(mu_);
    return items_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> items_;
};

// A socket client that has passed the hand-shake, reading on a task of its own.
struct Client {
  std::shared_ptr<web::WebSocketConn> conn;
  Seen seen;
  base::Task reader;
  ~Client() {
    if (conn) conn->Close();
    reader.Join();
  }
};

std::unique_ptr<Client> Join(const std::string& url, const std::string& certPem, const std::string& token) {
  web::DialOptions options;
  options.trustedCertPem = certPem;
  auto conn = web::DialWebSocket(url, options);
  EXPECT_TRUE(conn) << conn.error().Text();
  if (!conn) return nullptr;
  auto first = (*conn)->ReadMessage();
  EXPECT_TRUE(first && first->data == kTokenRequest);
  // Answered with a wrong token and another event first: neither counts.
  EXPECT_TRUE((*conn)->WriteMessage(web::MessageType::kText, R"({"event":"EVENT_SOCKET_AUTHENTICATION_TOKEN","data":{"token":"nope"}})"));
  EXPECT_TRUE((*conn)->WriteMessage(web::MessageType::kText, R"({"event":"EVENT_OTHER","data":{}})"));
  EXPECT_TRUE((*conn)->WriteMessage(web::MessageType::kText,
                                    *eventing::BuildMessage(eventing::EVENT_SOCKET_AUTHENTICATION_TOKEN,
                                                            eventing::SocketAuthenticationData{token})));
  auto welcome = (*conn)->ReadMessage();
  EXPECT_TRUE(welcome && welcome->data == kWelcome);
  auto c = std::make_unique<Client>();
  c->conn = *conn;
  c->reader = base::StartTask("client reader", [conn = *conn, seen = &c->seen] {
    for (;;) {
      auto m = conn->ReadMessage();
      if (!m) return;
      seen->Add(m->data);
    }
  });
  return c;
}

class Hub {
 public:
  Hub() {
    auth = authentication::NewService(false, true);
    tls = *certificate::MakeServerTls(std::chrono::system_clock::now());
    local = std::make_shared<EventDistributor>();
    external = std::make_shared<EventDistributor>();
    local->Run();
    external->Run();
    localManager = std::make_shared<eventing::LocalEventManager>();
    externalManager = std::make_shared<eventing::LocalEventManager>();
    localManager->Run();
    externalManager->Run();
    local->SetLocalEventManager(localManager);
    external->SetLocalEventManager(externalManager);

    EventRegistrationHandler localSockets{local.get(), auth};
    mainRouter.Use([a = auth](web::Handler next) { return a->VerifyTokenMiddleware(std::move(next)); });
    mainRouter.Handle("/healthCheck", noParamsHandler([] { return HandlerResult{"status", std::string("ok"), 200, {}}; }))
        .Methods({"GET"});
    mainRouter.Handle("/settings", noParamsHandler([] { return HandlerResult{"settings", 1, 200, {}}; })).Methods({"GET"});
    mainRouter.Handle("/eventing", localSockets.HandlerFunc(std::string(ServiceGroup))).Methods({"GET"});
    mainRouter.Handle("/sock", localSockets.HandlerFunc(std::string(FrontendGroup))).Methods({"GET"});
    externalRouter = ExternalRoutes({external.get(), auth});
    publicRouter.Handle("/ping", noParamsHandler([] { return HandlerResult{"OK", {}, 200, {}}; })).Methods({"GET", "POST"});

    main = std::make_unique<TLSServer>("127.0.0.1:0", mainRouter.AsHandler(), tls.Config);
    externalServer = std::make_unique<Server>("127.0.0.1:0", externalRouter->AsHandler());
    web::ServerLimits publicLimits;
    publicLimits.maxBodyBytes = kPublicAPIBodyCap;
    publicServer = std::make_unique<Server>("127.0.0.1:0", publicRouter.AsHandler(), publicLimits);
    for (Server* s : {static_cast<Server*>(main.get()), externalServer.get(), publicServer.get()}) {
      tasks.push_back(base::StartTask("serve", [s, this] {
        auto r = s->Serve();
        std::lock_guard<std::mutex> lock(mu);
        results[s] = r ? std::string("ok") : r.error().Text();
      }));
      for (int i = 0; i < 2000 && !s->portReady(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_EQ(s->portReady(), 1u);
    }
  }
  ~Hub() {
    local->Shutdown();
    external->Shutdown();
    for (Server* s : {static_cast<Server*>(publicServer.get()), externalServer.get(), static_cast<Server*>(main.get())}) {
      (void)s->Shutdown();
    }
    for (auto& t : tasks) t.Join();
  }
  std::string Wss(const std::string& path) const { return "wss://127.0.0.1:" + std::to_string(main->Port()) + path; }
  std::string Ws(const std::string& path) const {
    return "ws://127.0.0.1:" + std::to_string(externalServer->Port()) + path;
  }
  web::testing::RawConn::Options Pinned() const {
    web::testing::RawConn::Options o;
    o.trustedCertPem = tls.CertText;
    return o;
  }

  std::shared_ptr<authentication::service> auth;
  certificate::ServerTls tls;
  std::shared_ptr<EventDistributor> local, external;
  std::shared_ptr<eventing::LocalEventManager> localManager, externalManager;
  web::Router mainRouter, publicRouter;
  std::unique_ptr<web::Router> externalRouter;
  std::unique_ptr<TLSServer> main;
  std::unique_ptr<Server> externalServer, publicServer;
  std::vector<base::Task> tasks;
  std::mutex mu;
  std::map<Server*, std::string> results;
};

TEST(HubServers, SocketsAndManagersGetEventsAsTheRelaysSay) {
  Hub hub;
  auto e1 = Join(hub.Wss("/eventing"), hub.tls.CertText, *hub.auth->GetTokenFor("orvane"));
  auto e2 = Join(hub.Wss("/eventing?x=1"), hub.tls.CertText, *hub.auth->GetTokenFor("glimSyncV2"));
  auto ui = Join(hub.Wss("/sock"), hub.tls.CertText, *hub.auth->GetTokenFor("Frontend"));
  auto ext = Join(hub.Ws("/externalSock"), "", *hub.auth->GetTokenFor("outside"));
  ASSERT_TRUE(e1 && e2 && ui && ext);
  for (int i = 0; i < 1000 && (hub.local->ClientCount() < 3 || hub.external->ClientCount() < 1); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Seen localHeard, externalHeard;

  enum Who { E1, E2, UI, EXT, LOCAL_MGR, EXT_MGR };
  struct Case {
    const char* name;
    std::function<void(const std::string& frame, const std::string& event)> send;
    std::set<Who> receivers;
  };
  auto sendFrom = [](Client* c) {
    return [c](const std::string& frame, const std::string&) {
      ASSERT_TRUE(c->conn->WriteMessage(web::MessageType::kText, frame));
    };
  };
  std::vector<Case> cases = {
      {"from /eventing", sendFrom(e1.get()), {E2, UI, LOCAL_MGR}},
      {"from /sock", sendFrom(ui.get()), {E1, E2, LOCAL_MGR}},
      {"from /externalSock", sendFrom(ext.get()), {EXT_MGR}},
      {"all groups", [&](const std::string&, const std::string& ev) { hub.local->BroadcastToAllGroups(ev, 7); },
       {E1, E2, UI, LOCAL_MGR}},
      {"service group", [&](const std::string&, const std::string& ev) { hub.local->BroadcastToGroup(ServiceGroup, ev, 7); },
       {E1, E2, LOCAL_MGR}},
      {"frontend group", [&](const std::string&, const std::string& ev) { hub.local->BroadcastToGroup(FrontendGroup, ev, 7); },
       {UI}},
      {"other group", [&](const std::string&, const std::string& ev) { hub.local->BroadcastToGroup("Nobody", ev, 7); }, {}},
      {"external all", [&](const std::string&, const std::string& ev) { hub.external->BroadcastToAllGroups(ev, 7); },
       {EXT, EXT_MGR}},
  };
  std::map<Who, Seen*> sockets = {{E1, &e1->seen}, {E2, &e2->seen}, {UI, &ui->seen}, {EXT, &ext->seen}};
  std::map<Who, std::vector<std::string>> expected;
  std::map<Who, std::set<std::string>> expectedEvents;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    std::string event = "EVENT_CASE_" + std::to_string(i);
    bool clientSent = i < 3;
    std::string frame = clientSent ? *eventing::BuildMessage(event, std::string(cases[i].name))
                                   : *eventing::BuildMessage(event, 7);
    hub.localManager->Register(event, [&localHeard, event](const nlohmann::json&) { localHeard.Add(event); });
    hub.externalManager->Register(event, [&externalHeard, event](const nlohmann::json&) { externalHeard.Add(event); });
    cases[i].send(frame, event);
    for (Who w : cases[i].receivers) {
      if (sockets.count(w)) {
        EXPECT_TRUE(sockets[w]->WaitFor(frame));
        expected[w].push_back(frame);
      } else {
        EXPECT_TRUE((w == LOCAL_MGR ? localHeard : externalHeard).WaitFor(event));
        expectedEvents[w].insert(event);
      }
    }
  }
  // A fence on both relays, then every receiver must have seen exactly its list.
  hub.localManager->Register("EVENT_FENCE", [&](const nlohmann::json&) { localHeard.Add("EVENT_FENCE"); });
  hub.externalManager->Register("EVENT_FENCE", [&](const nlohmann::json&) { externalHeard.Add("EVENT_FENCE"); });
  hub.local->BroadcastToAllGroups("EVENT_FENCE", nullptr);
  hub.external->BroadcastToAllGroups("EVENT_FENCE", nullptr);
  std::string fence = R"({"event":"EVENT_FENCE","data":null})";
  for (auto& [who, seen] : sockets) {
    ASSERT_TRUE(seen->WaitFor(fence));
    expected[who].push_back(fence);
    EXPECT_EQ(seen->Items(), expected[who]) << "socket " << who;
  }
  ASSERT_TRUE(localHeard.WaitFor("EVENT_FENCE"));
  ASSERT_TRUE(externalHeard.WaitFor("EVENT_FENCE"));
  auto asSet = [](std::vector<std::string> v) {
    std::set<std::string> s(v.begin(), v.end());
    s.erase("EVENT_FENCE");
    return s;
  };
  EXPECT_EQ(asSet(localHeard.Items()), expectedEvents[LOCAL_MGR]);
  EXPECT_EQ(asSet(externalHeard.Items()), expectedEvents[EXT_MGR]);

  // Shutting the main server down ends its Serve; the upgraded sockets stay.
  ASSERT_TRUE(hub.main->Shutdown());
  hub.tasks[0].Join();
  EXPECT_EQ(hub.results[hub.main.get()], "http: Server closed");
  EXPECT_FALSE(RawHttp(hub.main->Port(), BuildRequest("GET", "/healthCheck"), hub.Pinned()));
  hub.local->BroadcastToGroup(FrontendGroup, "EVENT_AFTER", nullptr);
  EXPECT_TRUE(ui->seen.WaitFor(R"({"event":"EVENT_AFTER","data":null})"));
}

TEST(HubServers, ListenersAnswerAsTheyShouldAndRefuseWhatTheyMust) {
  Hub hub;
  uint16_t mainPort = hub.main->Port(), extPort = hub.externalServer->Port(), pubPort = hub.publicServer->Port();
  std::string token = *hub.auth->GetTokenFor("Frontend");
  std::vector<std::pair<std::string, std::string>> bearer = {{"Authorization", "Bearer " + token}};
  struct Case {
    const char* name;
    uint16_t port;
    bool tls;
    std::string request;
    int status;
    std::string body;
  } cases[] = {
      {"main health, no token", mainPort, true, BuildRequest("GET", "/healthCheck"), 200, R"({"status": "ok"})"},
      {"main settings, no token", mainPort, true, BuildRequest("GET", "/settings"), 401, "You're Unauthorized"},
      {"main settings", mainPort, true, BuildRequest("GET", "/settings", bearer), 200, R"({"settings": 1})"},
      {"main unknown path before the token", mainPort, true, BuildRequest("GET", "/nope"), 404, "404 page not found"},
      {"main wrong method before the token", mainPort, true, BuildRequest("POST", "/settings"), 405, ""},
      {"main socket route without upgrade", mainPort, true, BuildRequest("GET", "/eventing", bearer), 400, "Bad Request"},
      {"main foreign host", mainPort, true, BuildRequest("GET", "/healthCheck", {{"Host", "evil.example"}}, {}, false), 403,
       "Forbidden"},
      {"external other path", extPort, false, BuildRequest("GET", "/eventing"), 404, "404 page not found"},
      {"external other method", extPort, false, BuildRequest("POST", "/externalSock"), 405, ""},
      {"external foreign origin", extPort, false, BuildRequest("GET", "/externalSock", {{"Origin", "null"}}), 403, "Forbidden"},
      {"public ping", pubPort, false, BuildRequest("GET", "/ping"), 200, "{}"},
      {"public foreign host", pubPort, false, BuildRequest("GET", "/ping", {{"Host", "rebind.example:80"}}, {}, false), 403,
       "Forbidden"},
      // Announced over the cap: refused from the head alone. (Sending the whole body would race
      // the early answer: the server closes while the client still writes.)
      {"public over the cap", pubPort, false,
       "POST /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
           std::to_string(kPublicAPIBodyCap + 1) + "\r\n\r\nxxxx",
       413, R"({"error": "http: request body too large"})"},
      {"public at the cap", pubPort, false, BuildRequest("POST", "/ping", {}, std::string(kPublicAPIBodyCap, 'x')), 200, "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = RawHttp(c.port, c.request, c.tls ? hub.Pinned() : web::testing::RawConn::Options{});
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
  }
  // An upgrade with a foreign Origin is refused before the relay sees it.
  auto refused = web::testing::RawWebSocket::Connect(mainPort, "/sock", {{"Origin", "https://evil.example"}}, hub.Pinned());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Text().find("403"), std::string::npos);
  // Plain HTTP on the TLS port never reaches the router.
  auto plain = RawHttp(mainPort, BuildRequest("GET", "/healthCheck"));
  EXPECT_FALSE(plain && plain->status != 0);
}

// On each of the three listeners: more idle sockets than the cap of 256 (one local program's)
// shut no caller out, and of the file:// origins only the desktop client's own, without a
// host, passes.
TEST(HubServers, IdleSocketsAndFileOriginsOfOtherHostsShutNobodyOut) {
  Hub hub;
  struct Listener {
    const char* name;
    uint16_t port;
    bool tls;
    const char* path;
    int status;  // a request that passes the guard
  } listeners[] = {
      {"main", hub.main->Port(), true, "/healthCheck", 200},
      {"external", hub.externalServer->Port(), false, "/externalSock", 400},  // no upgrade
      {"public", hub.publicServer->Port(), false, "/ping", 200},
  };
  struct Origin {
    const char* origin;
    bool passes;
  } origins[] = {
      {"file://", true},
      {"file://evil.example", false},
      {"file://localhost", false},
      {"file:///", false},
  };
  for (const auto& l : listeners) {
    SCOPED_TRACE(l.name);
    auto options = l.tls ? hub.Pinned() : web::testing::RawConn::Options{};
    for (const auto& o : origins) {
      auto res = RawHttp(l.port, BuildRequest("GET", l.path, {{"Origin", o.origin}}), options);
      ASSERT_TRUE(res) << o.origin << ": " << res.error().Text();
      EXPECT_EQ(res->status, o.passes ? l.status : 403) << o.origin;
    }
    auto idle = web::testing::OpenSilentConnections(l.port, 300);
    ASSERT_TRUE(idle) << idle.error().Text();
    for (int i = 0; i < 3; ++i) {
      auto res = RawHttp(l.port, BuildRequest("GET", l.path), options);
      ASSERT_TRUE(res) << i << ": " << res.error().Text();
      EXPECT_EQ(res->status, l.status) << i;
    }
  }
}

// Each socket route takes the token at the hand-shake too (a bearer, or the query for browser
// clients): such a socket is welcomed without the in-band request; a wrong one gets 401.
TEST(HubServers, SocketsMayBringTheirTokenToTheHandshake) {
  Hub hub;
  const std::string token = *hub.auth->GetTokenFor("Frontend");
  struct Case {
    const char* name;
    std::string url;
    bool bearer;
  } cases[] = {
      {"/eventing with a bearer", hub.Wss("/eventing"), true},
      {"/sock with the query", hub.Wss("/sock?token=" + token), false},
      {"/externalSock with the query", hub.Ws("/externalSock?token=" + token), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    web::DialOptions options;
    options.trustedCertPem = hub.tls.CertText;
    if (c.bearer) options.headers.Set("Authorization", "Bearer " + token);
    auto conn = web::DialWebSocket(c.url, options);
    ASSERT_TRUE(conn) << conn.error().Text();
    auto first = (*conn)->ReadMessage();
    ASSERT_TRUE(first) << first.error().Text();
    EXPECT_EQ(first->data, kWelcome);
    (*conn)->Close();
  }
  auto wrong = web::testing::RawWebSocket::Connect(hub.main->Port(), "/sock?token=not-issued", {}, hub.Pinned());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Text(), "upgrade answered 401: You're Unauthorized");
}

TEST(HubServers, ATakenAddressFailsServeAndLeavesPortReadyZero) {
  Hub hub;
  std::string taken = "127.0.0.1:" + std::to_string(hub.publicServer->Port());
  Server plain(taken, hub.publicRouter.AsHandler());
  auto r = plain.Serve();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "error opening for server: listen tcp " + taken + ": bind: address already in use");
  EXPECT_EQ(plain.portReady(), 0u);
  TLSServer secure(taken, hub.publicRouter.AsHandler(), hub.tls.Config);
  auto rt = secure.Serve();
  ASSERT_FALSE(rt);
  EXPECT_EQ(rt.error().Text(), "error opening  for server: listen tcp " + taken + ": bind: address already in use");
  EXPECT_EQ(secure.portReady(), 0u);
  EXPECT_TRUE(plain.Shutdown());
}

TEST(HubRelays, OneRelayPerName) {
  auto a = event_distribution::CreateDistributor("local");
  EXPECT_EQ(event_distribution::CreateDistributor("local"), a);
  EXPECT_NE(event_distribution::CreateDistributor("external"), a);
}

}  // namespace servers_test
}  // namespace tova::publicapi
