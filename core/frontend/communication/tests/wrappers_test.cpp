#include "core/frontend/communication/wrappers.h"

#include <gtest/gtest.h>

#include <optional>

#include "shared/event_distribution/fake_event_distributor.h"

namespace core::frontend::communication {
namespace core_frontend_communication_wrappers_test {

struct Rec {
  std::string name;
  int64_t count = 0;
  static base::JsonFields JsonDecl() {
    return {"Rec", {base::JsonField<&Rec::name>("name"), base::JsonField<&Rec::count>("count")}};
  }
};

struct Answer {
  int status;
  std::string body;
};

Answer Serve(web::Server& s, std::string method, std::string target, std::string body = {},
             std::vector<std::pair<std::string, std::string>> headers = {}) {
  ::web::Request r;
  r.method = std::move(method);
  auto q = target.find('?');
  r.path = target.substr(0, q);
  if (q != std::string::npos) r.rawQuery = target.substr(q + 1);
  r.target = target;
  r.body = std::move(body);
  for (auto& [k, v] : headers) r.headers.Add(k, v);
  ::web::BufferedResponse w;
  s.ServeHTTP(w, r);
  return {w.Status(), w.Body()};
}

const std::vector<std::pair<std::string, std::string>> kJson = {{"Content-Type", "application/json"}};

class WrappersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s.Config.StaticDir = "/nonexistent-static";
    auto echo = [this](Rec& r) {
      calls++;
      return Outcome{"rec", base::JsonAny(r.name + ":" + std::to_string(r.count)), std::nullopt};
    };
    s.addRoute("/plain", "POST", domainHandler<Rec>(echo));
    s.addRoute("/shown", "POST", domainHandlerShowError<Rec>([this](Rec&) {
                 calls++;
                 return ShowOutcome{"", {}, true, base::Error::New("bad \"name\" \\ here")};
               }));
    s.addRoute("/forwarded", "POST", domainHandlerForwardErrorAndStatusCode<Rec>([this](Rec&) {
                 calls++;
                 return ForwardOutcome{"", {}, 409, "a \"reason\"", base::Error::New("taken")};
               }));
    s.addRoute("/specific", "POST", domainHandlerSpecificStatusCode<Rec>([](Rec& r) {
                 if (r.name == "missing") return StatusOutcome{"", {}, 404, base::Error::New("not found")};
                 return StatusOutcome{"", {}, 200, std::nullopt};
               }));
    s.addRoute("/update/([a-z]+)", "PUT", updateHandler<Rec>([](const std::string& id, Rec& r) {
                 return Outcome{"updated", base::JsonAny(id + "=" + r.name), std::nullopt};
               }));
    s.addRoute("/device/([0-9]+)", "GET", idHandler([](int64_t id) {
                 return Outcome{"id", base::JsonAny(std::to_string(id)), std::nullopt};
               }));
    s.addRoute("/none", "GET", noParamsHandler([] { return Outcome{"x", {}, std::nullopt}; }));
    s.addRoute("/nulllist", "GET", noParamsHandler([] {
                 return Outcome{"devices", base::JsonAny(std::optional<std::vector<int>>()), std::nullopt};
               }));
    s.addRoute("/both", "GET", noParamsHandler([] {
                 return Outcome{"x", base::JsonAny(1), base::Error::New("failed")};
               }));
    s.addRoute("/hidden", "GET", noParamsHandlerShowError([] {
                 return ShowOutcome{"x", {}, false, base::Error::New("secret detail")};
               }));
    s.addRoute("/unencodable", "GET", noParamsHandlerShowError([] {
                 return ShowOutcome{"x", base::JsonAny::FromError(base::Error::New("json: unsupported value: NaN")),
                                    true, std::nullopt};
               }));
    s.addRoute("/device/([0-9]+)/function/([a-z]+)", "POST",
               deviceFunctionHandler([](const std::string& id, const std::string& fn, const auto& args) {
                 return Outcome{"args", base::JsonAny(id + "/" + fn + "/" + nlohmann::json(args).dump()), std::nullopt};
               }));
    s.addRoute("/query", "GET", queryParamsHandler([](const base::url::Values& v) {
                 return StatusOutcome{"q", base::JsonAny(v), 202, std::nullopt};
               }));
    s.addRoute("/created", "POST", forwardingToFrontendHandler("EVENT_CREATED", [this](auto e, const auto& d) {
                 pushed.push_back(std::string(e) + " " + *d.Encoded());
               }));
    s.addRoute("/deleted", "POST",
               forwardingToAllGroupsHandler("EVENT_DELETED", distributor, [this](auto e, const auto& d) {
                 pushed.push_back(std::string(e) + " " + *d.Encoded());
               }));
  }

  web::Server s;
  int calls = 0;
  std::vector<std::string> pushed;
  event_distribution::FakeEventDistributor distributor;
};

