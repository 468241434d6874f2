// Static files over the core's real HTTPS listener: byte ranges, conditional requests, sniffed
// types and the frame lines after a caught handler failure.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/frontend/web/web.h"
#include "lib/base/log.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/tests/support/test_cert.h"

namespace core::frontend::web {
namespace static_files_test {

constexpr std::int64_t kModified = 1'700'000'000;  // the files' modification time

class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("corestatic" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (int i = 0; i < 1000; ++i) media.push_back(static_cast<char>(i * 7 + i / 256));
    Put("clip.mp4", media);
    Put("noext", std::string("\x89PNG\r\n\x1A\n", 8) + std::string(40, '\0'));
    Put("notes", "plain words\nand more\n");
    Put("blob", std::string("\x01\x02\x03\x00\xff", 5));
    server.Config.StaticDir = dir.string();
    server.addRoute("/crash", "GET", TextHandler(0, [](const auto&) -> RouteAnswer { throw std::runtime_error("boom"); }));
    const auto& cert = ::web::testing::SharedTestCert();
    ::web::ServerOptions options;
    options.tls = cert.ctx;
    serving = std::thread([this, options] { server.RunTLS("127.0.0.1:0", options); });
    for (int i = 0; i < 2000 && server.Port() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(server.Port(), 0);
    auto c = ::web::HttpClient::New({.pinnedPem = cert.certPem});
    ASSERT_TRUE(c.has_value());
    client = *c;
  }
  void TearDown() override {
    server.Close();
    if (serving.joinable()) serving.join();
    std::filesystem::remove_all(dir);
  }
  void Put(const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    struct timespec times[2] = {{kModified, 0}, {kModified, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), times, 0), 0);
  }
  ::web::HttpResponse Get(const std::string& path, ::web::HeaderList headers = {}) {
    auto r = client->Get("https://127.0.0.1:" + std::to_string(server.Port()) + path, headers);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
    return r ? *r : ::web::HttpResponse{};
  }
  static std::string Header(const ::web::HttpResponse& r, const std::string& name) { return r.Header(name); }

