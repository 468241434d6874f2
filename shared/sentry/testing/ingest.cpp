/*
 * Runs a loopback HTTPS server with one scripted answer and takes the event back out of an
 * envelope it received. The DSN and the HTTP client are both derived from the running server, so
 * they belong together and need a successful start.
 */
#include "shared/sentry/testing/ingest.h"

#include <gtest/gtest.h>

#include "lib/base/format.h"
#include "lib/web/http_client/http_client.h"

namespace sentry::testing {

Ingest::Ingest(int status) {
  auto server = web::testing::TestServer::Start();
  if (!server) {
    ADD_FAILURE() << "ingest: " << server.error().Text();
    return;
  }
  server_ = std::move(*server);
  // Only status 200 carries "{}"; other statuses answer with an empty body.
  std::string body = status == 200 ? "{}" : "";
  server_->SetHandler([status, body](const auto&) { return web::testing::ScriptedResponse{.status = status, .body = body}; });
}

std::string Ingest::Dsn(std::string_view key, int project) const {
  return base::Sprintf("https://%s@%s/%d", key, server_->Address(), project);
}

std::shared_ptr<web::HttpClient> Ingest::Http() const { return *web::HttpClient::New({.pinnedPem = server_->CertificatePem()}); }

// For "H\nI\nE\n" the newlines found are at 1 and 3, so the item header is "I" and the event
// starts at 4.
nlohmann::json EventOf(const std::string& envelope) {
  size_t first = envelope.find('\n');
  size_t second = envelope.find('\n', first + 1);
  auto item = nlohmann::json::parse(envelope.substr(first + 1, second - first - 1));
  EXPECT_EQ(item["type"], "event");
  std::string body = envelope.substr(second + 1, item["length"].get<size_t>());
  return nlohmann::json::parse(body);
}

}  // namespace sentry::testing
