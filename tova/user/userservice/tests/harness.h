// A user service wired as the hub wires it, around fakes: the real relay "local" with its
// in-process manager behind /eventing on a loopback server, a scripted HTTPS accounts service,
// a hand-run scheduler and a settable clock.
#pragma once

#include "lib/base/task.h"
#include "lib/web/router.h"
#include "lib/web/server.h"
#include "lib/web/testing/testing.h"
#include "lib/web/websocket.h"
#include "tova/user/userservice/tests/fixture.h"

namespace tova::user::userservice::testing {

// The profile answer of the accounts service for account `id`.
inline std::string ProfileJSON(const std::string& id, const std::string& email, int64_t discriminator = 7,
                               const std::string& verified = "2024-01-02T03:04:05Z",
                               const std::string& access = R"(["gg","app"])") {
  // The template has no quotes around %q because that verb adds them. The access list goes in
  // through %s as raw JSON, so callers must pass a valid array, such as [] for no applications.
  return base::Sprintf(
      R"({"id":%q,"username":"ann","username_changed":false,"discriminator":%d,"name":"Ann","email":%q,)"
      R"("avatar":{"small":"https://cdn.test/s.png"},"verified_at":%q,"created_at":"2023-03-04T05:06:07+02:00",)"
      R"("application_access":%s})",
      id, discriminator, email, verified, access);
}
inline std::string GrantJSON(const std::string& access, const std::string& refresh, int64_t expiresIn = 3600) {
  // As in OAuth 2.0, expires_in counts seconds, so the default 3600 is one hour.
  return base::Sprintf(R"({"access_token":%q,"token_type":"bearer","expires_in":%d,"refresh_token":%q,"scope":"x"})", access,
                       expiresIn, refresh);
}

// SetUp starts the accounts server and the relay's server, but not the user service. A test first
// adjusts members such as threshold_ or realScheduler_, queues answers with AnswerLogin, then
// calls Start, and listens through Join and Next. TearDown takes things apart from the service
// outwards.
class ServiceFixture : public DBFixture {
 protected:
  void SetUp() override {
    DBFixture::SetUp();
    auto s = web::testing::TestServer::Start();
    ASSERT_TRUE(s);
    accountsServer_ = std::move(*s);
    auto opts = webservices::client::ClientOptions(5);
    // Certificate and address both come from the running test server, so the client can only be
    // built after it has started.
    opts.pinnedPem = accountsServer_->CertificatePem();
    auto c = webservices::client::NewClient(accountsServer_->Url("/"), {}, *web::HttpClient::New(opts));
    accounts_ = webservices::accounts::NewService(c, {.ClientID = "hub", .ClientSecret = "client-secret", .nowFunc = clock_.Func()});
    dotcom_ = webservices::dotcom::NewService(c, {.ClientID = "web"});

    manager_ = std::make_shared<eventing::LocalEventManager>();
    relay_ = std::make_shared<event_distribution::EventDistributor>();
    // Attached before the relay runs and before the server listens, so no socket can reach a relay
    // that has no manager.
    relay_->SetLocalEventManager(manager_);
    relay_->Run();
    manager_->Run();
    router_.Handle("/eventing", relay_->HandlerFunc(std::string(event_distribution::ServiceGroup), nullptr)).Methods({"GET"});
    router_.Handle("/sock", relay_->HandlerFunc(std::string(event_distribution::FrontendGroup), nullptr)).Methods({"GET"});
    // Port 0 lets the system pick a free port, so tests running side by side do not collide. Join
    // asks the server which port it got.
    server_ = *web::HttpServer::Listen("127.0.0.1:0", router_.AsHandler(), {});
    serve_ = base::StartTask("serve", [this] { (void)server_->Serve(); });
  }
  void TearDown() override {
    // The service goes first, while the relay and both servers still run. A test holding its own
    // copy of the pointer keeps the service alive past this line.
    service_.reset();
    for (auto& c : sockets_) c->Close();
    // The relay's handler of each socket holds the relay (and with it the manager) on the
    // server's task until it has seen the socket go.
    EXPECT_TRUE(Eventually([&] { return relay_->ClientCount() == 0; }));
    manager_->Shutdown();
    relay_->Shutdown();
    (void)server_->Shutdown(std::chrono::seconds(5));
    // Joined only after Shutdown, which is what lets Serve return.
    serve_.Join();
    accountsServer_->Stop();
    DBFixture::TearDown();
  }
  Dependencies Deps() {
    // Plain values such as threshold_, and the choice of scheduler, are copied at this moment, so
    // changing them after Start has no effect on the running service. The fakes are shared, so
    // flipping their switches or setting the clock still reaches it.
    return Dependencies{.db = db_,
                        .dotcom = dotcom_,
                        .accounts = accounts_,
                        .broadcaster = relay_,
                        .scheduler = realScheduler_ ? realScheduler_ : std::shared_ptr<scheduler::IScheduler>(scheduler_),
                        .eventManager = manager_,
                        .threshold = threshold_,
                        .logger = logger_,
                        .tracker = tracker_,
                        .idService = ids_,
                        .settingsService = settings_,
                        .localizationService = localization_,
                        .clock = clock_.Func(),
                        .secretsKeyPath = SecretsKeyPath(dir_.string())};
  }
  std::shared_ptr<service> Start() {
    auto s = service::New(Deps());
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value. On failure the caller gets null.
    EXPECT_TRUE(s) << (s ? "" : s.error().Text());
    // On a repeated Start the new service is built before the old reference is dropped. Reset
    // service_ first if the two must not overlap; database and key path stay the same across both.
    service_ = s ? *s : nullptr;
    return service_;
  }
  // A socket on /eventing (services' group) or /sock, past its welcome.
  std::shared_ptr<web::WebSocketConn> Join(const std::string& path) {
    auto ws = web::DialWebSocket("ws://127.0.0.1:" + std::to_string(server_->Port()) + path, {});
    EXPECT_TRUE(ws);
    if (!ws) return nullptr;
    (void)(*ws)->ReadMessage();  // the welcome
    // Waits until the relay has registered this socket, so an event published afterwards can reach
    // it. The second Join waits for a count of 2, so a socket that was joined and has since gone
    // would make the count fall short.
    EXPECT_TRUE(Eventually([&] { return relay_->ClientCount() == sockets_.size() + 1; }));
    sockets_.push_back(*ws);
    return *ws;
  }
  // The next frame's text.
  static std::string Next(web::WebSocketConn& ws) {
    // The deadline is real time, untouched by clock_, and renewed on every call. A frame that
    // never comes ends as bracketed error text instead of a hang.
    ws.SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    auto m = ws.ReadMessage();
    return m ? m->data : "<" + m.error().Text() + ">";
  }
  void AnswerLogin(const std::string& id, const std::string& email, const std::string& access = "access-1",
                   const std::string& refresh = "refresh-1") {
    // Queues the token grant and then the profile, the two answers a login reads, so call this
    // before the login starts.
    accountsServer_->Enqueue("/oauth2/token", {.status = 200, .body = GrantJSON(access, refresh)});
    accountsServer_->Enqueue("/api/profile", {.status = 200, .body = ProfileJSON(id, email)});
  }

