/*
 * These tests drive the HTTP client against in-process servers, most of them speaking TLS, whose
 * handlers script the answers and whose records show what really arrived. Each test checks both
 * ends: the result the caller gets, and the requests, connections or resumed sessions the server
 * counted. A refused peer must therefore show an error on one side and an empty request list on
 * the other. The middle tests cover prepared requests, where the numbering of connections tells
 * whether a kept connection was used again or replaced. Handlers run while the test waits for its
 * answer, so the counters and strings they capture by reference must outlive the last request.
 */
#include "lib/web/http_client/http_client.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "lib/base/format.h"
#include "lib/web/testing/testing.h"

namespace web {
namespace http_client_test {

using testing::ScriptedResponse;
using testing::TestServer;

// Puts `pem` over any pin already in `opts`, so callers fill in only the other options.
std::shared_ptr<HttpClient> PinnedClient(const std::string& pem, HttpClientOptions opts = {}) {
  opts.pinnedPem = pem;
  auto client = HttpClient::New(opts);
  EXPECT_TRUE(client.has_value());
  return *client;
}

TEST(HttpClient, SendsMethodHeadersBodyAndBearerAndReadsTheAnswer) {
  auto server = TestServer::Start();
  ASSERT_TRUE(server) << server.error().Text();
  (*server)->Enqueue("/v1/things", {.status = 201, .headers = {{"X-Answer", "yes"}}, .body = "{\"ok\":true}"});
  HttpClientOptions opts;
  opts.bearerToken = "tok-123";
  auto client = PinnedClient((*server)->CertificatePem(), opts);

  HttpRequest req;
  req.method = "PUT";
  // The query is part of the URL here, and the server's record splits it off again: path
  // "/v1/things", query "x=1".
  req.url = (*server)->Url("/v1/things?x=1");
  req.headers = {{"Content-Type", "application/json"}};
  req.body = "{\"a\":1}";
  auto resp = client->Do(req);
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(resp->body, "{\"ok\":true}");
  // The server sent "X-Answer"; asking in lower case shows that the lookup ignores case.
  EXPECT_EQ(resp->Header("x-answer"), "yes");

  auto seen = (*server)->Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].path, "/v1/things");
  EXPECT_EQ(seen[0].query, "x=1");
  EXPECT_EQ(seen[0].body, "{\"a\":1}");
  EXPECT_EQ(seen[0].Header("authorization"), "Bearer tok-123");
  EXPECT_EQ(seen[0].Header("content-type"), "application/json");
  // A client that sends "Expect: 100-continue" holds its body back until the server agrees, which
  // costs a round trip or a wait, so the header must be absent.
  EXPECT_FALSE(seen[0].HasHeader("expect"));
}

TEST(HttpClient, PinnedClientRefusesAnotherSelfSignedServerWhateverTheEnvironmentNames) {
  auto trusted = TestServer::Start();
  auto other = TestServer::Start();
  ASSERT_TRUE(trusted && other);
  (*trusted)->SetHandler([](const auto&) { return ScriptedResponse{.body = "trusted"}; });
  (*other)->SetHandler([](const auto&) { return ScriptedResponse{.body = "other"}; });

  // Name the other server's certificate in both places OpenSSL looks when told to use its
  // defaults: a file, and a hashed folder.
  auto dir = std::filesystem::temp_directory_path() / base::Sprintf("pin-test-%d", getpid());
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder.
  std::filesystem::create_directories(dir);
  std::string pem = (*other)->CertificatePem();
  std::ofstream(dir / "other.pem") << pem;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  // OpenSSL finds a certificate in such a folder by file name: the hash of its subject as eight
  // hex digits, then a dot and a counter that starts at 0.
  std::ofstream(dir / base::Sprintf("%08x.0", X509_subject_name_hash(x))) << pem;
  X509_free(x);
  BIO_free(bio);
  // Both variables are set before the client exists, so the pin is tested whether the trust store
  // is built with the client or with its first connection.
  setenv("SSL_CERT_FILE", (dir / "other.pem").c_str(), 1);
  setenv("SSL_CERT_DIR", dir.c_str(), 1);

  auto client = PinnedClient((*trusted)->CertificatePem());
  auto good = client->Get((*trusted)->Url("/"));
  ASSERT_TRUE(good) << good.error().Text();
  EXPECT_EQ(good->body, "trusted");

  auto bad = client->Get((*other)->Url("/secret?token=abc"));
  ASSERT_FALSE(bad);
  const HttpTransferError* info = bad.error().As<HttpTransferError>();
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->certificateRefused) << bad.error().Text();
  EXPECT_EQ(bad.error().Text().find("token=abc"), std::string::npos) << "queries stay out of error texts";
  // The refusal comes during the hand-shake, before any HTTP is written, so the path and its token
  // never reach the other server.
  EXPECT_TRUE((*other)->Requests().empty());

  // A client with system roots only does not trust either test server.
  auto system = HttpClient::New({});
  ASSERT_TRUE(system);
  EXPECT_FALSE((*system)->Get((*trusted)->Url("/")));

  // The environment belongs to the whole process, so the variables are removed before later tests
  // create clients.
  unsetenv("SSL_CERT_FILE");
  unsetenv("SSL_CERT_DIR");
  std::filesystem::remove_all(dir);
}

