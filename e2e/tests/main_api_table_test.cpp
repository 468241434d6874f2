// The running hub's main API from outside: every row of the route list answers a request without
// a token with 401 (so it is registered with its method, and no handler runs), but for the three
// open routes, and the administrator row is no route while administrator routes are off. None
// of the calls the running core and lighting service make on the hub is answered 404 or 405:
// the hub's log, which names every call it has no route for, holds none of theirs.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/support/demo_suite_reads.h"
#include "e2e/support/suite.h"
#include "lib/web/http_client/http_client.h"
#include "tova/publicapi/routes/tests/main_api_rows.h"

namespace main_api_table_test {

using namespace std::chrono_literals;
namespace rows = tova::publicapi::testing;

using e2e::DemoSuiteReads;

TEST_F(DemoSuiteReads, EveryMainApiRowIsRegisteredBehindTheTokenAndNoServiceCallIsAnswered404) {
  auto made = web::HttpClient::New({.pinnedPem = client_->HubCertificate(), .timeout = 20 * base::kSecond});
  ASSERT_TRUE(made) << made.error().Text();
  auto Untokened = [&](const std::string& method, const std::string& path) {
    web::HttpRequest r;
    r.method = method;
    r.url = "https://" + suite_->MainAddress() + path;
    auto answer = (*made)->Do(r);
    EXPECT_TRUE(answer) << method << " " << path << ": " << answer.error().Text();
    return answer ? *answer : web::HttpResponse{};
  };
  for (const rows::Row& row : rows::Table()) {
    const std::string path = rows::PathOf(row.pattern);
    web::HttpResponse res = Untokened(row.method, path);
    if (row.pattern == "/admin/macroEvents") {
      EXPECT_EQ(res.status, 404) << path;
    } else if (row.pattern == "/healthCheck") {
      EXPECT_EQ(res.status, 200) << path << ": " << res.body;
    } else if (row.pattern == "/eventing" || row.pattern == "/sock") {
      EXPECT_NE(res.status, 401) << path;
      EXPECT_NE(res.status, 404) << path;
      EXPECT_NE(res.status, 405) << path;
    } else {
      EXPECT_EQ(res.status, 401) << row.method << " " << path << ": " << res.body;
    }
  }

  // The lighting service, which the core starts once it is ready, hands its presets to the hub
  // during its start-up, after its settings, translations and menus. By then every start-up
  // call of both has had its answer, and a failed one is logged (their lines go to the hub's
  // log): none names a path of the hub that it does not have.
  // The core hands the hub presets of its own too, so the lighting service's own log line is
  // waited for as well.
  std::string log;
  ASSERT_TRUE(e2e::WaitFor(
      [&] {
        auto presets = client_->Get("/v1/loadouts/presets");
        if (!presets || presets->status != 200 || presets->body.find("glim") == std::string::npos) return false;
        log = e2e::Read(suite_->home() / "Logs" / "tova-errorlog.txt");
        return log.find("GLIMSYNCV2 |") != std::string::npos;
      },
      120s))
      << "the lighting service never handed its presets to the hub, or none of its lines reached the log";
  // The hub logs every call it has no route for, whether or not its caller logs the answer;
  // the sweep's own request for the administrator row is the one such call expected.
  const std::string sweepOwn = R"(Main API has no route for POST "/admin/macroEvents" (404))";
  for (const char* notFound : {"404: Request path https://", "404 page not found", "Main API has no route for "}) {
    for (size_t at = log.find(notFound); at != std::string::npos; at = log.find(notFound, at + 1)) {
      const size_t from = log.rfind('\n', at) + 1;
      const std::string line = log.substr(from, log.find('\n', at) - from);
      if (line.find(sweepOwn) != std::string::npos) continue;
      ADD_FAILURE() << "a call was answered 404 or 405: " << line;
    }
  }
  EXPECT_NE(log.find(sweepOwn), std::string::npos) << "the hub logged no call it has no route for";
}

}  // namespace main_api_table_test
