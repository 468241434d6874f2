/*
 * Runs the effect downloader against a local test server and checks the returned path, the stored
 * bytes, the errors and what is left in the folder. Each test scripts the server's answers, builds
 * a downloader on the fixture's log and folder, and calls Download. The folder does not exist at
 * first, so a refusal can be shown to leave nothing behind. The size and time-out tests pass in a
 * smaller bound or a shorter time limit to stay quick.
 */
#include "core/models/reelmark/reelmark_effects_downloadgif/reelmark_effects_downloadgif.h"

#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "lib/base/file.h"
#include "lib/base/path.h"
#include "lib/base/strings.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/testing/testing.h"

namespace reelmark_effects_downloadgif_test {

namespace dl = core::models::reelmark::reelmark_effects_downloadgif;
namespace fsys = std::filesystem;
using web::testing::ScriptedResponse;
using web::testing::TestServer;

class Lines final : public dl::Logger {
 public:
  void LogError(const std::string& line) override {
    std::lock_guard lock(mu);
    lines.push_back(line);
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

class ReelmarkGifDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = TestServer::Start(TestServer::Options{.tls = false});
    ASSERT_TRUE(s) << s.error().Text();
    server = std::move(*s);
    // The process id in the name keeps test processes running at the same time out of each other's
    // folders. SetUp also clears it, in case an earlier run with the same id ended before its
    // TearDown.
    root = base::path::Clean(::testing::TempDir() + "/reelmark_gif_" + std::to_string(getpid()));
    fsys::remove_all(root);
    folder = root + "/static_files";  // made by the first download
  }
  void TearDown() override { fsys::remove_all(root); }
  size_t FilesInFolder() {
    // A directory_iterator throws on a folder that does not exist, which is the normal state when
    // no download got as far as writing.
    if (!fsys::exists(folder)) return 0;
    return static_cast<size_t>(std::distance(fsys::directory_iterator(folder), fsys::directory_iterator()));
  }

  std::unique_ptr<TestServer> server;
  std::string root, folder;
  std::shared_ptr<Lines> log = std::make_shared<Lines>();
};

TEST_F(ReelmarkGifDownload, StoresTheBodyUnderANewNameInTheStaticFolder) {
  // The length 9 is given because the literal holds a zero byte; without it the string would end
  // after the 6 characters of "GIF89a". The zero byte and the 200000 more bytes check that a
  // binary body of some size is stored unchanged.
  const std::string gif = std::string("GIF89a\0\1\2", 9) + std::string(200000, 'g');
  server->Enqueue("/cat.gif", {.status = 200, .body = gif});
  server->Enqueue("/cat.gif", {.status = 200, .body = "second"});
  dl::service svc(log, folder);
  auto path = svc.Download(server->Url("/cat.gif"));
  ASSERT_TRUE(path) << path.error().Text();
  EXPECT_EQ(fsys::path(*path).parent_path(), fsys::path(folder));
  const std::string name = fsys::path(*path).filename();
  // 36 characters of UUID text and 4 of ".mp4".
  EXPECT_EQ(name.size(), 36u + 4u);
  EXPECT_TRUE(base::strings::HasSuffix(name, ".mp4"));
  EXPECT_EQ(base::ReadFile(*path).value_or(""), gif);
  EXPECT_EQ(fsys::status(*path).permissions() & fsys::perms::all, fsys::perms::owner_read | fsys::perms::owner_write);
  // The same address again must give a second file with the second scripted body, not the first
  // file reused.
  auto again = svc.Download(server->Url("/cat.gif"));
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *path);
  EXPECT_EQ(base::ReadFile(*again).value_or(""), "second");
  EXPECT_TRUE(log->lines.empty());
}