// A client pinned to an authority trusts the servers it issued for; without the host check it
// also takes one whose certificate names another host, never one of another authority.
TEST(HttpClient, PinnedAuthorityWithAndWithoutTheHostCheck) {
  auto ca = testing::MakeSelfSignedCertificate("Test CA", {}, {});
  auto otherCa = testing::MakeSelfSignedCertificate("Other CA", {}, {});
  ASSERT_TRUE(ca && otherCa);
  // Signed with the helper's default names, which the table below expects to pass the host check;
  // the next one names only "game.test", and the third is issued by the other authority.
  auto named = testing::MakeCertificateSignedBy(*ca);
  auto elsewhere = testing::MakeCertificateSignedBy(*ca, "game.test", {"game.test"}, {});
  auto foreign = testing::MakeCertificateSignedBy(*otherCa);
  ASSERT_TRUE(named && elsewhere && foreign);
  auto serve = [](const testing::TestCertificate& cert) {
    auto server = TestServer::Start({.certificate = cert});
    EXPECT_TRUE(server.has_value());
    (*server)->SetHandler([](const auto&) { return ScriptedResponse{.body = "ok"}; });
    return std::move(*server);
  };
  auto namedServer = serve(*named), elsewhereServer = serve(*elsewhere), foreignServer = serve(*foreign);

  auto checked = PinnedClient(ca->certPem);
  auto unchecked = PinnedClient(ca->certPem, {.verifyHost = false});
  // Both clients meet all three servers. Turning the host check off changes one outcome only, that
  // of the certificate for another host; the foreign authority is refused by both clients.
  struct Case {
    HttpClient* client;
    TestServer* server;
    bool accepted;
  } cases[] = {{checked.get(), namedServer.get(), true},        {checked.get(), elsewhereServer.get(), false},
               {checked.get(), foreignServer.get(), false},     {unchecked.get(), namedServer.get(), true},
               {unchecked.get(), elsewhereServer.get(), true},  {unchecked.get(), foreignServer.get(), false}};
  for (const Case& c : cases) {
    auto r = c.client->Get(c.server->Url("/"));
    EXPECT_EQ(r.has_value(), c.accepted) << (c.client == checked.get() ? "checked " : "unchecked ") << c.server->Url("/");
    // Testing `!r` as well keeps a wrongly accepted case from reading an error that is not there;
    // the expectation above has already recorded that failure.
    if (!c.accepted && !r) {
      const HttpTransferError* info = r.error().As<HttpTransferError>();
      ASSERT_NE(info, nullptr);
      EXPECT_TRUE(info->certificateRefused) << r.error().Text();
    }
  }
  EXPECT_TRUE(foreignServer->Requests().empty());
}

