#include "shared/module_ipc/module_ipc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "lib/base/log.h"
#include "lib/web/testing/testing.h"
#include "shared/module_ipc/types.h"

namespace module_ipc {
namespace module_ipc_test {

using web::testing::ScriptedResponse;
using web::testing::TestServer;

class ModuleIpc : public ::testing::Test {
 protected:
  void SetUp() override {
    InitClientCache();
    auto s = TestServer::Start();
    ASSERT_TRUE(s) << s.error().Text();
    server = std::move(*s);
    opts = {server->CertificatePem(), ""};
  }
  std::unique_ptr<TestServer> server;
  SecurityOptions opts;
};

TEST_F(ModuleIpc, AnswersMapToValueStatusAndError) {
  struct Case {
    std::string path;
    ScriptedResponse answer;
    nlohmann::json value;
    long status;
    std::string error;  // "" for none, "*" for any decode error
    std::string reason = "";  // the peer's own reason, kept as the error's cause
  };
  const std::vector<Case> cases = {
      {"/empty", {.status = 200}, nullptr, 200, ""},
      {"/array", {.status = 200, .body = "[1,2]"}, nlohmann::json::array({1.0, 2.0}), 200, ""},
      {"/object", {.status = 200, .body = R"({"a":{"b":true}})"}, nlohmann::json{{"a", {{"b", true}}}}, 200, ""},
      {"/notjson", {.status = 200, .body = "not json"}, nullptr, 200, "*"},
      {"/trailing", {.status = 200, .body = "{} {}"}, nullptr, 200, "*"},
      {"/created", {.status = 201, .body = "{}"}, nullptr, 201, "Unexpected response code 201 from URL URL"},
      {"/nocontent", {.status = 204}, nullptr, 204, "Unexpected response code 204 from URL URL"},
      {"/missing", {.status = 404, .body = "{}"}, nullptr, 404, "404: Request path URL not found"},
      {"/broken", {.status = 500, .body = "{}"}, nullptr, 500, "500: Internal server error at URL URL"},
      {"/refused", {.status = 500, .body = R"({"error": "That game is not registered"})"}, nullptr, 500,
       "500: Internal server error at URL URL", "That game is not registered"},
      {"/bad", {.status = 400, .body = R"({"error": "a reason"})"}, nullptr, 400,
       "Unexpected response code 400 from URL URL", "a reason"},
      {"/hidden", {.status = 500, .body = R"({"error": {"message": "Something bad happened"}})"}, nullptr, 500,
       "500: Internal server error at URL URL"},
      {"/page", {.status = 404, .body = "<html>not found</html>"}, nullptr, 404, "404: Request path URL not found"},
  };
  // A prepared post that decodes its answers maps them as the one-off request does.
  PreparedPost decoding(PreparedPost::Options{.decodeAnswer = true});
  for (const auto& c : cases) {
    std::string url = server->Url(c.path);
    server->Enqueue(c.path, c.answer);
    IpcResponse once = MakeIpcPostRequest(url, opts, GlimSyncV2ConfigChangeData{"x"});
    server->Enqueue(c.path, c.answer);
    IpcResponse prepared = decoding.Post(url, opts, R"({"x":1})");
    for (const IpcResponse* got : {&once, &prepared}) {
      EXPECT_EQ(got->Value, c.value) << c.path;
      EXPECT_EQ(got->Status, c.status) << c.path;
      if (c.error.empty()) {
        EXPECT_FALSE(got->Err) << c.path << ": " << got->Err->Text();
      } else {
        ASSERT_TRUE(got->Err) << c.path;
        if (c.error != "*") {
          std::string want = c.error;
          want.replace(want.rfind("URL"), 3, url);
          EXPECT_EQ(got->Err->Text(), want);
        }
        std::vector<std::string> causes;
        for (const base::Error* cause : got->Err->Causes()) causes.push_back(cause->Text());
        EXPECT_EQ(causes, c.reason.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.reason}) << c.path;
      }
    }
  }
  // GET follows the same mapping.
  server->Enqueue("/get", {.status = 200, .body = "\"text\""});
  EXPECT_EQ(MakeIpcGetRequest(server->Url("/get"), opts).Value, "text");
}

TEST_F(ModuleIpc, HeadersAndBodiesAsTheServerSawThem) {
  server->SetHandler([](const auto&) { return ScriptedResponse{.status = 200, .body = "{}"}; });
  SecurityOptions withToken{server->CertificatePem(), "tok-1"};
  EXPECT_FALSE(MakeIpcGetRequest(server->Url("/g"), opts).Err);
  EXPECT_FALSE(MakeIpcPostRequest(server->Url("/p"), withToken, MacroRecordingOptions{30}).Err);
  EXPECT_FALSE(MakeIpcPutRequest(server->Url("/u"), withToken, KeyloomEventStateOptions{"mouse", true}).Err);
  EXPECT_FALSE(MakeIpcDeleteRequest(server->Url("/d"), opts).Err);
  EXPECT_TRUE(MakeIpcPostRequestNoReturnData(server->Url("/n"), withToken, ApplicationScanningOptions{true}));

  auto seen = server->Requests();
  ASSERT_EQ(seen.size(), 5u);
  struct Want {
    const char* method;
    const char* body;
    const char* auth;
  };
  const Want want[] = {{"GET", "", ""},
                       {"POST", R"({"timeout":30})", "Bearer tok-1"},
                       {"PUT", R"({"eventType":"mouse","enabled":true})", "Bearer tok-1"},
                       {"DELETE", "null", ""},
                       {"POST", R"({"extract_icons_synchronously":true})", "Bearer tok-1"}};
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, want[i].method);
    EXPECT_EQ(seen[i].body, want[i].body) << seen[i].method;
    EXPECT_EQ(seen[i].Header("Content-Type"), "application/json") << seen[i].method;
    EXPECT_EQ(seen[i].Header("Authorization"), want[i].auth) << seen[i].method;
    EXPECT_EQ(seen[i].HasHeader("Authorization"), want[i].auth[0] != '\0') << seen[i].method;
  }
}