  std::filesystem::path dir;
  std::string media;
  Server server;
  std::thread serving;
  std::shared_ptr<::web::HttpClient> client;
};

TEST_F(StaticFilesTest, SingleByteRangesOfAFile) {
  const std::string date = webTime(base::Time::FromUnix(kModified));
  const std::string stale = webTime(base::Time::FromUnix(kModified - 60));
  struct Case {
    const char* name;
    ::web::HeaderList headers;
    long status;
    std::string contentRange;
    size_t offset, length;  // of the body within the file
  } cases[] = {
      {"no range", {}, 200, "", 0, 1000},
      {"the first bytes", {{"Range", "bytes=0-9"}}, 206, "bytes 0-9/1000", 0, 10},
      {"the middle", {{"Range", "bytes=500-509"}}, 206, "bytes 500-509/1000", 500, 10},
      {"from an offset on", {{"Range", "bytes=990-"}}, 206, "bytes 990-999/1000", 990, 10},
      {"a suffix", {{"Range", "bytes=-10"}}, 206, "bytes 990-999/1000", 990, 10},
      {"a suffix longer than the file", {{"Range", "bytes=-5000"}}, 206, "bytes 0-999/1000", 0, 1000},
      {"an end beyond the file", {{"Range", "bytes=995-2000"}}, 206, "bytes 995-999/1000", 995, 5},
      {"a start beyond the end", {{"Range", "bytes=1000-"}}, 416, "bytes */1000", 0, 0},
      {"two ranges", {{"Range", "bytes=0-1,5-6"}}, 416, "bytes */1000", 0, 0},
      {"not bytes", {{"Range", "lines=1-2"}}, 416, "bytes */1000", 0, 0},
      {"If-Range with the file's date", {{"Range", "bytes=0-9"}, {"If-Range", date}}, 206, "bytes 0-9/1000", 0, 10},
      {"If-Range with a stale date", {{"Range", "bytes=0-9"}, {"If-Range", stale}}, 200, "", 0, 1000},
      {"If-Range with an entity tag", {{"Range", "bytes=0-9"}, {"If-Range", "\"v1\""}}, 200, "", 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Get("/clip.mp4", c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(Header(r, "Content-Range"), c.contentRange);
    if (c.status == 416) continue;
    EXPECT_EQ(r.body, media.substr(c.offset, c.length));
    EXPECT_EQ(Header(r, "Content-Length"), std::to_string(c.length));
    EXPECT_EQ(Header(r, "Content-Type"), "video/mp4");
    EXPECT_EQ(Header(r, "Accept-Ranges"), "bytes");
    EXPECT_EQ(Header(r, "Last-Modified"), date);
  }
}

TEST_F(StaticFilesTest, IfModifiedSinceIsComparedAsATime) {
  struct Case {
    const char* name;
    std::string since;
    long status;
  } cases[] = {
      {"earlier", webTime(base::Time::FromUnix(kModified - 1)), 200},
      {"equal", webTime(base::Time::FromUnix(kModified)), 304},
      {"later", webTime(base::Time::FromUnix(kModified + 3600)), 304},
      {"later, in the RFC 850 form", "Wednesday, 15-Nov-23 00:00:00 GMT", 304},
      {"later, in the asctime form", "Wed Nov 15 00:00:00 2023", 304},
      {"not a date", "yesterday", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Get("/clip.mp4", {{"If-Modified-Since", c.since}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body.size(), c.status == 200 ? media.size() : 0u);
    if (c.status == 304) EXPECT_EQ(Header(r, "Content-Type"), "");
  }
}

TEST_F(StaticFilesTest, AFileWhoseNameSaysNoTypeIsSniffed) {
  EXPECT_EQ(Header(Get("/noext"), "Content-Type"), "image/png");
  EXPECT_EQ(Header(Get("/notes"), "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(Header(Get("/blob"), "Content-Type"), "application/octet-stream");
  struct Case {
    std::string data, type;
  } cases[] = {
      {"  <!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"<p>one</p>", "text/html; charset=utf-8"},
      {"<pre>", "text/plain; charset=utf-8"},  // not a tag that marks HTML
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"GIF89a....", "image/gif"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {std::string("\0\0\0\x18" "ftypmp42", 12), "video/mp4"},
      {"wOF2rest", "font/woff2"},
      {"PK\x03\x04zip", "application/zip"},
      {"", "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) EXPECT_EQ(sniffContentType(c.data), c.type) << c.data;
}

// A large file goes out whole and in order, read from the file as it is sent.
TEST_F(StaticFilesTest, ALargeFileIsStreamedWhole) {
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  Put("big.bin", big);
  auto r = Get("/big.bin");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body == big);
  auto tail = Get("/big.bin", {{"Range", "bytes=-100000"}});
  EXPECT_EQ(tail.status, 206);
  EXPECT_TRUE(tail.body == big.substr(big.size() - 100000));
}

TEST_F(StaticFilesTest, ACaughtHandlerFailureLogsOneLinePerFrame) {
  auto capture = std::make_shared<base::RecordingLogWriter>();
  auto& logger = base::DefaultLogger();
  logger.AddFilter("static-files-test", base::LogLevel::kDebug, capture);
  auto r = Get("/crash");
  logger.Flush();
  (void)logger.RemoveFilter("static-files-test");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "Server Error");
  const auto lines = capture->Messages();
  size_t crashed = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("Handler crashed with error: boom") != std::string::npos) crashed = i;
  }
  ASSERT_LT(crashed, lines.size());
  // The frames follow, each "where:offset", down to the server's own dispatch.
  size_t frames = 0;
  bool dispatch = false;
  for (size_t i = crashed + 1; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    const size_t colon = l.rfind(':');
    if (colon == std::string::npos || l.find_first_not_of("0123456789\r\n", colon + 1) != std::string::npos) break;
    ++frames;
    dispatch = dispatch || l.find("core::frontend::web::Server::") != std::string::npos;
  }
  EXPECT_GE(frames, 3u);
  EXPECT_TRUE(dispatch) << "no frame of the dispatcher";
}

}  // namespace static_files_test
}  // namespace core::frontend::web
