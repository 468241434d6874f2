// A small loopback HTTP(S) server for tests: scripted answers, and a record of every request
// (method, path, headers, body) it received.
//
// It listens on 127.0.0.1 with a port chosen by the system, speaks HTTP/1.1 with keep-alive over
// TLS (OpenSSL, with a self-signed certificate made on the fly unless one is given) or in plain
// text, and serves each connection on a thread of its own. Answers are chosen per request, in
// this order: the next queued answer for the request's path, the next answer of the general
// queue, the handler, else 404.
//
//   auto server = web::testing::TestServer::Start();
//   (*server)->Enqueue("/v1/ping", {.status = 200, .body = "{}"});
//   ... request (*server)->Url("/v1/ping") with a client pinned to (*server)->CertificatePem() ...
//   auto seen = (*server)->Requests();
//
// All members are safe from any thread; Stop (also run by the destructor) closes the listener
// and every open connection and waits for their threads, so a handler that blocks must be
// released first.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <condition_variable>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/time.h"

namespace web::testing {

// A private key and its self-signed certificate, both PEM texts.
struct TestCertificate {
  std::string certPem;
  std::string keyPem;
};

// A fresh P-256 key and a certificate valid from an hour ago for `days` days, naming the
// common name and the given DNS names and IP addresses as subject alternative names.
base::Result<TestCertificate> MakeSelfSignedCertificate(std::string commonName = "127.0.0.1",
                                                        std::vector<std::string> dnsNames = {"localhost"},
                                                        std::vector<std::string> ipAddresses = {"127.0.0.1"},
                                                        int days = 1);

// A leaf certificate for a fresh P-256 key, issued by `issuer` (a self-signed certificate made
// above, which serves as a test certificate authority): what a server presents to a client that
// trusts only the authority.
base::Result<TestCertificate> MakeCertificateSignedBy(const TestCertificate& issuer, std::string commonName = "127.0.0.1",
                                                      std::vector<std::string> dnsNames = {"localhost"},
                                                      std::vector<std::string> ipAddresses = {"127.0.0.1"},
                                                      int days = 1);

// The certificate (PEM) a TLS server at host:port presents, read without checking it: what a
// test pins when it trusts the server it meets first.
base::Result<std::string> PresentedCertificate(std::string_view host, std::uint16_t port);

struct RecordedRequest {
  std::string method;
  std::string target;  // as on the request line: path and query
  std::string path;    // without the query
  std::string query;   // after "?", without it
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int connection = 0;  // which accepted connection carried it (1, 2, ...)
  // The first header of this name, compared without case; empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

struct ScriptedResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  // Close the connection without writing any answer.
  bool dropConnection = false;
};

// Start's error when Options::port is taken by another listening socket.
inline const base::Error ErrPortInUse = base::Error::New("the port is in use");

class TestServer {
 public:
  struct Options {
    bool tls = true;
    // The certificate to serve; a fresh self-signed one when absent.
    std::optional<TestCertificate> certificate{};
    // False: requests are counted (WaitForRequests) but not kept, so that a server answering a
    // benchmark's endless requests does not grow for ever; Requests() is then empty.
    bool keepRequests = true;
    // The port to listen on, for a stand-in of a peer at a fixed address; 0: one the system
    // chooses. A port that another socket listens on fails Start with ErrPortInUse.
    uint16_t port = 0;
  };
  using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

  static base::Result<std::unique_ptr<TestServer>> Start(Options options);
  static base::Result<std::unique_ptr<TestServer>> Start() { return Start(Options{}); }
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Answers for one path (without query), used once each in order.
  void Enqueue(std::string path, ScriptedResponse response);
  // Answers for any path, used once each in order after the path queues.
  void Enqueue(ScriptedResponse response);
  // The answer when no queued one is left.
  void SetHandler(Handler handler);

  std::vector<RecordedRequest> Requests() const;
  // Waits until at least `count` requests were received (kept or not); false after `timeout`.
  bool WaitForRequests(size_t count, base::Duration timeout = 10 * base::kSecond) const;
  // Connections accepted so far (for tests of connection reuse).
  int Connections() const;
  // TLS hand-shakes so far that resumed an earlier session instead of making a new one.
  int ResumedSessions() const;

  uint16_t Port() const { return port_; }
  // "127.0.0.1:<port>".
  std::string Address() const;
  // "https://127.0.0.1:<port><path>" (http:// without TLS).
  std::string Url(std::string_view path = "/") const;
  const std::string& CertificatePem() const { return cert_.certPem; }
  const TestCertificate& Certificate() const { return cert_; }

  void Stop();

 private:
  struct Impl;
  TestServer() = default;
  ScriptedResponse Answer(const RecordedRequest& req);

  TestCertificate cert_;
  uint16_t port_ = 0;
  bool tls_ = true;
  bool keepRequests_ = true;
  std::unique_ptr<Impl> impl_;
};

}  // namespace web::testing