TEST(HttpClient, ReusesOneConnectionAndServesConcurrentRequests) {
  auto server = TestServer::Start();
  ASSERT_TRUE(server);
  (*server)->SetHandler([](const testing::RecordedRequest& r) { return ScriptedResponse{.body = r.path}; });
  auto client = PinnedClient((*server)->CertificatePem());
  // One after the other, each request can take the handle the previous one gave back, with its
  // open connection, so three requests need one connection.
  for (int i = 0; i < 3; ++i) {
    auto resp = client->Get((*server)->Url("/seq"));
    ASSERT_TRUE(resp) << resp.error().Text();
  }
  // Counted before the parallel part, since requests running at once each hold a handle of their
  // own and may open more connections.
  EXPECT_EQ((*server)->Connections(), 1);

  std::vector<std::future<std::string>> results;
  for (int i = 0; i < 8; ++i) {
    // std::launch::async gives each request a thread instead of running it lazily in get(). `i` is
    // captured by value because the loop changes it while the threads run.
    results.push_back(std::async(std::launch::async, [&, i] {
      auto resp = client->Get((*server)->Url(base::Sprintf("/c%d", i)));
      return resp ? resp->body : "error: " + resp.error().Text();
    }));
  }
  // Each answer repeats its own path, so an answer delivered to the wrong request would show up
  // here.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(results[i].get(), base::Sprintf("/c%d", i));
}

// A prepared request sends each body with its headers over the client's one connection, keeps
// the pinned trust, and fails as a plain request does once the server is gone.
TEST(HttpClient, PreparedRequestSendsEachBodyOverOneConnection) {
  auto server = TestServer::Start();
  ASSERT_TRUE(server);
  int n = 0;
  (*server)->SetHandler([&](const testing::RecordedRequest& r) {
    // The third request is answered 404, to show that an error status is still a successful send
    // and leaves the connection usable for the fourth.
    return ScriptedResponse{.status = ++n == 3 ? 404 : 200, .body = "got " + r.body};
  });
  HttpClientOptions opts;
  opts.bearerToken = "tok-9";
  auto client = PinnedClient((*server)->CertificatePem(), opts);
  HttpRequest req;
  req.method = "POST";
  req.url = (*server)->Url("/frames");
  req.headers = {{"Content-Type", "application/json"}};
  auto prepared = HttpClient::Prepare(client, req);
  ASSERT_TRUE(prepared) << prepared.error().Text();
  std::vector<std::pair<long, std::string>> answers;
  // The bodies grow and shrink between sends, so anything left over from an earlier one would
  // show. The empty one must still be a complete request, and 70000 bytes exceed the 16384 a TLS
  // record can hold, so the last needs at least five records.
  for (const std::string& body : std::vector<std::string>{"a", "", "bc", std::string(70000, 'x')}) {
    auto resp = (*prepared)->Send(body);
    ASSERT_TRUE(resp) << resp.error().Text();
    EXPECT_TRUE(resp->headers.empty());
    // Six characters are enough to tell the answers apart: the last is 70004 long and is cut to
    // "got xx".
    answers.emplace_back(resp->status, resp->body.substr(0, 6));
  }
  EXPECT_EQ(answers, (std::vector<std::pair<long, std::string>>{{200, "got a"}, {200, "got "}, {404, "got bc"}, {200, "got xx"}}));
  // The prepared request keeps its connection to itself; a plain request opens the client's.
  ASSERT_TRUE(client->Get((*server)->Url("/other")));
  // One connection carries the four posts and the other the plain GET.
  EXPECT_EQ((*server)->Connections(), 2);
  auto seen = (*server)->Requests();
  ASSERT_EQ(seen.size(), 5u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i].method, "POST");
    EXPECT_EQ(seen[i].path, "/frames");
    EXPECT_EQ(seen[i].connection, seen[0].connection);
    EXPECT_EQ(seen[i].Header("host"), (*server)->Address());
    EXPECT_EQ(seen[i].Header("accept"), "*/*");
    EXPECT_EQ(seen[i].Header("authorization"), "Bearer tok-9");
    EXPECT_EQ(seen[i].Header("content-type"), "application/json");
    // The length has to follow each body: 1, 0, 2, then 70000.
    EXPECT_EQ(seen[i].Header("content-length"), std::to_string(seen[i].body.size()));
    EXPECT_FALSE(seen[i].HasHeader("expect"));
  }
  EXPECT_NE(seen[4].connection, seen[0].connection);
  EXPECT_EQ(seen[3].body.size(), 70000u);

  // Another self-signed server under the same address form is refused.
  auto other = TestServer::Start();
  ASSERT_TRUE(other);
  HttpRequest otherReq;
  otherReq.method = "POST";
  otherReq.url = (*other)->Url("/frames");
  // Preparing succeeds even for a peer that will be refused; the certificate error is reported by
  // Send.
  auto refused = HttpClient::Prepare(client, otherReq);
  ASSERT_TRUE(refused);
  auto bad = (*refused)->Send("a");
  ASSERT_FALSE(bad);
  ASSERT_NE(bad.error().As<HttpTransferError>(), nullptr);
  EXPECT_TRUE(bad.error().As<HttpTransferError>()->certificateRefused) << bad.error().Text();
  EXPECT_TRUE((*other)->Requests().empty());

  // After the server is gone a send fails with the method in its text.
  server->reset();
  // The kept connection has died with the server and no new one can be opened, so the second
  // attempt cannot rescue this send.
  auto gone = (*prepared)->Send("late");
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().Text().find("POST"), std::string::npos) << gone.error().Text();
}

