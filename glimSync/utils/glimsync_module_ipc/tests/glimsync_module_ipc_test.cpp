/*
 * Drives the IPC client against two local TLS servers that record what they receive, one as the
 * core and one as the hub. A test makes a call, then inspects the last recorded request for path,
 * headers and body, or queues a scripted answer first to see how the client judges it. The client
 * shares its configuration object with the fixture, so tests change addresses, certificates and
 * tokens in place and expect the next call to follow.
 */
#include "glimSync/utils/glimsync_module_ipc/glimsync_module_ipc.h"

#include <gtest/gtest.h>

#include "glimSync/config/fake.h"
#include "glimSync/utils/glimsync_module_ipc/tova_api.h"
#include "lib/web/testing/testing.h"

namespace glimSync::utils::glimsync_module_ipc {
namespace glimsync_module_ipc_test {

using web::testing::RecordedRequest;
using web::testing::ScriptedResponse;
using web::testing::TestServer;

// Gives the two servers different certificates and tokens, so a call that mixes up core and hub
// shows in the recorded header or fails in the handshake.
struct GlimsyncModuleIpcTest : ::testing::Test {
  std::unique_ptr<TestServer> core, hub;
  std::shared_ptr<config::FakeConfig> cfg = std::make_shared<config::FakeConfig>();
  std::unique_ptr<glimSyncModuleIPC> ipc;
  void SetUp() override {
    module_ipc::InitClientCache();
    auto c = TestServer::Start();
    auto h = TestServer::Start();
    // Both results are checked before they are dereferenced below.
    ASSERT_TRUE(c && h);
    core = std::move(*c);
    hub = std::move(*h);
    // The standing answer is a bare 200. A response queued with Enqueue is used for the next
    // request instead.
    for (auto* s : {core.get(), hub.get()}) s->SetHandler([](const RecordedRequest&) { return ScriptedResponse{200}; });
    cfg->drevonAddress = "https://" + core->Address();
    cfg->drevonCert = core->CertificatePem();
    cfg->coreApiKey = "core-key";
    cfg->tovaAddress = "https://" + hub->Address();
    cfg->tovaCert = hub->CertificatePem();
    cfg->tovaToken = "hub-token";
    cfg->encryptedAddress = "127.0.0.1:5555";
    ipc = std::make_unique<glimSyncModuleIPC>(cfg);
  }
  // Returns a copy, so it stays usable after further requests. At least one request must have
  // arrived, as back() on an empty list is undefined.
  RecordedRequest Last(TestServer& s) { return s.Requests().back(); }
};

TEST_F(GlimsyncModuleIpcTest, CoreCallsCarryTheCoreKeyAndTheirBodies) {
  ASSERT_TRUE(ipc->SendWebserverAddressToDrevon("PEM"));
  auto r = Last(*core);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/subApps/register");
  EXPECT_EQ(r.Header("Authorization"), "Bearer core-key");
  // Both sides are parsed, so key order and spacing do not matter. Bodies with a single key are
  // compared as raw text further down.
  EXPECT_EQ(nlohmann::json::parse(r.body),
            nlohmann::json::parse(R"({"name":"glimSyncV2","metadata":{"encryptedWebServerAddress":"127.0.0.1:5555"},
                                      "secretMetadata":{"encryptedWebServerAddressCertText":"PEM"}})"));
  ASSERT_TRUE(ipc->SendAppReadyToDrevon());
  EXPECT_EQ(Last(*core).body, R"({"name":"glimSyncV2"})");
  ASSERT_TRUE(ipc->SendConfigRenamed("c1"));
  EXPECT_EQ(Last(*core).path, "/glimSyncV2/configChange/renamed");
  EXPECT_EQ(Last(*core).body, R"({"id":"c1"})");
  ASSERT_TRUE(ipc->RequestRedeployConfigsOnAllDevices());
  EXPECT_EQ(Last(*core).body, "null");

  // Contains a zero byte, bytes that are not valid UTF-8 and an opening brace, so cutting the body
  // at the zero or passing it through a JSON encoder would change it.
  std::vector<uint8_t> frame = {0, 1, 2, 0xFF, '{', 0x80};
  ASSERT_TRUE(ipc->SendEncodedOutputBuffers(frame));
  r = Last(*core);
  EXPECT_EQ(r.path, "/glimSyncV2/buffers");
  EXPECT_EQ(r.body, std::string(frame.begin(), frame.end()));
  // The header says JSON although a frame is binary; this pins what is sent now.
  EXPECT_EQ(r.Header("Content-Type"), "application/json");

  // Only 200 counts.
  core->Enqueue(ScriptedResponse{201});
  auto st = ipc->SendEncodedOutputBuffers(frame);
  ASSERT_FALSE(st);
  // The error from the request is passed on with its status and full URL, not replaced by the
  // general "frame post failed".
  EXPECT_EQ(st.error().Text(), "Unexpected response code 201 from URL " + cfg->drevonAddress + "/glimSyncV2/buffers");
  core->Enqueue(ScriptedResponse{404});
  // Ordinary posts fail on a 404 too, though their path goes through a different request function.
  EXPECT_FALSE(ipc->SendConfigCreated("x"));
}

// Frame posts reuse a prepared request, so this checks that nothing in it outlives a change of
// address, key or certificate.
TEST_F(GlimsyncModuleIpcTest, FramePostsFollowTheCoresAddressKeyAndCertificate) {
  std::vector<uint8_t> frame = {7, 8, 9};
  ASSERT_TRUE(ipc->SendEncodedOutputBuffers(frame));
  // An answer body that is no JSON does not matter to a frame post: only its status counts.
  core->Enqueue(ScriptedResponse{.status = 200, .body = "not json"});
  // One byte after three: the recorded body must be exactly the new one, with nothing left of the
  // longer frame before it.
  ASSERT_TRUE(ipc->SendEncodedOutputBuffers(std::vector<uint8_t>{1}));
  EXPECT_EQ(Last(*core).body, std::string("\x01"));
  // A core that came back elsewhere, with another certificate and key: the next frame goes there.
  cfg->drevonAddress = "https://" + hub->Address();
  cfg->drevonCert = hub->CertificatePem();
  cfg->coreApiKey = "new-key";
  // Remembers the old server's count, so that the unchanged number after the post proves the frame
  // went to the new address alone.
  const size_t before = core->Requests().size();
  ASSERT_TRUE(ipc->SendEncodedOutputBuffers(frame));
  EXPECT_EQ(core->Requests().size(), before);
  auto r = Last(*hub);
  EXPECT_EQ(r.path, "/glimSyncV2/buffers");
  EXPECT_EQ(r.body, std::string(frame.begin(), frame.end()));
  EXPECT_EQ(r.Header("Authorization"), "Bearer new-key");
  // The old certificate no longer fits the address: refused, then the right one works again.
  cfg->drevonCert = core->CertificatePem();
  EXPECT_FALSE(ipc->SendEncodedOutputBuffers(frame));
  cfg->drevonCert = hub->CertificatePem();
  // The refused handshake must not leave the prepared request unusable.
  EXPECT_TRUE(ipc->SendEncodedOutputBuffers(frame));
}

// Checks token, paths and bodies on the hub side, and how answers are read: a flag from a loadout
// call and an object from the locale call.
TEST_F(GlimsyncModuleIpcTest, HubCallsCarryTheHubTokenAndAnswers) {
  hub->Enqueue(ScriptedResponse{200, {}, R"({"updated":true})"});
  auto updated = ipc->AddGlimConfigToActiveLoadout("cfg");
  ASSERT_TRUE(updated);
  // The first assertion says the call worked; this one reads the flag from the answer.
  EXPECT_TRUE(*updated);
  auto r = Last(*hub);
  EXPECT_EQ(r.path, "/v1/loadouts/defaultConfig/add");
  EXPECT_EQ(r.Header("Authorization"), "Bearer hub-token");
  EXPECT_EQ(nlohmann::json::parse(r.body), nlohmann::json::parse(R"({"config_type":"glim","config_metadata":"","config_id":"cfg"})"));
  ASSERT_TRUE(ipc->ClearContextMenu("glim"));
  EXPECT_EQ(nlohmann::json::parse(Last(*hub).body), nlohmann::json::parse(R"({"key":"glim","menuItem":null})"));
  ASSERT_TRUE(ipc->SetGlimSyncV2EventState("trigger", true));
  EXPECT_EQ(Last(*hub).path, "/keyloom/eventState");
  hub->Enqueue(ScriptedResponse{200, {}, R"({"locale":{"quill":{}}})"});
  auto locale = ipc->GetTovaLocalization();
  ASSERT_TRUE(locale);
  EXPECT_TRUE(locale->contains("locale"));
  hub->Enqueue(ScriptedResponse{200, {}, ""});
  // Status 200 is not enough here, because an empty body holds no JSON object.
  EXPECT_FALSE(ipc->GetTovaLocalization());

  // No token: no Authorization header.
  cfg->tovaToken.clear();
  // The client was built while a token was set, so the absent header also shows that the token is
  // read for each call.
  ASSERT_TRUE(ipc->SetGlimSyncV2EventState("trigger", false));
  EXPECT_FALSE(Last(*hub).HasHeader("Authorization"));
}

TEST_F(GlimsyncModuleIpcTest, OnlyThePinnedCertificateIsTrusted) {
  // The core's address with the hub's certificate: the TLS hand-shake fails, nothing arrives.
  cfg->drevonCert = hub->CertificatePem();
  EXPECT_FALSE(ipc->SendAppReadyToDrevon());
  // Asks the server directly, since Last needs at least one recorded request.
  EXPECT_TRUE(core->Requests().empty());
}

// The address ends with a slash and the path has none in front; the request must still arrive with
// exactly one between them.
TEST_F(GlimsyncModuleIpcTest, TovaApiJoinsPaths) {
  auto api = tova_api::NewTovaAPIService("https://" + hub->Address() + "/", hub->CertificatePem(), "hub-token");
  ASSERT_TRUE(api);
  (void)(*api)->Post("analytics/track", {{"event", "x"}});
  EXPECT_EQ(Last(*hub).path, "/analytics/track");
  EXPECT_EQ(Last(*hub).Header("Authorization"), "Bearer hub-token");
  auto bad = tova_api::NewTovaAPIService("::nope", "", "");
  ASSERT_FALSE(bad);
  // rfind with position 0 tests for a prefix, so the reason after the colon is left open.
  EXPECT_EQ(bad.error().Text().rfind("error parsing Tova API address: ", 0), 0u);
}

}  // namespace glimsync_module_ipc_test
}  // namespace glimSync::utils::glimsync_module_ipc
