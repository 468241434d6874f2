/*
 * Drives the handler wrappers through a real router with requests built in memory, so that one
 * check covers routing, argument extraction and the JSON answer together. Serve is the path both
 * tests share: it builds the request, runs the router and reduces the response to an Answer. The
 * first test feeds fixed results through one wrapper and then calls the answer-building functions
 * directly. The second registers handlers that log their arguments, and compares the log as well
 * as the answer.
 */
#include "tova/publicapi/wrappers.h"

#include <gtest/gtest.h>

#include <limits>

#include "lib/web/router.h"

namespace tova::publicapi {
namespace tova_publicapi_wrappers_test {

// The defaults matter: a field that the body does not set, or sets with the wrong type, keeps
// them, so an empty body is logged as "|0|f".
struct Payload {
  std::string name;
  int64_t count = 0;
  bool flag = false;
  static base::JsonFields JsonDecl() {
    return {"Payload", {base::JsonField<&Payload::name>("name"), base::JsonField<&Payload::count>("count"),
                        base::JsonField<&Payload::flag>("flag")}};
  }
};

struct Answer {
  int status;
  std::string body;
  std::string contentType;
};

// Splits the target at the first '?': "/v1/appKeyStore?app=a&key=k&key=l" gives that path without
// its query, and the raw query "app=a&key=k&key=l". Without a '?' the whole target is the path and
// rawQuery stays untouched.
Answer Serve(const web::Router& router, std::string method, std::string target, std::string body = {}) {
  web::Request r;
  r.method = std::move(method);
  auto q = target.find('?');
  r.path = target.substr(0, q);
  if (q != std::string::npos) r.rawQuery = target.substr(q + 1);
  r.target = target;
  r.body = std::move(body);
  web::BufferedResponse w;
  router.ServeHTTP(w, r);
  return {w.Status(), w.Body(), w.ResponseHeaders().Get("Content-Type")};
}

TEST(AnswerForms, HandlerResultsGiveExactBodiesWithTheHandlersStatus) {
  // Bodies are compared byte for byte, including the space after the colon. The value is escaped
  // but the key is written as it stands. An error replaces the value and leaves the status alone:
  // value 5 with an error and 200 gives the error text under 200. NaN has no JSON form, so the
  // fixed error page takes its place, also under 200.
  struct Case {
    const char* name;
    HandlerResult result;
    int status;
    std::string body;
  } cases[] = {
      {"value", {"settings", std::string("he said \"hi\"\n<"), 200, std::nullopt}, 200,
       R"({"settings": "he said \"hi\"\n\u003c"})"},
      {"record", {"k", Payload{"n", 2, true}, 201, std::nullopt}, 201, R"({"k": {"name":"n","count":2,"flag":true}})"},
      {"key not escaped", {"a\"b", 1, 200, std::nullopt}, 200, "{\"a\"b\": 1}"},
      {"no value", {"anything", {}, 202, std::nullopt}, 202, "{}"},
      {"null value", {"v", nullptr, 200, std::nullopt}, 200, R"({"v": null})"},
      {"error wins, status kept", {"k", 5, 200, base::Error("bad \"x\"\nline")}, 200, R"({"error": "bad \"x\"\nline"})"},
      {"error", {"k", {}, 404, base::Error("not found")}, 404, R"({"error": "not found"})"},
      {"unencodable", {"k", std::numeric_limits<double>::quiet_NaN(), 200, std::nullopt}, 200,
       R"({"error": {"message": "Something bad happened"}})"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    web::Router router;
    router.Handle("/x", noParamsHandler([&c] { return c.result; })).Methods({"GET"});
    Answer a = Serve(router, "GET", "/x");
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
    EXPECT_EQ(a.contentType, "application/json");
  }
  // 48 is the exact length of {"error": {"message": "Something bad happened"}}, so a trailing
  // newline would fail here.
  EXPECT_EQ(errorPage().size(), 48u);
  // The last argument decides whether an error's text is shown or replaced by the fixed page;
  // without an error, as in the third call, false does not hide the value.
  EXPECT_EQ(handleResponseShowError("k", {}, base::Error("secret detail"), false), errorPage());
  EXPECT_EQ(handleResponseShowError("k", {}, base::Error("shown"), true), R"({"error": "shown"})");
  EXPECT_EQ(handleResponseShowError("k", 1, std::nullopt, false), R"({"k": 1})");
  // Only the first value of a repeated parameter is kept: a=1,2 becomes a=1.
  EXPECT_EQ(trimParams({{"a", {"1", "2"}}, {"b", {"3"}}}), (std::map<std::string, std::string>{{"a", "1"}, {"b", "3"}}));
}

TEST(Wrappers, ArgumentsFromPathQueryAndABodyDecodeThatNeverFails) {
  web::Router router;
  std::vector<std::string> calls;
  router.Handle("/body", domainHandler<Payload>([&](Payload& p) {
                  calls.push_back(p.name + "|" + std::to_string(p.count) + "|" + (p.flag ? "t" : "f"));
                  return HandlerResult{"ok", {}, 200, std::nullopt};
                }))
      .Methods({"POST"});
  router.Handle("/loadouts/shortcuts/{shortcutIndex}", shortcutIndexHandler([&](int64_t i) {
                  calls.push_back("index " + std::to_string(i));
                  return HandlerResult{"i", i, 200, std::nullopt};
                }))
      .Methods({"DELETE"});
  router.Handle("/loadouts/shortcuts/{shortcutIndex}/{loadout}", shortcutLoadoutsHandler([&](int64_t i, const std::string& l) {
                  calls.push_back(std::to_string(i) + " " + l);
                  return HandlerResult{"i", {}, 200, std::nullopt};
                }))
      .Methods({"PUT"});
  router.Handle("/overlays/{productName}/{overlayName}", overlaysBodyHandler<Payload>([&](const std::string& p, const std::string& o, Payload& b) {
                  calls.push_back(p + "/" + o + "/" + b.name);
                  return HandlerResult{"o", {}, 200, std::nullopt};
                }))
      .Methods({"PUT"});
  router.Handle("/v1/appKeyStore", queryParamsHandler([&](const base::url::Values& q) {
                  calls.push_back(base::url::Encode(q));
                  return HandlerResult{"q", {}, 200, std::nullopt};
                }))
      .Methods({"GET"});

  // Body decoding keeps what it can: "NAME" still fills name, a text count stays 0 while the flag
  // after it is set, and a second JSON value is ignored. An index must parse as a whole signed
  // 64-bit number: "-1" and "+3" pass, "abc" and twenty nines answer 500 without running the
  // handler.
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    int status;
    const char* answer;
    const char* call;  // nullptr: the handler must not run
  } cases[] = {
      {"POST", "/body", "", 200, "{}", "|0|f"},
      {"POST", "/body", "{not json", 200, "{}", "|0|f"},
      {"POST", "/body", R"({"NAME":"n","count":"wrong","flag":true})", 200, "{}", "n|0|t"},
      {"POST", "/body", R"({"name":"first"} {"name":"second"})", 200, "{}", "first|0|f"},
      {"DELETE", "/loadouts/shortcuts/abc", "", 500, R"({"error": "strconv.Atoi: parsing \"abc\": invalid syntax"})", nullptr},
      {"DELETE", "/loadouts/shortcuts/99999999999999999999", "", 500,
       R"({"error": "strconv.Atoi: parsing \"99999999999999999999\": value out of range"})", nullptr},
      {"DELETE", "/loadouts/shortcuts/-1", "", 200, R"({"i": -1})", "index -1"},
      {"DELETE", "/loadouts/shortcuts/+3", "", 200, R"({"i": 3})", "index 3"},
      {"PUT", "/loadouts/shortcuts/x/abc", "", 500, R"({"error": "strconv.Atoi: parsing \"x\": invalid syntax"})", nullptr},
      {"PUT", "/loadouts/shortcuts/2/abc", "", 200, "{}", "2 abc"},
      {"PUT", "/overlays/mouse/main", R"({"name":"b"})", 200, "{}", "mouse/main/b"},
      {"GET", "/v1/appKeyStore?app=a&key=k&key=l", "", 200, "{}", "app=a&key=k&key=l"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.body);
    // The log is shared by the routes, so it is emptied before each request; otherwise an earlier
    // call would hide a handler that did not run.
    calls.clear();
    Answer a = Serve(router, c.method, c.target, c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.answer);
    if (c.call) {
      EXPECT_EQ(calls, std::vector<std::string>{c.call});
    } else {
      EXPECT_TRUE(calls.empty());
    }
  }
}

}  // namespace tova_publicapi_wrappers_test
}  // namespace tova::publicapi