// A kept connection the peer closes without answering is opened anew and the post sent once
// more; a post that finds no answer on the new connection either fails, and the next one goes
// on. Headers the request suppresses or sends empty, and a query, are written as asked.
TEST(HttpClient, PreparedPostSendsOnceMoreOnANewConnection) {
  auto server = TestServer::Start();
  ASSERT_TRUE(server);
  int n = 0;
  (*server)->SetHandler([&](const testing::RecordedRequest& r) {
    ++n;
    // The numbers count requests, not sends. Request 2 is the first try of "b", and its repeat, 3,
    // is answered. Requests 4 and 5 are both tries of "c", so that send fails. Request 6 is "d",
    // answered at the first try.
    return ScriptedResponse{.body = "got " + r.body, .dropConnection = n == 2 || n == 4 || n == 5};
  });
  auto client = PinnedClient((*server)->CertificatePem());
  HttpRequest req;
  req.method = "POST";
  req.url = (*server)->Url("/frames?device=1");
  // The two spellings differ: "Accept:" with its colon removes the default header, while "X-Empty"
  // goes out with no value.
  req.headers = {{"Accept:", ""}, {"X-Empty", ""}};
  auto prepared = HttpClient::Prepare(client, req);
  ASSERT_TRUE(prepared) << prepared.error().Text();
  std::vector<std::string> answers;
  for (const char* body : {"a", "b", "c", "d"}) {
    auto resp = (*prepared)->Send(body);
    answers.push_back(resp ? resp->body : "failed");
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"got a", "got b", "failed", "got d"}));
  auto seen = (*server)->Requests();
  ASSERT_EQ(seen.size(), 6u);
  const std::vector<std::string> bodies = {"a", "b", "b", "c", "c", "d"};
  // "b" starts on connection 1 and is repeated on 2, which stays open, so "c" starts there and is
  // repeated on 3. That one is dropped too, so "d" has to open 4.
  const std::vector<int> connections = {1, 1, 2, 2, 3, 4};
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].body, bodies[i]);
    EXPECT_EQ(seen[i].connection, connections[i]);
    EXPECT_EQ(seen[i].target, "/frames?device=1");
    EXPECT_FALSE(seen[i].HasHeader("accept"));
    EXPECT_TRUE(seen[i].HasHeader("x-empty"));
    // No content type was set, so the posts carry the form type that libcurl gives a POST by
    // default.
    EXPECT_EQ(seen[i].Header("content-type"), "application/x-www-form-urlencoded");
  }
}

