#include "core/frontend/web/web.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/base/log.h"

namespace core::frontend::web {
namespace web_test {

struct Answer {
  int status;
  std::string body;
  ::web::Headers headers;
};

Answer Serve(Server& s, std::string method, std::string target, std::string body = {},
             std::vector<std::pair<std::string, std::string>> headers = {}) {
  ::web::Request r;
  r.method = std::move(method);
  r.target = target;
  auto q = target.find('?');
  r.path = target.substr(0, q);
  if (q != std::string::npos) r.rawQuery = target.substr(q + 1);
  r.body = std::move(body);
  for (auto& [k, v] : headers) r.headers.Add(k, v);
  ::web::BufferedResponse w;
  s.ServeHTTP(w, r);
  return {w.Status(), w.Body(), w.ResponseHeaders()};
}

RouteAnswer Named(std::string name, int status = 200) { return {std::move(name), status}; }

class RouteFrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("corefw" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "sub");
    std::ofstream(dir / "app.js") << "let x = 1;";
    std::ofstream(dir / "device") << "static device";
    s.Config.StaticDir = dir.string();
    s.addRoute("/device/([0-9]+)", "GET", TextHandler(1, [](const auto& a) { return Named("device " + a[0]); }));
    s.addRoute("/device/([0-9]+)/configurations", "GET",
               TextHandler(1, [](const auto& a) { return Named("configs " + a[0]); }));
    s.addRoute("/device/([0-9]+)/function/([a-z]+)", "POST", TextHandler(2, [](const auto& a) {
                 return Named("fn " + a[0] + " " + a[1]);
               }));
    s.addRoute("/device/([0-9]+)/function/([a-z]+)/checkBootloader", "POST",
               TextHandler(2, [](const auto&) { return Named("boot"); }));
    s.addRoute("/bad", "GET", TextHandler(0, [](const auto&) { return Named("bad request", 400); }));
    s.addRoute("/crash", "GET", TextHandler(0, [](const auto&) -> RouteAnswer { throw std::runtime_error("boom"); }));
    s.addRoute("/params", "GET", ContextHandler([](Context& c) {
                 std::string out;
                 for (auto& [k, v] : c.Params) out += k + "=" + v + ";";
                 return Named(out);
               }));
    s.addRoute("/wrongArity", "GET", TextHandler(1, [](const auto&) { return Named("never"); }));
    // Alternation: leftmost-first takes "a" and stops, so "ab" never spans with this pattern.
    s.addRoute("/alt/(a|ab)", "GET", TextHandler(1, [](const auto& a) { return Named("alt " + a[0]); }));
    // A regular-expression route that also takes a later literal path wins over it.
    s.addRoute("/lit(eral)?", "GET", TextHandler(1, [](const auto&) { return Named("regex first"); }));
    s.addRoute("/literal", "GET", TextHandler(0, [](const auto&) { return Named("literal"); }));
    s.addRoute("/plain", "GET", TextHandler(0, [](const auto&) { return Named("plain"); }));
    s.addRoute("/plain", "POST", TextHandler(0, [](const auto&) { return Named("plain post"); }));
    s.addRoute("(", "GET", TextHandler(0, [](const auto&) { return Named("broken"); }));
    s.addHandlerFunction("/sock", [](::web::ResponseWriter& w, ::web::Request& r) { w.Write("raw " + r.method); });
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::filesystem::path dir;
  Server s;
};

TEST_F(RouteFrameworkTest, DispatchTable) {
  struct Case {
    std::string method, target;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/device/12", 200, "device 12"},
      {"HEAD", "/device/12", 200, "device 12"},  // HEAD is served by the GET route
      {"POST", "/device/12", 404, "Page not found"},  // no 405
      {"GET", "/device/12/configurations", 200, "configs 12"},  // not taken by the shorter route
      {"POST", "/device/3/function/reset", 200, "fn 3 reset"},
      {"POST", "/device/3/function/reset/checkBootloader", 200, "boot"},
      {"GET", "/bad", 400, "bad request"},
      {"GET", "/crash", 500, "Server Error"},
      {"GET", "/wrongArity", 500, "Server Error"},
      {"GET", "/alt/a", 200, "alt a"},
      {"GET", "/alt/ab", 404, "Page not found"},
      {"GET", "/literal", 200, "regex first"},
      {"GET", "/plain", 200, "plain"},
      {"POST", "/plain", 200, "plain post"},
      {"DELETE", "/sock", 200, "raw DELETE"},  // raw handlers take every method
      {"GET", "/sock/more", 404, "Page not found"},  // a raw handler takes its whole path only
      {"GET", "/x/device/12", 404, "Page not found"},  // the match must start at the path's start
      {"GET", "/params?a=1&a=2&b=3", 200, "a=1;b=3;"},
      {"GET", "/device", 200, "static device"},  // a static file wins over routes
      {"POST", "/app.js", 404, "Page not found"},  // static files only for GET and HEAD
      {"GET", "/sub", 404, "Page not found"},     // never a folder
      {"GET", "/(", 404, "Page not found"},       // the broken pattern was not added
  };
  for (const auto& c : cases) {
    auto a = Serve(s, c.method, c.target);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(a.body, c.body) << c.method << " " << c.target;
  }
}

TEST_F(RouteFrameworkTest, HeadersOfRouteAnswers) {
  for (std::string target : {"/device/7", "/bad"}) {
    auto a = Serve(s, "GET", target);
    EXPECT_EQ(a.headers.Get("Content-Length"), std::to_string(a.body.size())) << target;
    EXPECT_EQ(a.headers.Get("Content-Type"), "text/html; charset=utf-8");
    std::string date = a.headers.Get("Date");
    ASSERT_GE(date.size(), 3u);
    EXPECT_EQ(date.substr(date.size() - 3), "GMT");
    EXPECT_FALSE(a.headers.Get("Server").empty());
  }
  EXPECT_EQ(webTime(base::Time::FromUnix(0)), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST_F(RouteFrameworkTest, StaticFilesAndIndex) {
  auto js = Serve(s, "GET", "/app.js");
  EXPECT_EQ(js.body, "let x = 1;");
  EXPECT_EQ(js.headers.Get("Content-Type"), "text/javascript; charset=utf-8");
  auto head = Serve(s, "HEAD", "/app.js");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.headers.Get("Content-Length"), "10");

  std::ofstream(dir / "sub" / "index.html") << "<p>index</p>";
  auto index = Serve(s, "DELETE", "/sub");  // the index file for any method
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.body, "<p>index</p>");
}

TEST_F(RouteFrameworkTest, NonCanonicalPathsRedirect) {
  struct Case {
    std::string target, location;
  } cases[] = {
      {"/device//12", "/device/12"}, {"/a/../device/12?x=1", "/device/12?x=1"}, {"/./plain", "/plain"}};
  for (const auto& c : cases) {
    auto a = Serve(s, "GET", c.target);
    EXPECT_EQ(a.status, 301) << c.target;
    EXPECT_EQ(a.headers.Get("Location"), c.location) << c.target;
  }
  EXPECT_EQ(canonicalPath("/dir/"), "/dir/");
}

TEST_F(RouteFrameworkTest, SuppressedPathsAndHiddenToken) {
  auto capture = std::make_shared<base::RecordingLogWriter>();
  auto& logger = base::DefaultLogger();
  logger.AddFilter("web-test", base::LogLevel::kDebug, capture);
  s.addLoggingSuppression("/plain");
  EXPECT_EQ(Serve(s, "GET", "/plain").body, "plain");
  (void)Serve(s, "GET", "/params?token=s3cret&a=1");
  logger.Flush();
  (void)logger.RemoveFilter("web-test");
  std::string all;
  for (auto& l : capture->Messages()) all += l + "\n";
  EXPECT_EQ(all.find("/plain"), std::string::npos);
  EXPECT_NE(all.find("/params"), std::string::npos);
  EXPECT_EQ(all.find("s3cret"), std::string::npos);
}

}  // namespace web_test
}  // namespace core::frontend::web