TEST_F(ModuleIpc, ManyRequestsShareOneConnection) {
  server->SetHandler([](const auto&) { return ScriptedResponse{.status = 200, .body = "{}"}; });
  for (int i = 0; i < 25; ++i) {
    ASSERT_FALSE(MakeIpcPostRequestNoLogging(server->Url("/game_event"), opts, MacroRecordingOptions{i}).Err);
  }
  EXPECT_EQ(server->Requests().size(), 25u);
  EXPECT_EQ(server->Connections(), 1);
}

TEST_F(ModuleIpc, ClientsPerCertificateAndPruning) {
  auto other = TestServer::Start();
  ASSERT_TRUE(other);
  const std::string a = server->CertificatePem(), b = (*other)->CertificatePem();
  auto clientA = GetClient(a), clientB = GetClient(b);
  ASSERT_TRUE(clientA && clientB);
  EXPECT_NE(*clientA, *clientB);
  EXPECT_EQ(*GetClient(a), *clientA);

  PruneClients({b});
  EXPECT_EQ(*GetClient(b), *clientB);
  EXPECT_NE(*GetClient(a), *clientA);  // built afresh

  auto keptB = *GetClient(b);
  PruneClients({});
  EXPECT_NE(*GetClient(b), keptB);
}

TEST_F(ModuleIpc, ConcurrentFirstUsesShareOneClient) {
  std::vector<std::shared_ptr<web::HttpClient>> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] { got[i] = GetClient(server->CertificatePem()).value_or(nullptr); });
  }
  for (auto& t : threads) t.join();
  ASSERT_NE(got[0], nullptr);
  for (const auto& client : got) EXPECT_EQ(client, got[0]);
}

