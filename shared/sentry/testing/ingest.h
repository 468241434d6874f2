// Test support for error reports: a loopback HTTPS ingest that answers every envelope with one
// status, and the event item of an envelope it received. Test programs only.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "lib/web/testing/testing.h"

namespace web {
class HttpClient;
}

namespace sentry::testing {

class Ingest {
 public:
  // Answers `status` with the body "{}"; a server that cannot start fails the test.
  explicit Ingest(int status = 200);
  web::testing::TestServer* operator->() const { return server_.get(); }
  // "https://<key>@<address>/<project>".
  std::string Dsn(std::string_view key, int project) const;
  // A client that trusts the ingest's certificate.
  std::shared_ptr<web::HttpClient> Http() const;

 private:
  std::unique_ptr<web::testing::TestServer> server_;
};

// The event item of an envelope; its header's type and length are checked.
nlohmann::json EventOf(const std::string& envelope);

}  // namespace sentry::testing
