/*
 * Runs TestServer on loopback and talks to it through a real HttpClient, so that each check covers
 * both what the client got back and what the server recorded. A test starts a server, queues
 * answers or sets a handler, pins the client to the server's certificate when TLS is on, then
 * sends requests. Queued answers are used up as requests arrive, so the order of calls within a
 * test decides the statuses it expects. Servers listen on a port the system chose, except where a
 * test asks for a port that an earlier server held.
 */
#include "lib/web/testing/testing.h"

#include <gtest/gtest.h>

#include "lib/web/http_client/http_client.h"

namespace web::testing {
namespace testing_test {

TEST(TestServer, AnswersPathQueueThenGeneralQueueThenHandlerThen404) {
  for (bool tls : {true, false}) {
    auto server = TestServer::Start({.tls = tls, .certificate = std::nullopt});
    ASSERT_TRUE(server) << server.error().Text();
    HttpClientOptions opts;
    if (tls) opts.pinnedPem = (*server)->CertificatePem();
    auto client = *HttpClient::New(opts);
    TestServer& s = **server;
    s.Enqueue("/p", {.status = 201, .body = "path"});
    s.Enqueue({.status = 202, .body = "general"});

    // A failed transfer becomes -1, which matches no expected status, so it shows up as a failed
    // check. The body carries the path: "/q" sends "b-/q", which the record is compared with
    // below.
    auto status = [&](const std::string& path) {
      auto r = client->Post(s.Url(path), "b-" + path);
      return r ? r->status : -1;
    };
    // Asked before "/p" so that it takes the general answer; the first "/p" then gets 201 from its
    // own queue, and the second finds both queues empty.
    EXPECT_EQ(status("/q"), 202);  // the general queue serves any path
    EXPECT_EQ(status("/p"), 201);
    EXPECT_EQ(status("/p"), 404);  // both queues used up, no handler
    // Set only now, since a handler would have answered the second "/p" in place of the 404.
    s.SetHandler([](const RecordedRequest& r) { return ScriptedResponse{.status = 299, .body = r.body}; });
    auto r = client->Post(s.Url("/h"), "echo");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 299);
    EXPECT_EQ(r->body, "echo");

    auto seen = s.Requests();
    // The four are /q, /p, /p and /h: the request answered with 404 is recorded too.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].path, "/q");
    EXPECT_EQ(seen[0].body, "b-/q");
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_TRUE(s.WaitForRequests(4, base::kSecond));
    // No fifth request comes, so this spends its whole timeout, hence the short one.
    EXPECT_FALSE(s.WaitForRequests(5, 10 * base::kMillisecond));
  }
}

TEST(TestServer, RequestsNotKeptAreStillCounted) {
  auto server = TestServer::Start({.tls = false, .certificate = std::nullopt, .keepRequests = false});
  ASSERT_TRUE(server);
  (*server)->SetHandler([](const RecordedRequest& r) { return ScriptedResponse{.status = 200, .body = r.body}; });
  auto client = *HttpClient::New({});
  for (std::string body : {"one", "two"}) {
    auto r = client->Post((*server)->Url("/x"), body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, body);
  }
  EXPECT_TRUE((*server)->WaitForRequests(2, base::kSecond));
  EXPECT_FALSE((*server)->WaitForRequests(3, 10 * base::kMillisecond));
  EXPECT_TRUE((*server)->Requests().empty());
}

TEST(TestServer, DroppedConnectionFailsTheRequest) {
  auto server = TestServer::Start();
  ASSERT_TRUE(server);
  (*server)->Enqueue({.status = 200, .headers = {}, .body = "", .dropConnection = true});
  auto client = *HttpClient::New({.pinnedPem = (*server)->CertificatePem()});
  EXPECT_FALSE(client->Get((*server)->Url("/gone")));
  // The request is recorded although it got no answer. A second attempt by the client would have
  // raised the count to 2.
  EXPECT_EQ((*server)->Requests().size(), 1u);
}

TEST(TestServer, CertificateNamesLoopbackAndIsRefusedUnderAnotherName) {
  auto cert = MakeSelfSignedCertificate();
  ASSERT_TRUE(cert) << cert.error().Text();
  EXPECT_NE(cert->certPem.find("BEGIN CERTIFICATE"), std::string::npos);
  EXPECT_NE(cert->keyPem.find("PRIVATE KEY"), std::string::npos);
  auto server = TestServer::Start({.tls = true, .certificate = *cert});
  ASSERT_TRUE(server);
  (*server)->SetHandler([](const auto&) { return ScriptedResponse{}; });
  auto client = *HttpClient::New({.pinnedPem = cert->certPem});
  auto byIp = client->Get((*server)->Url("/"));
  EXPECT_TRUE(byIp) << byIp.error().Text();
  auto byName = client->Get("https://localhost:" + std::to_string((*server)->Port()) + "/");
  EXPECT_TRUE(byName) << byName.error().Text();

  // The same server reached under a name its certificate does not hold is refused.
  std::string port = std::to_string((*server)->Port());
  HttpClientOptions other{.pinnedPem = cert->certPem};
  // Maps the name to loopback without DNS, so the connection does reach the server and the name
  // check is what refuses it.
  other.resolve = {"elsewhere.test:" + port + ":127.0.0.1"};
  auto wrongName = (*HttpClient::New(other))->Get("https://elsewhere.test:" + port + "/");
  ASSERT_FALSE(wrongName);
  EXPECT_TRUE(wrongName.error().As<HttpTransferError>() != nullptr);
  // Only the requests by address and by localhost count; the refused one ended before any HTTP
  // request was sent.
  EXPECT_EQ((*server)->Requests().size(), 2u);
}

// A stand-in of a peer at a fixed address: a port still listened on is refused as in use; once
// that server has stopped (its served connection left behind), the port is taken again at once.
TEST(TestServer, FixedPortIsRefusedWhileTakenAndTakenAgainAfterStop) {
  auto first = TestServer::Start({.tls = false});
  ASSERT_TRUE(first) << first.error().Text();
  const std::uint16_t port = (*first)->Port();
  auto client = *HttpClient::New({});
  (*first)->Enqueue({.status = 204});
  // Leaves a served connection on the port, which is what could hinder the later bind.
  auto r = client->Get((*first)->Url("/x"));
  ASSERT_TRUE(r) << r.error().Text();

  auto taken = TestServer::Start({.tls = false, .port = port});
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().Is(ErrPortInUse)) << taken.error().Text();

