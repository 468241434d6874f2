// The main API as the hub wires it on its own services, for the tests of the rows those
// services answer: the real TLS main server on 127.0.0.1:0 with tokens enforced (requests are
// pinned to its certificate), the real settings, localization, locale, A/B test, identity,
// start-up gate, client manager, user and game-event services on a hub database file, the
// shipped en_US.json, the log-in stand-in as the accounts service, and a fake core (a TLS server
// of its own certificate) that records what is forwarded to it.
//
// Every log line of the process is kept (Logged), so that tests can show a secret never reaches
// one.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/base/log.h"
#include "lib/base/task.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/testing/accounts_fake.h"
#include "lib/web/testing/testing.h"
#include "lib/web/websocket.h"
#include "platform/registry/registry.h"
#include "shared/certificate/certificate.h"
#include "shared/dbconfig/schema.h"
#include "shared/eventing/local_event_manager.h"
#include "shared/eventing/message.h"
#include "shared/eventing/payloads.h"
#include "shared/executils/executils.h"
#include "shared/panicprotection/panicprotection.h"
#include "shared/scheduler/scheduler.h"
#include "tova/ab_tests/ab_tests.h"
#include "tova/allow_startup/allow_startup.h"
#include "tova/application_metadata/application_metadata.h"
#include "tova/appid/appid.h"
#include "tova/application_library/service.h"
#include "tova/clientmanagement/clientmanagement.h"
#include "tova/db/db.h"
#include "tova/locale/locale.h"
#include "tova/localization/localization.h"
#include "tova/platform/platform.h"
#include "tova/publicapi/authentication/authentication.h"
#include "tova/publicapi/event_distribution/event_distribution.h"
#include "tova/publicapi/routes/routes.h"
#include "tova/publicapi/routes/tests/recording_services.h"
#include "tova/publicapi/servers.h"
#include "tova/setting/setting.h"
#include "tova/user/userservice/userservice.h"
#include "tova/vyrel/frontend_data_manipulator.h"
#include "tova/vyrel/vyrel_ipc/vyrel_ipc.h"
#include "tova/vyrel/vyrel_service.h"
#include "tova/vyrel/vyrel_storage/vyrel_storage.h"
#include "tova/webservices/accounts/accounts.h"
#include "tova/webservices/client/client.h"
#include "tova/webservices/dotcom/dotcom.h"

namespace tova::publicapi::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The game library's peers: a host whose core is not ready yet, a reporter that keeps nothing, and a store scanner that reports what it is told.
class CoreNotReady final : public tova::application_library::subAppsService {
 public:
  // Succeeds with a default-constructed record whatever name is asked, so a caller sees an empty
  // answer and not an error.
  base::Result<sub_app_types::SubApp> GetSubAppDataForSubApp(const std::string&) override { return sub_app_types::SubApp{}; }
};
class KeepNoReports final : public tova::application_library::ErrorReportingInterface {
 public:
  std::string CaptureError(const base::Error&, const std::map<std::string, std::string>&) override { return ""; }
};
// The list lives here between scans: Tell writes it from the test's thread, and GamesFromScanner
// reads it when the library scans, which a request to the running server can start on another
// thread. Both therefore take the mutex, which is mutable because the reading side is const.
class ToldScanner final : public tova::application_library::GameLibraryScannerI {
 public:
  // Leaves the map untouched, so this scanner contributes no featured games.
  void AddToFeaturedGameMapIfMatching(tova::application_library::FeaturedGameMap&,
                                      const tova::application_library::FeaturedGameInfo&) const override {}
  // Hands out a copy made under the lock, so a later Tell does not change a result already
  // returned. The list is not used up: a second scan reports the same games again, and before the
  // first Tell the result is an empty list, not an error.
  base::Result<std::vector<tova::application_library::SimpleScannerGame>> GamesFromScanner() const override {
    std::lock_guard lock(mu);
    return games;
  }
  tova::application_library::ScannerInfo GetScannerInfo() const override { return {.installed = true}; }
  bool IsScannerSupported() const override { return true; }
  // The number becomes the front part of the identifiers that clients see: a game told with AppID
  // "730" is listed as "1_730". Tests spell that identifier out in their paths, so a change here
  // has to be made there too.
  tova::application_library::ScannerType ScannerID() const override { return 1; }
  std::string ScannerName() const override { return "Steam"; }
  // Replaces the whole list instead of adding to it; telling an empty vector makes the next scan
  // find nothing.
  void Tell(std::vector<tova::application_library::SimpleScannerGame> g) {
    std::lock_guard lock(mu);
    games = std::move(g);
  }