TEST_F(ReelmarkGifDownload, RefusalsLeaveNoPath) {
  server->Enqueue("/missing.gif", {.status = 404, .body = "no such picture"});
  // The first address is plain http and passes the downloader's own check, so this case depends on
  // the client's redirect protocols to refuse the "file:" target.
  server->Enqueue("/moved.gif", {.status = 302, .headers = {{"Location", "file:///etc/hostname"}}});
  dl::service svc(log, folder);
  const struct {
    std::string url;
    std::string error;  // a part of the text
  } cases[] = {
      {server->Url("/missing.gif"), "received non 200 response code"},
      {"file:///etc/hostname", "only http and https"},
      {server->Url("/moved.gif"), "GET"},  // the redirect to a file is not followed
  };
  for (const auto& c : cases) {
    auto path = svc.Download(c.url);
    ASSERT_FALSE(path) << c.url;
    EXPECT_TRUE(base::strings::Contains(path.error().Text(), c.error)) << path.error().Text();
  }
  EXPECT_EQ(FilesInFolder(), 0u);
  // Each refusal logs exactly one line, whether it came from the status, the address check or the
  // client.
  ASSERT_EQ(log->lines.size(), 3u);
  EXPECT_EQ(log->lines[0], "Error downloading gif for clip effect: received non 200 response code");
}

// An answer past the size bound is refused as it arrives, and what had been written goes; one
// of exactly the bound is kept.
TEST_F(ReelmarkGifDownload, AnAnswerPastTheSizeBoundIsRefusedAndLeavesNothing) {
  EXPECT_LE(dl::kMaxEffectBytes, 16u * 1024 * 1024);
  constexpr size_t kBound = 64 * 1024;
  // One byte over is the smallest body that must fail, while "/fits.gif" with exactly 65536 bytes
  // must pass; together they pin the comparison at the bound.
  server->Enqueue("/big.gif", {.status = 200, .body = std::string(kBound + 1, 'g')});
  server->Enqueue("/huge.gif", {.status = 200, .body = std::string(4 * kBound, 'g')});
  server->Enqueue("/fits.gif", {.status = 200, .body = std::string(kBound, 'g')});
  dl::service svc(log, folder, nullptr, kBound);
  for (const char* route : {"/big.gif", "/huge.gif"}) {
    auto path = svc.Download(server->Url(route));
    ASSERT_FALSE(path) << route;
    EXPECT_TRUE(base::strings::Contains(path.error().Text(), "larger than 65536 bytes")) << path.error().Text();
    // Pieces within the bound may already have been written when the refusal comes, so an empty
    // folder shows that the partial file was removed.
    EXPECT_EQ(FilesInFolder(), 0u) << route;
  }
  auto fits = svc.Download(server->Url("/fits.gif"));
  ASSERT_TRUE(fits) << fits.error().Text();
  EXPECT_EQ(fsys::file_size(*fits), kBound);
}

TEST_F(ReelmarkGifDownload, ASlowAnswerFailsWithTheTimeOut) {
  EXPECT_EQ(dl::NewDownloadClient()->Options().timeout, 10 * base::kSecond);
  // The same client with a short time-out, so the test does not wait ten seconds.
  web::HttpClientOptions opts = dl::NewDownloadClient()->Options();
  // Only the time-out is changed, so the protocol and redirect options are still the downloader's
  // own.
  opts.timeout = 200 * base::kMillisecond;
  auto client = web::HttpClient::New(opts);
  ASSERT_TRUE(client);
  // Shared with the handler: the server's connection task may outlive this body.
  auto release = std::make_shared<std::atomic<bool>>(false);
  // The handler holds its answer until the flag is set, which happens only after Download has
  // returned, so the call can end only by the time-out.
  server->SetHandler([release](const web::testing::RecordedRequest&) {
    while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ScriptedResponse{.status = 200, .body = "late"};
  });
  dl::service svc(log, folder, *client);
  auto path = svc.Download(server->Url("/slow.gif"));
  *release = true;
  ASSERT_FALSE(path);
  // The typed error must survive being passed on through downloadFile and Download, so that a
  // caller can tell a time-out from other transfer failures.
  const auto* transfer = path.error().As<web::HttpTransferError>();
  ASSERT_NE(transfer, nullptr) << path.error().Text();
  EXPECT_TRUE(transfer->timedOut);
}

}  // namespace reelmark_effects_downloadgif_test
