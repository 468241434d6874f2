/*
 * Drives a Router with hand-built requests and checks which handler answers, with what status and
 * path variables, and when middleware and the unmatched observer run. Serve builds the request and
 * captures the response; handlers made by Named report their name in the X-Who header and their
 * variables in the body, so a table row can tell which route won. No socket is involved.
 */
#include "lib/web/router.h"

#include <gtest/gtest.h>

namespace web {
namespace router_test {

// who stays empty when no Named handler ran, as for a 404 or 405.
struct Served {
  int status;
  std::string body;
  std::string who;
};

Served Serve(const Router& router, std::string method, std::string target) {
  Request r;
  r.method = std::move(method);
  r.target = target;
  auto q = target.find('?');
  // Without a '?' find returns npos and the whole target becomes the path. Percent escapes stay in
  // it, so "a%20b" turning into "a b" is the router's work.
  r.path = target.substr(0, q);
  BufferedResponse w;
  router.ServeHTTP(w, r);
  return {w.Status(), w.Body(), w.ResponseHeaders().Get("X-Who")};
}

// The body follows the iteration order of pathVars, not that of the pattern: the overlays row
// expects overlayName before productName.
Handler Named(std::string name) {
  return [name](ResponseWriter& w, Request& r) {
    w.Header().Set("X-Who", name);
    std::string vars;
    for (const auto& [k, v] : r.pathVars) vars += k + "=" + v + ";";
    w.Write(vars);
  };
}

TEST(Router, MatchesInOrderWithMethodsVarsAndPrefixes) {
  Router router;
  int middlewareRuns = 0;
  router.Use([&](Handler next) {
    return [&middlewareRuns, next](ResponseWriter& w, Request& r) {
      ++middlewareRuns;
      w.Header().Set("X-Mw", "outer");
      next(w, r);
    };
  });
  router.Handle("/healthCheck", Named("health")).Methods({"GET"});
  router.Handle("/user", Named("getUser")).Methods({"GET"});
  // A route with the right path but the wrong method does not end the search: POST /user passes
  // over the GET route and lands here.
  router.Handle("/user", Named("postUser")).Methods({"POST"});
  Router& loadouts = router.PathPrefix("/loadouts");
  loadouts.Handle("/runningGame", Named("running")).Methods({"GET"});
  // This pattern would also match "/runningGame", so the fixed route has to be registered before
  // it.
  loadouts.Handle("/{loadout}", Named("loadout")).Methods({"GET"});
  // The empty pattern serves "/loadouts" itself; "/loadouts/" is still a 404, as a variable does
  // not match an empty segment.
  loadouts.Handle("", Named("bare")).Methods({"GET"});
  router.Handle("/overlays/{productName}/{overlayName}", Named("overlay")).Methods({"PUT"});

  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* who;
    const char* body;
  } cases[] = {
      {"GET", "/healthCheck", 200, "health", ""},
      {"POST", "/healthCheck", 405, "", ""},
      {"OPTIONS", "/healthCheck", 405, "", ""},
      {"GET", "/nothing", 404, "", "404 page not found"},
      {"GET", "/user/", 404, "", "404 page not found"},
      {"POST", "/user", 200, "postUser", ""},
      {"GET", "/HEALTHCHECK", 404, "", "404 page not found"},
      {"GET", "/loadouts/runningGame", 200, "running", ""},
      {"GET", "/loadouts/abc?x=1", 200, "loadout", "loadout=abc;"},
      {"GET", "/loadouts/a%20b", 200, "loadout", "loadout=a b;"},
      {"GET", "/loadouts", 200, "bare", ""},
      {"GET", "/loadouts/", 404, "", "404 page not found"},
      {"GET", "/loadouts/a/b", 404, "", "404 page not found"},
      {"PUT", "/overlays/p/o", 200, "overlay", "overlayName=o;productName=p;"},
      {"PUT", "/overlays/p/", 404, "", "404 page not found"},
  };
  int matched = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Served s = Serve(router, c.method, c.target);
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.who, c.who);
    EXPECT_EQ(s.body, c.body);
    if (c.status == 200) ++matched;
  }
  // The middleware ran for matched routes only, including those of the sub-router.
  EXPECT_EQ(middlewareRuns, matched);
}

TEST(Router, SubRouterMiddlewareRunsInsideTheParentsAndRouteMethodsAreCollected) {
  Router router;
  std::string order;
  router.Use([&](Handler next) {
    return [&order, next](ResponseWriter& w, Request& r) {
      order += "outer,";
      next(w, r);
    };
  });
  Router& sub = router.PathPrefix("/v1");
  sub.Use([&](Handler next) {
    return [&order, next](ResponseWriter& w, Request& r) {
      order += "inner,";
      next(w, r);
    };
  });
  std::vector<std::string> methods;
  Handler record = [&](ResponseWriter&, Request& r) {
    order += "handler";
    methods = r.routeMethods;
  };
  sub.Handle("/game_event", record).Methods({"POST", "OPTIONS"});
  sub.Handle("/game_event", record).Methods({"GET"});
  EXPECT_EQ(Serve(router, "POST", "/v1/game_event").status, 200);
  EXPECT_EQ(order, "outer,inner,handler");
  // The list joins the methods of both routes on this path in order of registration, though the
  // POST was matched by the first route alone.
  EXPECT_EQ(methods, (std::vector<std::string>{"POST", "OPTIONS", "GET"}));
  order.clear();
  EXPECT_EQ(Serve(router, "DELETE", "/v1/game_event").status, 405);
  // The path is known but the method is not, so neither the outer nor the inner middleware runs.
  EXPECT_EQ(order, "");
}

TEST(Router, TheUnmatchedObserverSeesOnlyTheRequestsTheRouterAnswersItself) {
  Router router;
  std::vector<std::string> unmatched;
  router.OnUnmatched([&](const Request& r, int status) { unmatched.push_back(r.method + " " + r.path + " " + std::to_string(status)); });
  router.Handle("/a", Named("a")).Methods({"GET"});
  router.PathPrefix("/v1").Handle("/b", Named("b")).Methods({"POST"});
  EXPECT_EQ(Serve(router, "GET", "/a").status, 200);
  EXPECT_EQ(Serve(router, "POST", "/v1/b").status, 200);
  EXPECT_EQ(Serve(router, "POST", "/a").status, 405);
  EXPECT_EQ(Serve(router, "GET", "/v1/c?x=1").status, 404);
  // The two served requests leave no entry. A known path with another method is reported as 405,
  // an unknown one under the prefix as 404, and sub-router misses reach the parent's observer too.
  EXPECT_EQ(unmatched, (std::vector<std::string>{"POST /a 405", "GET /v1/c 404"}));
}

}  // namespace router_test
}  // namespace web