 private:
  mutable std::mutex mu;
  std::vector<tova::application_library::SimpleScannerGame> games;
};

// Polls `done` every 5 ms, at most 10 s.
inline bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One more look after the last sleep, so that a condition which came true during the final 5 ms
  // still counts.
  return done();
}

// SetUp builds from the bottom up: database, tokens and event relay, then the services on them,
// then handlers, router, server and a client. A derived fixture joins in through AddHandlers, and
// tests drive the result with Send, Socket and NextEvent. An ASSERT that fails in SetUp returns at
// once and leaves the later members null, so whatever cleans up has to check them.
class HubServices : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep test processes that run side by side out of one another's
    // files, as in "hubsvc-4711-ScansListTagsAndRemovesThroughTheRows" for process 4711.
    dir_ = fs::temp_directory_path() /
           ("hubsvc-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by a run that was cut short may carry the same name once a process id comes
    // round again; without this its database would be opened with the old rows in it.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "localization");
    fs::copy_file(fs::path(SHIPPED_LOCALIZATION) / "en_US.json", dir_ / "localization" / "en_US.json");
    // Put in before the first service is built, so that lines logged during construction are
    // recorded as well. TearDown takes the filter out by this same name.
    base::DefaultLogger().AddFilter("hub-services-test", base::LogLevel::kFinest, logged_);

    auto db = tova::db::Connect((dir_ / "tova.db").string());
    ASSERT_TRUE(db) << db.error().Text();
    db_ = *db;
    // The tables are made before a service below is handed the database.
    ASSERT_TRUE(dbconfig::ApplySchema(*db_, tova::db::HubSchema()));

    tokens_ = authentication::NewService(false, true);
    local_ = std::make_shared<event_distribution::EventDistributor>();
    local_->Run();
    manager_ = std::make_shared<eventing::LocalEventManager>();
    manager_->Run();
    local_->SetLocalEventManager(manager_);

    // Settings, announced on the relay as the hub announces them.
    auto settings = tova::setting::Service::New(tova::setting::NewAppSettings({}),
                                                tova::setting::NewDBStorage(db_, "settings"), &base::DefaultLogger());
    ASSERT_TRUE(settings) << settings.error().Text();
    settings_ = std::move(*settings);
    // The lambda holds its own reference to the relay and nothing of the fixture, so a change
    // announced late still finds a live relay object.
    settings_->SetGlobalOnChangeCallback([relay = local_](const std::string& key, const tova::setting::Value& value) {
      relay->BroadcastToAllGroups(eventing::EVENT_APP_SETTING_CHANGED, eventing::EventAppSettingChangedData{key, value.ToJson()});
    });
    // Set before the localization service is built on these settings. en_US is also the one
    // language whose file was copied into the test's folder.
    ASSERT_TRUE(settings_->Set("locale", tova::setting::Value("en_US")));

    tova::localization::Options localization;
    localization.settings = tova::localization::FromSettings(*settings_);
    localization.localizationPath = (dir_ / "localization").string();
    localization_ = std::make_shared<tova::localization::localeUtilsModel>(std::move(localization));
    locales_ = std::make_shared<tova::locale::LocaleInteractor>(db_, localization_);
    abTests_ = tova::ab_tests::ABTestsService::New(db_);
    ids_ = tova::appid::Service::NewWithConfig((dir_ / "data").string(),
                                               std::make_shared<const ::platform::registry::darwinRegistryModel>(), {});
    auto metadata = tova::application_metadata::Service::New(db_, &base::DefaultLogger(), "2.5.0", ids_,
                                                            std::make_shared<const tova::platform::Service>());
    ASSERT_TRUE(metadata) << metadata.error().Text();
    metadata_ = std::move(*metadata);
    gate_ = tova::allow_startup::NewService(tova::allow_startup::FromSettings(*settings_), *manager_, *local_);

    // The client opens through the suite's `open` stand-in; this one records its arguments.
    fs::create_directories(dir_ / "Helpers");
    {
      // The inner block closes the stream, so the script is completely written before it is made
      // executable and can be run.
      std::ofstream client(dir_ / "Helpers" / "client");
      // The arguments go to a file beside the script, one a line: run as Helpers/client with "a"
      // and "b" it leaves those two lines in Helpers/client.args. The file is overwritten on each
      // run, so it shows the latest call and not a history.
      client << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n";
    }
    fs::permissions(dir_ / "Helpers" / "client", fs::perms::owner_all);
    clients_ = std::make_shared<tova::clientmanagement::ClientManager>();
    clients_->DataPath = (dir_ / "data").string();
    clients_->InstallPath = (dir_ / "install").string();
    clients_->DarwinClientApp = "client";
    clients_->OpenProgram = OPEN_PROGRAM;
    clients_->Exec = &executils::Default();
    // A raw pointer: tokens_ keeps the ownership. It is declared above clients_, and members are
    // destroyed in reverse order, so it goes after the manager that points to it.
    clients_->ApiAuthenticationService = tokens_.get();

    // Accounts: the log-in stand-in, trusted as the base environment's test trust names it.
    auto accounts = web::testing::AccountsFake::Start();
    ASSERT_TRUE(accounts) << accounts.error().Text();
    accountsFake_ = std::move(*accounts);
    webservices::client::Config clientConfig;
    clientConfig.ClientTimeout = 1;
    clientConfig.TrustedCertificate = accountsFake_->CertificatePem();
    auto accountsClient = webservices::client::NewClient(accountsFake_->Url(), clientConfig);
    ASSERT_TRUE(accountsClient) << accountsClient.error().Text();
    tova::user::userservice::Dependencies deps;
    deps.db = db_;
    deps.dotcom = webservices::dotcom::NewService(*accountsClient, {});
    deps.accounts = webservices::accounts::NewService(*accountsClient, {.ClientID = "hub", .ClientSecret = "client-secret"});
    deps.broadcaster = local_;
    // Built on crashRecovery_, a plain member of the fixture. That member is declared before
    // users_ so that it is destroyed after the service's pointer has gone.
    deps.scheduler = std::make_shared<scheduler::Scheduler>(crashRecovery_);
    deps.eventManager = manager_;
    deps.idService = ids_;
    deps.settingsService = tova::user::userservice::FromSettings(*settings_);
    deps.localizationService = localization_;
    deps.secretsKeyPath = tova::user::userservice::SecretsKeyPath((dir_ / "data").string());
    fs::create_directories(dir_ / "Captures");
    // Captures a copy of the path and not the fixture. The callback just names the folder, which
    // is why the line above creates it first.
    deps.captureFolder = [dir = dir_]() -> base::Result<std::string> { return (dir / "Captures").string(); };
    auto users = tova::user::userservice::service::New(std::move(deps));
    ASSERT_TRUE(users) << users.error().Text();
    users_ = *users;

    // Game events, forwarded to the fake core.
    auto core = web::testing::TestServer::Start();
    ASSERT_TRUE(core);
    core_ = std::move(*core);
    // Answers every forwarded call with 200 and an empty object, so a test sees success from the
    // core unless it sets another handler.
    core_->SetHandler([](const web::testing::RecordedRequest&) {
      return web::testing::ScriptedResponse{.status = 200, .body = "{}"};
    });
    coreApp_ = std::make_shared<CoreSubApp>();
    coreApp_->app.Name = "drevon";
    // Address and certificate come from the fake that is already running, and both are filled in
    // before Init receives the record, so that forwarding can find the fake and check its TLS
    // certificate.
    coreApp_->app.Metadata.EncryptedWebServerAddress = core_->Address();
    coreApp_->app.SecretMetadata.EncryptedWebServerAddressCertText = core_->CertificatePem();
    forwarding_ = tova::vyrel::vyrel_ipc::Init(*manager_, coreApp_, "core-key");
    vyrelStore_ = std::make_shared<tova::vyrel_storage::dbStorage>(db_);
    // The service, its data manipulator and the handler's storage view further down share this one
    // store, so what one of them writes the others read back.
    auto games = std::make_shared<tova::vyrel::vyrelService>(vyrelStore_, tova::vyrel::CurrentUserFrom(users_), local_,
                                                             std::make_shared<tova::vyrel::realDataManipulatorService>(vyrelStore_));

    // The game library on the same database and relay, with one store scanner of the test's.
    tova::application_library::ApplicationScannerConfig library;
    library.db = db_;
    library.broadcaster = local_;
    library.reporter = std::make_shared<KeepNoReports>();
    library.applicationIconsDirectory = (dir_ / "icons").string();
    // The event manager is passed as a raw pointer and stays owned by manager_, which is declared
    // before library_ and so destroyed later.
    auto madeLibrary = tova::application_library::service::NewServiceWithConfig(
        nullptr, std::make_shared<tova::application_library::SettingsOf<tova::setting::Service>>(settings_), manager_.get(), std::make_shared<CoreNotReady>(), library);
    ASSERT_TRUE(madeLibrary) << madeLibrary.error().Text();
    library_ = *madeLibrary;
    // Added once the library exists, behind the scanners it already has. The library test counts
    // on that order: it reads this scanner as the last of nineteen, at index 18.
    library_->Scanners().AddScanner(scanner_);

    // A bundle of handlers, most of them a thin adapter around one service built above. The
    // handlers hold shared references, so the services stay alive while the router does, even if
    // the fixture lets go of its own pointer.
    PublicAPI api;
    api.ApiAuthService = tokens_;
    api.EventRegistration = std::make_shared<event_distribution::EventRegistrationHandler>(
        event_distribution::EventRegistrationHandler{local_.get(), tokens_});
    api.Settings = std::make_shared<SettingsHandler>(SettingsHandler{FromSettings(settings_)});
    api.User = std::make_shared<UserHandler>(UserHandler{UsersFrom(users_)});
    api.Localization = std::make_shared<LocalizationHandler>(LocalizationHandler{localization_});
    api.Locale = std::make_shared<LocaleHandler>(LocaleHandler{FromLocales(locales_)});
    api.ApplicationScanning = std::make_shared<ApplicationScanningHandler>(ApplicationScanningHandler{FromLibrary(library_)});
    api.Client = std::make_shared<ClientHandler>(ClientHandler{false, false, false, false, false, FromClientManager(clients_)});
    api.ABTests = std::make_shared<ABTestsHandler>(ABTestsHandler{FromABTests(abTests_)});
    api.ApplicationMetadata =
        std::make_shared<ApplicationMetadataHandler>(ApplicationMetadataHandler{FromApplicationMetadata(metadata_)});
    vyrel_ = std::make_shared<vyrel::VyrelHandler>(vyrel::FromEventDistributor(*local_), games,
                                                   tova::vyrel::StorageView(vyrelStore_), forwarding_);
    api.Vyrel = vyrel_;
    api.UserLinkedAccount =
        std::make_shared<UserLinkedAccountHandler>(UserLinkedAccountHandler{LinkedAccountsFrom(users_)});
    api.Startup = std::make_shared<StartupHandler>(StartupHandler{FromStartupGate(gate_)});
    // An override may use whatever was built above, such as db_, manager_ or library_, but not
    // server_, client_ or token_, which do not exist yet. It has to run before Routes, which takes
    // the finished bundle.
    AddHandlers(api);
    router_ = Routes(api);

    // Made at the first SetUp of the process and shared by the tests after it. The static keeps a
    // failure too, so if the certificate cannot be made, later tests in the process stop here as
    // well.
    static const base::Result<certificate::ServerTls> tls = certificate::TlsServerConfig();
    ASSERT_TRUE(tls) << tls.error().Text();
    cert_ = tls->CertText;
    server_ = std::make_shared<TLSServer>("127.0.0.1:0", router_->AsHandler(), tls->Config);
    // The task owns a reference to the server, so the object outlives Serve even if the fixture
    // drops its pointer.
    serve_ = base::StartTask("main api", [s = server_] { (void)s->Serve(); });
    // Port 0 lets the system choose a free port, so there is no number to put into a URL until the
    // server reports that it is ready.
    ASSERT_TRUE(Eventually([&] { return server_->portReady(); }));
    auto client = web::HttpClient::New({.pinnedPem = cert_, .timeout = 20 * base::kSecond});
    ASSERT_TRUE(client);
    client_ = *client;
    token_ = *tokens_->GetTokenFor(authentication::kFrontendClient);
  }

  // The server goes first, so that no request is served while the things behind it are shut down.
  // The database is closed before its folder is deleted. Most pointers are checked because SetUp
  // may have stopped before it set them.
  void TearDown() override {
    if (server_) {
      (void)server_->Shutdown();
      // Has to follow Shutdown: the task ends when Serve returns, and joining it while the server
      // still runs would wait without end.
      serve_.Join();
    }
    users_.reset();
    if (manager_) manager_->Shutdown();
    if (local_) local_->Shutdown();
    if (accountsFake_) accountsFake_->Stop();
    if (core_) core_->Stop();
    if (db_) db_->Close();
    base::DefaultLogger().RemoveFilter("hub-services-test");
    fs::remove_all(dir_);
  }

  // A test's own handler records and switches, set before the router is built.
  virtual void AddHandlers(PublicAPI&) {}

  // A request with the client's token ("" for none).
  web::HttpResponse Send(const std::string& method, std::string_view path, std::string body = "",
                         std::optional<std::string> token = std::nullopt, web::HeaderList headers = {}) {
    web::HttpRequest req;
    req.headers = std::move(headers);
    req.method = method;
    req.url = "https://127.0.0.1:" + std::to_string(server_->Port()) + std::string(path);
    req.body = std::move(body);
    // Three cases: no token given sends the frontend client's, an empty string sends no
    // Authorization header at all, and other text is sent as it stands, which lets a test try a
    // wrong token.
    const std::string bearer = token.value_or(token_);
    if (!bearer.empty()) req.headers.push_back({"Authorization", "Bearer " + bearer});
    if (!req.body.empty()) req.headers.push_back({"Content-Type", "application/json"});
    auto res = client_->Do(req);
    EXPECT_TRUE(res) << res.error().Text();
    // A request that got no answer marks the test failed and yields a default response, so the
    // caller's own checks can still run without touching a missing value.
    return res ? *res : web::HttpResponse{};
  }
  // Parses without exceptions: a body that is not JSON gives a discarded value, for which
  // is_object() is false.
  nlohmann::json Json(const web::HttpResponse& res) { return nlohmann::json::parse(res.body, nullptr, false); }

  // A socket of relay "local" signed in with `name`'s token: the client group on /sock, the
  // service group on /eventing.
  std::shared_ptr<web::WebSocketConn> Socket(const std::string& path, std::string_view name) {
    web::DialOptions dial;
    dial.trustedCertPem = cert_;
    auto ws = web::DialWebSocket("wss://127.0.0.1:" + std::to_string(server_->Port()) + path, dial);
    EXPECT_TRUE(ws) << ws.error().Text();
    if (!ws) return nullptr;
    // The server speaks first. Its opening message is read and dropped, the token goes back as the
    // answer, and the welcome is read too, so NextEvent starts behind the sign-in.
    EXPECT_TRUE((*ws)->ReadMessage());
    nlohmann::json answer = {{"event", "EVENT_SOCKET_AUTHENTICATION_TOKEN"},
                             {"data", {{"token", *tokens_->GetTokenFor(name)}}}};
    EXPECT_TRUE((*ws)->WriteMessage(web::MessageType::kText, answer.dump()));
    EXPECT_TRUE((*ws)->ReadMessage());  // the welcome
    return *ws;
  }
  // The next event named `name` a socket gets, skipping others; null after 10 s.
  static nlohmann::json NextEvent(web::WebSocketConn& ws, std::string_view name) {
    // One deadline covers the whole search. It is not renewed for each frame, so a steady flow of
    // other events cannot stretch the wait. Events skipped on the way are gone: to check two
    // events, ask for them in the order they arrive.
    ws.SetReadDeadline(std::chrono::steady_clock::now() + 10s);
    for (;;) {
      auto frame = ws.ReadMessage();
      if (!frame) return nullptr;
      auto message = nlohmann::json::parse(frame->data, nullptr, false);
      // The object check has to come first, because value() throws on anything else, including the
      // discarded value that a frame without valid JSON leaves.
      if (message.is_object() && message.value("event", "") == name) return message;
    }
  }

  // Every message logged so far (writers take the lines on a task of their own).
  std::vector<std::string> Logged() const {
    base::DefaultLogger().Flush(std::chrono::seconds(5));
    return logged_->Messages();
  }

  fs::path dir_;
  // Created with the fixture because SetUp registers it as its first use of the logger.
  std::shared_ptr<base::RecordingLogWriter> logged_ = std::make_shared<base::RecordingLogWriter>();
  std::shared_ptr<dbconfig::DB> db_;
  std::shared_ptr<authentication::service> tokens_;
  std::shared_ptr<event_distribution::EventDistributor> local_;
  std::shared_ptr<eventing::LocalEventManager> manager_;
  std::shared_ptr<tova::setting::Service> settings_;
  std::shared_ptr<tova::localization::localeUtilsModel> localization_;
  std::shared_ptr<tova::locale::LocaleInteractor> locales_;
  std::shared_ptr<tova::ab_tests::ABTestsService> abTests_;
  std::shared_ptr<tova::appid::Service> ids_;
  std::shared_ptr<tova::application_metadata::Service> metadata_;
  std::shared_ptr<tova::allow_startup::service> gate_;
  std::shared_ptr<tova::clientmanagement::ClientManager> clients_;
  panicprotection::CrashRecovery crashRecovery_;
  std::unique_ptr<web::testing::AccountsFake> accountsFake_;
  std::shared_ptr<tova::user::userservice::service> users_;
  std::unique_ptr<web::testing::TestServer> core_;
  std::shared_ptr<CoreSubApp> coreApp_;
  std::shared_ptr<tova::vyrel::vyrel_ipc::ipcService> forwarding_;
  std::shared_ptr<tova::vyrel_storage::dbStorage> vyrelStore_;
  std::shared_ptr<vyrel::VyrelHandler> vyrel_;
  // Exists before SetUp, which hands this same object to the library; what a test tells it is
  // therefore what the next scan finds.
  std::shared_ptr<ToldScanner> scanner_ = std::make_shared<ToldScanner>();
  std::shared_ptr<tova::application_library::service> library_;
  std::unique_ptr<web::Router> router_;
  std::string cert_;
  std::shared_ptr<TLSServer> server_;
  base::Task serve_;
  std::shared_ptr<web::HttpClient> client_;
  std::string token_;
};

}  // namespace tova::publicapi::testing