TEST_F(ModuleIpc, FailuresBeforeAnAnswerAre500) {
  // No certificate in the text.
  IpcResponse bad = MakeIpcPostRequest(server->Url("/x"), {"garbage", ""}, MacroRecordingOptions{});
  EXPECT_EQ(bad.Status, 500);
  ASSERT_TRUE(bad.Err);
  EXPECT_EQ(bad.Err->Text(),
            "Error creating TLS client configuration for cert text garbage: client certificate text could not be parsed");
  EXPECT_FALSE(GetClient("garbage"));

  // A callee presenting another certificate than the pinned one.
  auto stranger = TestServer::Start();
  ASSERT_TRUE(stranger);
  (*stranger)->SetHandler([](const auto&) { return ScriptedResponse{.status = 200, .body = "{}"}; });
  IpcResponse refused = MakeIpcGetRequest((*stranger)->Url("/x"), opts);
  EXPECT_EQ(refused.Status, 500);
  EXPECT_TRUE(refused.Err);
  EXPECT_TRUE((*stranger)->Requests().empty());

  // Nobody listening any more.
  std::string url = server->Url("/x");
  server->Stop();
  IpcResponse gone = MakeIpcDeleteRequest(url, opts);
  EXPECT_EQ(gone.Status, 500);
  EXPECT_TRUE(gone.Err);
  EXPECT_FALSE(MakeIpcPostRequestNoReturnData(url, opts, MacroRecordingOptions{}));

  // An address no request can be made for.
  IpcResponse noUrl = MakeIpcGetRequest("127.0.0.1:1/x", opts);
  EXPECT_EQ(noUrl.Status, 500);
  EXPECT_TRUE(noUrl.Err);
}

TEST_F(ModuleIpc, APreparedPostRunningPastItsTimeOutIsAbandonedAndTheNextGoesOn) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> seen{0};
  server->SetHandler([&](const web::testing::RecordedRequest&) {
    if (seen.fetch_add(1) == 0) {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
    }
    return ScriptedResponse{.status = 200, .body = R"({"ok":true})"};
  });
  PreparedPost post(PreparedPost::Options{.timeout = std::chrono::milliseconds(300), .decodeAnswer = true});
  const auto started = std::chrono::steady_clock::now();
  IpcResponse late = post.Post(server->Url("/slow"), opts, "{}");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(late.Status, 500);
  ASSERT_TRUE(late.Err);
  const auto* transfer = late.Err->As<web::HttpTransferError>();
  ASSERT_NE(transfer, nullptr) << late.Err->Text();
  EXPECT_TRUE(transfer->timedOut);
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  IpcResponse next = post.Post(server->Url("/slow"), opts, "{}");
  ASSERT_FALSE(next.Err) << next.Err->Text();
  EXPECT_EQ(next.Value["ok"], true);
  // The abandoned request's handler uses this test's lock and signal: the server ends, and with
  // it that handler, before they go.
  server->Stop();
}

TEST_F(ModuleIpc, LogLinesOnlyForTheLoggingRequests) {
  auto recorder = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("module_ipc_test", base::LogLevel::kFinest, recorder);
  server->Enqueue({.status = 200, .body = "{}"});
  server->Enqueue({.status = 404});
  SecurityOptions secret{server->CertificatePem(), "very-secret-token"};
  std::string url = server->Url("/quiet");
  (void)MakeIpcPostRequestNoLogging(url, secret, MacroRecordingOptions{});
  (void)MakeIpcPostRequestNoLogging(url, secret, MacroRecordingOptions{});
  (void)MakeIpcPostRequestNoLogging("nothing", secret, MacroRecordingOptions{});
  (void)MakeIpcGetRequest(url, secret);
  base::DefaultLogger().Flush();
  EXPECT_TRUE(recorder->Messages().empty());

  server->SetHandler([](const auto&) { return ScriptedResponse{.status = 200}; });
  (void)MakeIpcPostRequest(url, secret, MacroRecordingOptions{});
  (void)MakeIpcPutRequest(url, secret, MacroRecordingOptions{});
  (void)MakeIpcDeleteRequest(url, secret);
  (void)MakeIpcPostRequest("ftp://x", secret, MacroRecordingOptions{});
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("module_ipc_test");
  auto lines = recorder->Messages();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Making IPC POST request to " + url);
  EXPECT_EQ(lines[1], "Making IPC PUT request to " + url);
  EXPECT_EQ(lines[2], "Making IPC DELETE request to " + url);
  EXPECT_EQ(lines[3].rfind("Error trying to create HTTP POST IPC request: ", 0), 0u) << lines[3];
  for (const auto& line : lines) EXPECT_EQ(line.find("very-secret-token"), std::string::npos);
}

}  // namespace module_ipc_test
}  // namespace module_ipc