  (*first)->Stop();
  // A connection closed by the server's side can linger in TIME_WAIT, and a plain bind to its port
  // may then fail.
  auto again = TestServer::Start({.tls = false, .port = port});
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ((*again)->Port(), port);
  (*again)->Enqueue({.status = 201});
  // The same client is used again, so it has to get over its connection to the stopped server.
  r = client->Get((*again)->Url("/y"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->status, 201);
}

// What a test pins when it trusts the server it meets first.
TEST(PresentedCertificate, IsTheServersOwn) {
  auto server = TestServer::Start();
  ASSERT_TRUE(server);
  auto pem = PresentedCertificate("127.0.0.1", (*server)->Port());
  ASSERT_TRUE(pem) << pem.error().Text();
  EXPECT_EQ(*pem, (*server)->CertificatePem());
  auto client = HttpClient::New({.pinnedPem = *pem});
  ASSERT_TRUE(client);
  (*server)->Enqueue({.status = 204});
  auto r = (*client)->Get((*server)->Url("/x"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->status, 204);

  const std::uint16_t port = (*server)->Port();
  (*server)->Stop();
  // With nobody listening there is no certificate to read, and the result is an error.
  EXPECT_FALSE(PresentedCertificate("127.0.0.1", port));
}

}  // namespace testing_test
}  // namespace web::testing