// A prepared post whose kept connection the peer closed opens the next one with the TLS session
// of the one before: no new full hand-shake.
TEST(HttpClient, APreparedPostsNewConnectionResumesTheTlsSession) {
  auto server = TestServer::Start();
  ASSERT_TRUE(server);
  (*server)->SetHandler([](const testing::RecordedRequest& r) {
    // "Connection: close" on every answer forces each send onto a fresh connection, although all
    // of them succeed.
    return ScriptedResponse{.headers = {{"Connection", "close"}}, .body = "got " + r.body};
  });
  auto client = PinnedClient((*server)->CertificatePem());
  HttpRequest req;
  req.method = "POST";
  req.url = (*server)->Url("/frames");
  auto prepared = HttpClient::Prepare(client, req);
  ASSERT_TRUE(prepared) << prepared.error().Text();
  for (const char* body : {"a", "b", "c"}) {
    auto resp = (*prepared)->Send(body);
    ASSERT_TRUE(resp) << resp.error().Text();
    EXPECT_EQ(resp->body, std::string("got ") + body);
  }
  EXPECT_EQ((*server)->Connections(), 3);
  // The first of the three connections has no earlier session and makes a full hand-shake; the
  // other two resume.
  EXPECT_EQ((*server)->ResumedSessions(), 2);
}

TEST(HttpClient, TimesOutAndReportsIt) {
  auto server = TestServer::Start();
  ASSERT_TRUE(server);
  std::promise<void> release;
  // A shared future can be copied into the handler and waited on by more than one call.
  std::shared_future<void> released = release.get_future().share();
  (*server)->SetHandler([released](const auto&) {
    released.wait();
    return ScriptedResponse{};
  });
  HttpClientOptions opts;
  opts.timeout = 200 * base::kMillisecond;
  auto client = PinnedClient((*server)->CertificatePem(), opts);
  auto resp = client->Get((*server)->Url("/slow"));
  // Frees the handler before the checks, so that it is not still blocked when a failed assertion
  // leaves the test early.
  release.set_value();
  ASSERT_FALSE(resp);
  const HttpTransferError* info = resp.error().As<HttpTransferError>();
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->timedOut) << resp.error().Text();
}

TEST(HttpClient, RedirectsOnlyToAllowedProtocols) {
  auto secure = TestServer::Start();
  // A server without TLS, so its URLs are http and lie outside the default redirect list, which is
  // "https" alone.
  auto plain = TestServer::Start({.tls = false, .certificate = std::nullopt});
  ASSERT_TRUE(secure && plain);
  (*plain)->SetHandler([](const auto&) { return ScriptedResponse{.body = "plain"}; });
  (*secure)->Enqueue("/a", {.status = 302, .headers = {{"Location", (*secure)->Url("/b")}}});
  (*secure)->Enqueue("/b", {.status = 200, .body = "moved"});
  (*secure)->Enqueue("/c", {.status = 302, .headers = {{"Location", (*plain)->Url("/d")}}});

  HttpClientOptions opts;
  opts.followRedirects = true;
  auto client = PinnedClient((*secure)->CertificatePem(), opts);
  auto ok = client->Get((*secure)->Url("/a"));
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->body, "moved");
  EXPECT_EQ(ok->effectiveUrl, (*secure)->Url("/b"));

  // A redirect to a forbidden protocol makes the whole request fail; the caller does not get the
  // 302 as an answer.
  auto refused = client->Get((*secure)->Url("/c"));
  EXPECT_FALSE(refused);
  EXPECT_TRUE((*plain)->Requests().empty());
}

TEST(HttpClient, BodySinkReceivesTheBodyAndCanStopIt) {
  auto server = TestServer::Start();
  ASSERT_TRUE(server);
  // Too large for a single TLS record, so the body travels in many and the sink has to join what
  // it is handed by appending.
  std::string big(200000, 'x');
  (*server)->SetHandler([&](const auto&) { return ScriptedResponse{.body = big}; });
  auto client = PinnedClient((*server)->CertificatePem());

  std::string got;
  HttpRequest req;
  req.url = (*server)->Url("/file");
  req.bodySink = [&](std::string_view part) {
    got.append(part);
    return true;
  };
  auto resp = client->Do(req);
  ASSERT_TRUE(resp);
  EXPECT_EQ(got, big);
  EXPECT_TRUE(resp->body.empty());

  // Stopping at the first piece must give an error although the server answered 200, so a cut-off
  // body cannot pass for a whole one.
  req.bodySink = [](std::string_view) { return false; };
  EXPECT_FALSE(client->Do(req));
}

}  // namespace http_client_test
}  // namespace web