TEST_F(WrappersTest, AnswerTable) {
  const std::string hidden(kHiddenErrorBody);
  const std::string invalid = R"({"error": "Invalid content-type header, should be application/json"})";
  struct Case {
    std::string method, target, body;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string answer;
  } cases[] = {
      {"POST", "/plain", R"({"name":"a","count":2})", kJson, 200, R"({"rec": "a:2"})"},
      {"POST", "/plain", R"({"NAME":"b","Count":3})", kJson, 200, R"({"rec": "b:3"})"},  // members in another case
      {"POST", "/plain", "", kJson, 200, R"({"rec": ":0"})"},                            // empty body: zero record
      {"POST", "/plain", R"({"name":"c","count":"x"})", kJson, 200, R"({"rec": "c:0"})"},  // wrong-typed member
      {"POST", "/plain", R"({"name":"a"})", {{"content-type", "application/json"}}, 200, R"({"rec": "a:0"})"},
      {"POST", "/plain", R"({"name":"a"})", {{"Content-Type", "application/json; charset=utf-8"}}, 200, hidden},
      {"POST", "/plain", R"({"name":"a"})", {{"Content-Type", "Application/JSON"}}, 200, hidden},
      {"POST", "/plain", R"({"name":"a"})", {}, 200, hidden},
      {"POST", "/shown", "{}", {{"Content-Type", "application/json; charset=utf-8"}}, 400, invalid},
      {"POST", "/shown", "{}", kJson, 400, R"({"error": "bad \"name\" \\ here"})"},
      {"POST", "/forwarded", "{}", {{"Content-Type", "text/plain"}}, 400,
       R"({"error": "Invalid content-type header, should be application/json", "reasonForError": ""})"},
      {"POST", "/forwarded", "{}", kJson, 409, R"({"error": "taken", "reasonForError": "a \"reason\""})"},
      {"POST", "/specific", R"({"name":"missing"})", kJson, 404, R"({"error": "not found"})"},
      {"POST", "/specific", R"({"name":"here"})", kJson, 200, "{}"},
      {"PUT", "/update/abc", R"({"name":"n"})", {{"Content-Type", "text/plain"}}, 200, R"({"updated": "abc=n"})"},
      {"PUT", "/update/abc", "name=n", {{"Content-Type", "application/x-www-form-urlencoded"}}, 200,
       R"({"updated": "abc="})"},
      {"GET", "/device/99999999999999999999", "", {}, 200, hidden},  // twenty nines: beyond int64
      {"GET", "/device/9223372036854775807", "", {}, 200, R"({"id": "9223372036854775807"})"},
      {"GET", "/none", "", {}, 200, "{}"},
      {"GET", "/nulllist", "", {}, 200, R"({"devices": null})"},
      {"GET", "/both", "", {}, 200, hidden},  // the error decides, the value is dropped
      {"GET", "/hidden", "", {}, 500, hidden},
      {"GET", "/unencodable", "", {}, 400, "json: unsupported value: NaN"},
      {"POST", "/device/5/function/blink", R"({"a":1})", kJson, 200, R"({"args": "5/blink/[]"})"},
      {"POST", "/device/5/function/blink", R"([1,"a"])", kJson, 200, R"({"args": "5/blink/[1.0,\"a\"]"})"},
      {"POST", "/device/5/function/blink", R"([1])", {}, 400, invalid},
      {"GET", "/query?a=1&a=2&b=", "", {}, 202, R"({"q": {"a":["1","2"],"b":[""]}})"},
  };
  for (const auto& c : cases) {
    auto a = Serve(s, c.method, c.target, c.body, c.headers);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target << " " << c.body;
    EXPECT_EQ(a.body, c.answer) << c.method << " " << c.target << " " << c.body;
  }
  EXPECT_EQ(std::string(kHiddenErrorBody).size(), 48u);
}

TEST_F(WrappersTest, RejectedContentTypeNeverCallsTheHandler) {
  (void)Serve(s, "POST", "/plain", "{}", {{"Content-Type", "application/json; charset=utf-8"}});
  (void)Serve(s, "POST", "/shown", "{}", {});
  (void)Serve(s, "POST", "/forwarded", "{}", {{"Content-Type", "text/json"}});
  EXPECT_EQ(calls, 0);
  (void)Serve(s, "POST", "/plain", "{}", kJson);
  EXPECT_EQ(calls, 1);
}

TEST_F(WrappersTest, ForwardingKinds) {
  EXPECT_EQ(Serve(s, "POST", "/deleted", R"("3f2a" trailing)").body, "{}");
  EXPECT_EQ(Serve(s, "POST", "/created", R"({"id": 1})").body, "{}");
  EXPECT_EQ(Serve(s, "POST", "/created", "not json").body, "{}");
  EXPECT_EQ(pushed, (std::vector<std::string>{R"(EVENT_DELETED "3f2a")", R"(EVENT_CREATED {"id": 1})",
                                              "EVENT_CREATED null"}));
  auto sent = distributor.Sent();
  ASSERT_EQ(sent.size(), 1u);  // only the all-groups kind reaches the sub-applications
  EXPECT_EQ(sent[0].group, "ServiceGroup");
  EXPECT_EQ(sent[0].event, "EVENT_DELETED");
  EXPECT_NE(sent[0].frame.find("\"3f2a\""), std::string::npos);
}

TEST(ParseIdTest, SignedDecimalOnly) {
  EXPECT_EQ(*parseId("-12"), -12);
  EXPECT_EQ(*parseId("+7"), 7);
  EXPECT_EQ(parseId("99999999999999999999").error().Text(),
            "strconv.ParseInt: parsing \"99999999999999999999\": value out of range");
  EXPECT_FALSE(parseId("").has_value());
  EXPECT_FALSE(parseId("1x").has_value());
}

}  // namespace core_frontend_communication_wrappers_test
}  // namespace core::frontend::communication