  // Declared first and so destroyed last among this class's members, because accounts_ and the
  // service hold functions that point into it.
  FakeClock clock_{base::Time::Date(2024, 5, 1, 11, 0, 0, 0)};
  std::unique_ptr<web::testing::TestServer> accountsServer_;
  std::shared_ptr<webservices::accounts::AccountsService> accounts_;
  std::shared_ptr<webservices::dotcom::DotcomService> dotcom_;
  std::shared_ptr<eventing::LocalEventManager> manager_;
  std::shared_ptr<event_distribution::EventDistributor> relay_;
  web::Router router_;
  std::shared_ptr<web::HttpServer> server_;
  base::Task serve_;
  // Both the list that TearDown closes and the number Join compares with the relay's client count.
  std::vector<std::shared_ptr<web::WebSocketConn>> sockets_;
  std::shared_ptr<FakeScheduler> scheduler_ = std::make_shared<FakeScheduler>();
  std::shared_ptr<scheduler::IScheduler> realScheduler_;  // used instead of the fake when set
  std::shared_ptr<RecordingTracker> tracker_ = std::make_shared<RecordingTracker>();
  std::shared_ptr<FakeIDs> ids_ = std::make_shared<FakeIDs>();
  std::shared_ptr<FakeSettings> settings_ = std::make_shared<FakeSettings>();
  std::shared_ptr<FakeLocalization> localization_ = std::make_shared<FakeLocalization>();
  std::string threshold_ = "25";
  std::shared_ptr<service> service_;
};

}  // namespace tova::user::userservice::testing
