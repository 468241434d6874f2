// The desktop client's road through the running suite: the real hub opens the stand-in desktop
// client with its token and the core API key, and the client speaks to the hub's main API and its
// push socket as the real client does, with the maker's accounts service played by the log-in
// stand-in.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/desktop_client.h"
#include "e2e/support/suite.h"
#include "e2e/support/client_road.h"
#include "e2e/support/demo_suite_reads.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/testing/accounts_fake.h"
#include "platform/messageport/messageport.h"

namespace fs = std::filesystem;

namespace desktop_client_test {

using e2e::DemoSuiteReads;

class DesktopClientRoad : public e2e::ClientRoadTest {
 protected:
  DesktopClientRoad() : ClientRoadTest("e2e_client") {}
  void BeforeHubStarts() override {
    auto accounts = web::testing::AccountsFake::Start();
    ASSERT_TRUE(accounts) << accounts.error().Text();
    accounts_ = std::move(*accounts);
    ASSERT_TRUE(suite_->UseAccounts(accounts_->Url(), accounts_->CertificatePem()));
  }

  std::unique_ptr<web::testing::AccountsFake> accounts_;
};

TEST_F(DesktopClientRoad, TheHubOpensTheClientWithItsSecretsAndTheClientSpeaksWithThem) {
  // The token and key arrive, and nobody else may read the file they were written to.
  EXPECT_FALSE(client_->Token().empty());
  EXPECT_FALSE(client_->CoreApiKey().empty());
  ASSERT_FALSE(client_->Args().empty());
  EXPECT_EQ(fs::path(client_->Args()[0]), suite_->home() / "coreProps.json");
  struct stat st {};
  ASSERT_EQ(::stat(suite_->clientFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto user = client_->Get("/user");
  ASSERT_TRUE(user) << user.error().Text();
  EXPECT_EQ(user->status, 200);
  auto parsed = nlohmann::json::parse(user->body, nullptr, false);
  EXPECT_EQ(parsed["user"]["loggedIn"], false) << user->body;

  auto sock = client_->OpenSock();
  ASSERT_TRUE(sock) << sock.error().Text();
  // Without the client's token the hub answers nothing.
  auto http = web::HttpClient::New({.pinnedPem = client_->HubCertificate()});
  ASSERT_TRUE(http);
  auto refused = (*http)->Get("https://" + suite_->MainAddress() + "/settings");
  ASSERT_TRUE(refused) << refused.error().Text();
  EXPECT_EQ(refused->status, 401);
}

// What the client reads at its start, a setting it changes, and a log-in at the accounts
// service the installation names.
TEST_F(DesktopClientRoad, TheClientReadsAndChangesTheHubsStateAndLogsIn) {
  auto sock = client_->OpenSock();
  ASSERT_TRUE(sock) << sock.error().Text();

  auto settings = client_->Get("/settings");
  ASSERT_TRUE(settings) << settings.error().Text();
  EXPECT_EQ(settings->status, 200);
  EXPECT_EQ(nlohmann::json::parse(settings->body)["settings"]["overlayEnabled"], true) << settings->body;
  auto set = client_->Post("/settings", R"({"key":"overlayEnabled","value":false})");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 200);
  EXPECT_EQ(nlohmann::json::parse(set->body)["settings"]["overlayEnabled"], false) << set->body;
  auto changed = (*sock)->WaitForEvent("EVENT_APP_SETTING_CHANGED");
  ASSERT_TRUE(changed) << changed.error().Text();
  EXPECT_EQ(*changed, nlohmann::json({{"key", "overlayEnabled"}, {"value", false}}));

  auto locale = client_->Get("/locale");
  ASSERT_TRUE(locale);
  EXPECT_EQ(locale->status, 200);
  // The installation's own file: the hub's installation folder holds the locales.
  EXPECT_EQ(locale->body, e2e::Read(suite_->hubProgram().parent_path() / "localization" / "en_US.json"));

  auto allowed = client_->Get("/startup/allowed");
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->status, 200);
  EXPECT_TRUE(nlohmann::json::parse(allowed->body)["allowed"].is_boolean()) << allowed->body;

  auto user = client_->Get("/user");
  ASSERT_TRUE(user);
  EXPECT_EQ(nlohmann::json::parse(user->body)["user"]["loggedIn"], false) << user->body;
  // The hub trusts the log-in stand-in through the installation's base environment.
  const auto account = accounts_->Account();
  auto login = client_->Post("/login", nlohmann::json({{"email", account.email}, {"password", account.password}}).dump());
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 200);
  auto in = nlohmann::json::parse(login->body)["user"];
  EXPECT_EQ(in["loggedIn"], true) << login->body;
  EXPECT_EQ(in["uuid"], account.id);
  auto loggedIn = (*sock)->WaitForEvent("EVENT_USER_LOGGED_IN");
  EXPECT_TRUE(loggedIn) << loggedIn.error().Text();
  const std::string hubLog = e2e::Read(suite_->home() / "Logs" / "tova-errorlog.txt");
  EXPECT_EQ(hubLog.find(account.password), std::string::npos);
  EXPECT_EQ(hubLog.find(accounts_->GrantedAccessTokens().back()), std::string::npos);
}

// The lighting service reads the user's texts from the hub at its start, before it renders its
// first frame: once the keyboard has a frame, the hub's log (which holds the lighting service's
// errors) shows whether that read failed.
TEST_F(DemoSuiteReads, TheLightingServiceGetsItsTranslations) {
  ASSERT_TRUE(e2e::WaitFor([&] {
    for (const auto& line : e2e::ReadTrace(suite_->trace())) {
      if (line.device == "keyboard" && line.kind == "output" && line.hex.rfind("0025", 0) == 0) return true;
    }
    return false;
  }));
  const std::string hubLog = e2e::Read(suite_->home() / "Logs" / "tova-errorlog.txt");
  EXPECT_NE(hubLog.find("GLIMSYNCV2"), std::string::npos);
  EXPECT_EQ(hubLog.find("GetTovaLocalization"), std::string::npos);
}

// A click on a desktop notification, as the launcher app reports it on the hub's port (message 2,
// the mode's four bytes), reaches the client's socket with an empty game name.
TEST_F(DesktopClientRoad, ANotificationClickReachesTheClient) {
  auto sock = client_->OpenSock();
  ASSERT_TRUE(sock) << sock.error().Text();
  auto ports = platform::messageport::NewUnixPorts(suite_->runtime().string());
  std::unique_ptr<platform::messageport::RemotePort> hub;
  ASSERT_TRUE(e2e::WaitFor([&] { return (hub = ports->CreateRemote("com.kelvara.orvane.core.port")) != nullptr; }));
  const std::string mode("\x03\x00\x00\x00", 4);
  ASSERT_TRUE(hub->Send(2, mode, std::chrono::seconds(5)));
  auto click = (*sock)->WaitForEvent("EVENT_TASKBAR_NOTIFICATION_CLICK");
  ASSERT_TRUE(click) << click.error().Text();
  EXPECT_EQ(click->dump(), R"({"gameName":"","onClickMode":3})");
}

}  // namespace desktop_client_test
