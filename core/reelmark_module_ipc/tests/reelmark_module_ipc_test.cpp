#include "core/reelmark_module_ipc/reelmark_module_ipc.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "lib/web/testing/testing.h"

namespace reelmark_module_ipc_test {

namespace ipc = core::reelmark_module_ipc;
namespace rd = core::reelmark_domains;

class ReelmarkModuleIpc : public ::testing::Test {
 protected:
  void SetUp() override {
    ipc::InitClientCache();
    auto s = web::testing::TestServer::Start();
    ASSERT_TRUE(s);
    hub_ = std::move(*s);
    address_ = "https://" + hub_->Address();
  }
  ipc::ReelmarkModuleIPC Client() {
    return ipc::ReelmarkModuleIPC(hub_->CertificatePem(), "secret-token", [this] {
      std::lock_guard lock(mu_);
      return address_;
    });
  }

  std::unique_ptr<web::testing::TestServer> hub_;
  std::mutex mu_;
  std::string address_;
};

TEST_F(ReelmarkModuleIpc, StoringAnswersByStatus) {
  struct Case {
    int status;
    std::string body;
    std::string error;  // "" for success; "$" stands for the request's address
  };
  const std::vector<Case> cases = {
      {200, "{}", ""},
      {204, "", ""},
      {302, "", "Unexpected response code 302 from URL $"},
      {404, "no such game", "HTTP Error - 404 Not Found no such game POST $"},
      {500, "store failed", "HTTP Error - 500 Internal Server Error store failed POST $"},
  };
  auto client = Client();
  const std::string url = address_ + "/reelmark/timelineEvents";
  for (const auto& c : cases) {
    hub_->Enqueue("/reelmark/timelineEvents", {.status = c.status, .body = c.body});
    rd::TimelineEventData event;
    auto st = client.SetTimelineEventsInTova("CSGO", {event});
    std::string want = c.error;
    if (auto at = want.find('$'); at != std::string::npos) want.replace(at, 1, url);
    if (want.empty()) {
      EXPECT_TRUE(st) << c.status << ": " << st.error().Text();
    } else {
      ASSERT_FALSE(st) << c.status;
      EXPECT_EQ(st.error().Text(), want);
      EXPECT_EQ(st.error().Text().find("secret-token"), std::string::npos);
    }
  }
  auto seen = hub_->Requests();
  ASSERT_EQ(seen.size(), cases.size());
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer secret-token");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  auto body = nlohmann::json::parse(seen[0].body);
  EXPECT_EQ(body["game"], "CSGO");
  EXPECT_EQ(body["events"].size(), 1u);
}

// A game registers as games do: its metadata, then each event; a refused event ends it.
TEST_F(ReelmarkModuleIpc, RegisteringAGameSendsItsMetadataThenEachEvent) {
  auto client = Client();
  vyrel_types::GameMetadata game;
  game.Game = "CSGO";
  game.GameDisplayName = "Counter-Strike";
  std::vector<vyrel_types::GameEventPairWithEventMetadata> events(3);
  for (size_t i = 0; i < events.size(); ++i) {
    events[i].Game = "CSGO";
    events[i].Event = "EVENT-" + std::to_string(i);
  }
  hub_->Enqueue("/game_metadata", {.status = 200, .body = "{}"});
  hub_->Enqueue("/register_game_event", {.status = 200, .body = "{}"});
  hub_->Enqueue("/register_game_event", {.status = 400, .body = "bad event"});
  auto st = client.RegisterGameInTova(game, events);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Text().find("bad event"), std::string::npos) << st.error().Text();
  auto seen = hub_->Requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "/game_metadata");
  EXPECT_EQ(nlohmann::json::parse(seen[0].body)["game_display_name"], "Counter-Strike");
  EXPECT_EQ(seen[1].path, "/register_game_event");
  EXPECT_EQ(nlohmann::json::parse(seen[1].body)["event"], "EVENT-0");
  EXPECT_EQ(nlohmann::json::parse(seen[2].body)["event"], "EVENT-1");
  EXPECT_EQ(seen[2].Header("Authorization"), "Bearer secret-token");
}

TEST_F(ReelmarkModuleIpc, ReadingAnswersByStatus) {
  auto client = Client();
  hub_->Enqueue("/reelmark/autoclipRules/CSGO", {.status = 200, .body = ""});
  hub_->Enqueue("/reelmark/autoclipRules/CSGO", {.status = 200, .body = R"({"autoclip_rules":{"game":"CSGO","rules":[]}})"});
  hub_->Enqueue("/reelmark/timelineEvents/Missing_Game", {.status = 404, .body = "gone"});

  auto empty = client.GetAutoclipRulesInTova("CSGO");
  EXPECT_EQ(empty.Status, 200);
  EXPECT_FALSE(empty.Err);
  EXPECT_TRUE(empty.Value.is_null());

  auto rules = client.GetAutoclipRulesInTova("CSGO");
  EXPECT_FALSE(rules.Err);
  EXPECT_EQ(rules.Value["autoclip_rules"]["game"], "CSGO");

  auto missing = client.GetTimelineEventsInTova("Missing_Game");
  EXPECT_EQ(missing.Status, 404);
  ASSERT_TRUE(missing.Err);
  EXPECT_EQ(missing.Err->Text(), "Response code 404 (Not Found) from URL " + address_ + "/reelmark/timelineEvents/Missing_Game");
  EXPECT_TRUE(missing.Value.is_null());
  EXPECT_EQ(hub_->Requests().back().Header("Authorization"), "Bearer secret-token");
}

TEST_F(ReelmarkModuleIpc, TheAddressIsReadAtEachRequest) {
  auto client = Client();
  auto other = web::testing::TestServer::Start(web::testing::TestServer::Options{.certificate = hub_->Certificate()});
  ASSERT_TRUE(other);
  hub_->Enqueue({.status = 204});
  (*other)->Enqueue({.status = 204});
  ASSERT_TRUE(client.SetAutoclipRulesInTova("CSGO", {}));
  {
    std::lock_guard lock(mu_);
    address_ = "https://" + (*other)->Address();
  }
  ASSERT_TRUE(client.SetAutoclipRulesInTova("CSGO", {}));
  EXPECT_EQ(hub_->Requests().size(), 1u);
  ASSERT_EQ((*other)->Requests().size(), 1u);
  EXPECT_EQ((*other)->Requests()[0].path, "/reelmark/autoclipRules");
}

TEST_F(ReelmarkModuleIpc, OneCachedClientPerCertificate) {
  // Two first uses at once end with one client, which later look-ups return too.
  std::promise<void> go;
  auto start = go.get_future().share();
  auto take = [&] {
    start.wait();
    auto c = ipc::GetClient(hub_->CertificatePem());
    return c ? *c : nullptr;
  };
  auto a = std::async(std::launch::async, take);
  auto b = std::async(std::launch::async, take);
  go.set_value();
  auto first = a.get();
  auto second = b.get();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(*ipc::GetClient(hub_->CertificatePem()), first);

  auto bad = ipc::GetClient("not a certificate");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text().rfind("Error creating TLS client configuration for cert text not a certificate: ", 0), 0u);
  // A request with that certificate fails before anything is sent: status 500 for a GET.
  ipc::ReelmarkModuleIPC untrusted("not a certificate", "t", [this] { return address_; });
  EXPECT_EQ(untrusted.GetTimelineEventsInTova("CSGO").Status, 500);
  EXPECT_FALSE(untrusted.SetTimelineEventsInTova("CSGO", {}));
  EXPECT_TRUE(hub_->Requests().empty());
}

}  // namespace reelmark_module_ipc_test
