// The running core's UI API from outside, with the core API key the hub hands its desktop
// client: every route the core always registers (the route list its table test checks the
// start-up's tables against) is asked once, by its method and a sample path, and none is
// answered "Page not found". So the list, and with it the tables the route-table test builds,
// is what the real core serves. Answers are otherwise whatever the sample ids make of them.
#include <string>

#include <gtest/gtest.h>

#include "core/frontend/tests/core_route_rows.h"
#include "e2e/support/client_road.h"
#include "e2e/support/suite.h"

namespace core_route_sweep_test {

namespace rows = core::frontend::route_rows;

class CoreRouteSweep : public e2e::ClientRoadTest {
 protected:
  CoreRouteSweep() : ClientRoadTest("e2e_core_route_sweep") {}
};

TEST_F(CoreRouteSweep, EveryAlwaysRegisteredRouteOfTheRunningCoreIsFound) {
  // Once the core takes the key, each request is asked once.
  auto ready = CoreCall("GET", "/devices");
  ASSERT_TRUE(ready) << ready.error().Text();
  ASSERT_EQ(ready->status, 200) << ready->body;
  int asked = 0;
  for (const rows::Route& r : rows::AllRoutes()) {
    if (rows::Gated(r)) continue;
    const std::string path = rows::SamplePath(r.pattern);
    const std::string body = r.method == "POST" || r.method == "PUT" ? "{}" : "";
    auto answer = CoreCall(r.method, path, body, [](const web::HttpResponse&) { return true; });
    ASSERT_TRUE(answer) << r.method << " " << path << ": " << answer.error().Text();
    EXPECT_FALSE(answer->status == 404 && answer->body == "Page not found") << r.method << " " << path;
    ++asked;
  }
  EXPECT_EQ(asked, 171);
  // The sweep left the core serving.
  auto after = CoreCall("GET", "/devices");
  ASSERT_TRUE(after) << after.error().Text();
  EXPECT_EQ(after->status, 200);
}

}  // namespace core_route_sweep_test
