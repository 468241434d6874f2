// The hub's self-update through the running suite: the real hub checks a loopback release host
// (trusted through the installation's base environment, named with -stagingCheckVersionURL) at
// its start, downloads the package it offers and refuses it, since no package of a test build
// carries the maker's signature; the desktop client hears it on its socket, the launcher app's
// port gets the notification, and clicks on the hub's port download again or do nothing.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/desktop_client.h"
#include "e2e/support/suite.h"
#include "lib/base/format.h"
#include "lib/base/hash.h"
#include "lib/base/task.h"
#include "lib/web/testing/testing.h"
#include "platform/messageport/messageport.h"

namespace self_update_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kCheckPath = "/api/v2/releases/tova/check-version";
constexpr const char* kPackagePath = "/dl/KelvaraTova2.0.pkg";

// The release host: holds the first check until Release, then offers version 2.0; serves the
// package (its size on HEAD) and a signature that is none.
class ReleaseHost {
 public:
  base::Status Start() {
    auto started = web::testing::TestServer::Start();
    if (!started) return base::Fail(started.error());
    server_ = std::move(*started);
    server_->SetHandler([this](const web::testing::RecordedRequest& r) { return Serve(r); });
    return {};
  }
  ~ReleaseHost() {
    Release();
    if (server_) server_->Stop();
  }
  void Release() {
    if (!released_.exchange(true)) release_.set_value();
  }
  bool WaitForCheck() { return checked_.wait_for(60s) == std::future_status::ready; }
  web::testing::TestServer& server() { return *server_; }
  std::size_t RequestsTo(const std::string& path, const std::string& method = "GET") const {
    std::size_t n = 0;
    for (const auto& r : server_->Requests()) n += r.path == path && r.method == method ? 1 : 0;
    return n;
  }
  const std::string package = std::string(256 * 1024, 'k');

 private:
  web::testing::ScriptedResponse Serve(const web::testing::RecordedRequest& r) {
    if (r.path == kCheckPath) {
      if (!checkSeen_.exchange(true)) checkedPromise_.set_value();
      (void)holdUntil_.wait_for(60s);
      nlohmann::json answer = {{"application_name", ""},     {"checksum", base::hash::MD5Hex(package)},
                               {"installer_url", server_->Url(kPackagePath)}, {"version", "2.0"},
                               {"file_size", 7},             {"type", "pkg"}};
      return {.status = 200, .body = answer.dump()};
    }
    if (r.path == kPackagePath && r.method == "HEAD") {
      return {.status = 200, .headers = {{"Content-Length", std::to_string(package.size())}}};
    }
    if (r.path == kPackagePath) return {.status = 200, .body = package};
    if (r.path == std::string(kPackagePath) + ".sig") return {.status = 200, .body = "not a signature"};
    return {.status = 404};
  }

  std::unique_ptr<web::testing::TestServer> server_;
  std::promise<void> release_;
  std::shared_future<void> holdUntil_ = release_.get_future().share();
  std::atomic<bool> released_{false};
  std::promise<void> checkedPromise_;
  std::future<void> checked_ = checkedPromise_.get_future();
  std::atomic<bool> checkSeen_{false};
};

// The launcher app's port: the notifications the hub shows (message 1), each one's mode.
class LauncherPort {
 public:
  base::Status Open(const fs::path& runtime) {
    ports_ = platform::messageport::NewUnixPorts(runtime.string());
    auto port = ports_->CreateLocal("com.kelvara.orvane.app.port", [this](std::uint32_t id, std::string_view data) {
      if (id != 1 || data.size() != 2052) return;
      std::uint32_t bits = 0;
      for (std::size_t i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[2048 + i])) << (8 * i);
      std::lock_guard lock(mu_);
      modes_.push_back(static_cast<std::int32_t>(bits));
    });
    if (!port) return base::Fail(port.error());
    port_ = std::move(*port);
    loop_ = base::StartTask("launcher port", [this](std::stop_token stop) { port_->Run(stop); });
    return {};
  }
  ~LauncherPort() {
    loop_.RequestStop();
    loop_.Join();
  }
  std::vector<std::int32_t> Modes() {
    std::lock_guard lock(mu_);
    return modes_;
  }
  // A click on a notification, as the launcher app reports it on the hub's port.
  base::Status Click(std::int32_t mode) {
    std::unique_ptr<platform::messageport::RemotePort> hub;
    if (!e2e::WaitFor([&] { return (hub = ports_->CreateRemote("com.kelvara.orvane.core.port")) != nullptr; }, 30s)) {
      return base::Fail("the hub's port is not there");
    }
    std::string bytes(4, '\0');
    for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>((static_cast<std::uint32_t>(mode) >> (8 * i)) & 0xFF);
    return hub->Send(2, bytes, 5s);
  }

 private:
  std::shared_ptr<platform::messageport::Ports> ports_;
  std::unique_ptr<platform::messageport::LocalPort> port_;
  base::Task loop_;
  std::mutex mu_;
  std::vector<std::int32_t> modes_;
};

class SelfUpdateRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    auto suite = e2e::Suite::Install(fs::temp_directory_path() / ("e2e_update_" + std::to_string(::getpid())));
    ASSERT_TRUE(suite) << suite.error().Text();
    suite_ = std::move(*suite);
    ASSERT_TRUE(release_.Start());
    ASSERT_TRUE(suite_->TrustMakerServicesBy(release_.server().CertificatePem()));
    ASSERT_TRUE(launcher_.Open(suite_->runtime()));
    auto started = suite_->StartHub({.extraArgs = {"-stagingCheckVersionURL=" + release_.server().Url(kCheckPath)}});
    ASSERT_TRUE(started) << started.error().Text();
  }
  void TearDown() override {
    if (suite_ && HasFailure()) std::cerr << "hub log:\n" << e2e::Read(suite_->home() / "Logs" / "tova-errorlog.txt");
    release_.Release();
    suite_.reset();
  }
  std::vector<std::string> UpdateFolder() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(suite_->home() / "updates", ec)) names.push_back(e.path().filename().string());
    return names;
  }
  // The hub ends on an interrupt with status 0 in its usual time.
  void ExpectACleanEnd() {
    ASSERT_TRUE(suite_->hub().Signal(SIGINT));
    (void)suite_->hub().Wait();
    EXPECT_EQ(suite_->hub().ExitCode(), 0);
  }

  std::unique_ptr<e2e::Suite> suite_;
  ReleaseHost release_;
  LauncherPort launcher_;
};

TEST_F(SelfUpdateRoad, AnUnsignedPackageIsReportedRemovedAndDownloadedAgainOnAClick) {
  auto client = e2e::DesktopClient::Connect(*suite_);
  ASSERT_TRUE(client) << client.error().Text();
  auto sock = (*client)->OpenSock();
  ASSERT_TRUE(sock) << sock.error().Text();
  // The start-up check has been waiting for the host; the client listens from here on.
  ASSERT_TRUE(release_.WaitForCheck());
  release_.Release();

  auto failed = (*sock)->WaitForEvent("EVENT_APP_UPDATE_VALIDATION_ERROR", 60s);
  ASSERT_TRUE(failed) << failed.error().Text();
  EXPECT_EQ(*failed, nlohmann::json({{"failure_count", 1}}));
  std::vector<std::uint64_t> progress;
  for (const auto& e : (*sock)->Seen()) {
    if (e["event"] == "EVENT_APP_UPDATE_DOWNLOAD_PROGRESS") progress.push_back(e["data"]["progress"].get<std::uint64_t>());
  }
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100u);
  for (std::size_t i = 1; i + 1 < progress.size(); ++i) EXPECT_LT(progress[i - 1], progress[i]) << i;
  EXPECT_TRUE(e2e::WaitFor([&] { return launcher_.Modes() == std::vector<std::int32_t>{2}; }, 10s));
  // The hub clears the update folder once it has told the client and the launcher.
  EXPECT_TRUE(e2e::WaitFor([&] { return UpdateFolder().empty(); }, 10s)) << ::testing::PrintToString(UpdateFolder());
  EXPECT_EQ(release_.RequestsTo(kPackagePath), 1u);
  EXPECT_EQ(release_.RequestsTo(std::string(kPackagePath) + ".sig"), 1u);

  // Mode 2 downloads again: the second failure is counted and its notification asks for nothing.
  ASSERT_TRUE(launcher_.Click(2));
  auto second = (*sock)->WaitForEvent("EVENT_APP_UPDATE_VALIDATION_ERROR", 60s);
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(*second, nlohmann::json({{"failure_count", 2}}));
  EXPECT_TRUE(e2e::WaitFor([&] { return launcher_.Modes() == std::vector<std::int32_t>{2, 4}; }, 10s));
  EXPECT_EQ(release_.RequestsTo(kPackagePath), 2u);

  // Mode 4 does nothing. The loop takes clicks in turn, so once the resume click that follows
  // it has shown its effect, the abort is done: one more download, that of the resume.
  ASSERT_TRUE(launcher_.Click(4));
  ASSERT_TRUE(launcher_.Click(3));
  auto third = (*sock)->WaitForEvent("EVENT_APP_UPDATE_VALIDATION_ERROR", 60s);
  ASSERT_TRUE(third) << third.error().Text();
  EXPECT_EQ(*third, nlohmann::json({{"failure_count", 3}}));
  EXPECT_TRUE(e2e::WaitFor([&] { return launcher_.Modes() == std::vector<std::int32_t>{2, 4, 4}; }, 10s));
  EXPECT_EQ(release_.RequestsTo(kPackagePath), 3u);
  EXPECT_EQ(release_.RequestsTo(kCheckPath), 1u);
  // The hub clears the update folder once it has told the client and the launcher.
  EXPECT_TRUE(e2e::WaitFor([&] { return UpdateFolder().empty(); }, 10s)) << ::testing::PrintToString(UpdateFolder());

  ExpectACleanEnd();
}

// An interrupt, once the hub has started, while its start-up check still waits for the release
// host: the hub's end waits for the check (released a second later) before the self-update
// service goes, and ends cleanly.
TEST_F(SelfUpdateRoad, AnInterruptDuringACheckEndsCleanly) {
  ASSERT_TRUE(release_.WaitForCheck());
  auto client = e2e::DesktopClient::Connect(*suite_);
  ASSERT_TRUE(client) << client.error().Text();
  std::thread releaser([this] {
    std::this_thread::sleep_for(1s);
    release_.Release();
  });
  ExpectACleanEnd();
  releaser.join();
}

}  // namespace self_update_test
