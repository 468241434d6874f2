// Foreground detection and window look-ups under Xvfb (skipped without it): each change of the
// application in front goes once to the service group; Shutdown ends the sending; without a
// display there is one INFO line.
#include "tova/foreground_app_detection/foreground_app_detection.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "lib/base/log.h"
#include "platform/workspace/testing/x11_testing.h"
#include "shared/event_distribution/fake_event_distributor.h"
#include "shared/eventing/message.h"
#include "shared/eventing/payloads.h"

namespace tova::foreground_app_detection {
namespace foreground_app_detection_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class NoPackages final : public appx_volume::applicationScanningService {
 public:
  std::vector<appx_volume::PackageInfo> ScanForAppxPackages() override { return {}; }
};

class ForegroundDetectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto winapi = std::make_shared<const platform::Service>();
    auto volumes = appx_volume::New(std::make_shared<NoPackages>(), winapi, nullptr).value();
    parser_ = app_window_parser::New(volumes, winapi).value();
    detection_ = New(parser_, relay_, winapi, std::make_shared<const platform::ExtraService>()).value();
  }
  void TearDown() override {
    detection_.reset();
    ::unsetenv("DISPLAY");
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  bool StartX() {
    auto x = ::platform::x11_testing::Xvfb::Start();
    if (!x) return false;
    x_ = std::move(*x);
    ::setenv("DISPLAY", x_->Display().c_str(), 1);
    std::string tmpl = (fs::temp_directory_path() / "foreground-XXXXXX").string();
    dir_ = fs::canonical(::mkdtemp(tmpl.data()));
    return true;
  }

  std::string Program(const std::string& relative) {
    const fs::path to = dir_ / relative;
    fs::create_directories(to.parent_path());
    fs::copy_file(WINDOW_HELPER, to);
    return to.string();
  }

  // The event the service group should get for a window of `helper` run from `path`.
  static event_distribution::FakeEventDistributor::Broadcast Expected(const std::string& path,
                                                                      const ::platform::x11_testing::WindowHelper& h) {
    eventing::ForegroundApplicationChangeData data;
    data.Path = path;
    data.Pid = static_cast<uint32_t>(h.Pid());
    data.Hwnd = static_cast<uint32_t>(h.Window());
    const std::string event(eventing::EVENT_FOREGROUND_APP_CHANGE);
    return {std::string(event_distribution::ServiceGroup), event,
            event_distribution::buildMessage(event, base::JsonAny(data))};
  }

  bool WaitForSent(size_t n) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (relay_->Sent().size() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  std::unique_ptr<::platform::x11_testing::Xvfb> x_;
  fs::path dir_;
  std::shared_ptr<event_distribution::FakeEventDistributor> relay_ =
      std::make_shared<event_distribution::FakeEventDistributor>();
  std::shared_ptr<app_window_parser::appWindowParserService> parser_;
  std::shared_ptr<foregroundAppDetectionService> detection_;
};

bool operator==(const event_distribution::FakeEventDistributor::Broadcast& a,
                const event_distribution::FakeEventDistributor::Broadcast& b) {
  return a.group == b.group && a.event == b.event && a.frame == b.frame;
}

TEST_F(ForegroundDetectionTest, EachChangeGoesOnceToTheServiceGroupUntilShutdown) {
  if (!StartX()) GTEST_SKIP() << "no Xvfb";
  detection_->Start();
  const std::string game = Program("steamapps/common/Counter-Strike Global Offensive/game/bin/linuxsteamrt64/cs2");
  auto first = ::platform::x11_testing::WindowHelper::Start(game, x_->Display());
  ASSERT_TRUE(first) << first.error().Text();
  ASSERT_TRUE(WaitForSent(1));
  const std::string other = Program("bin/editor");
  auto second = ::platform::x11_testing::WindowHelper::Start(other, x_->Display());
  ASSERT_TRUE(second) << second.error().Text();
  ASSERT_TRUE(WaitForSent(2));
  // The game again: a change again.
  ASSERT_TRUE(::platform::x11_testing::SetActiveWindow(x_->Display(), (*first)->Window()));
  ASSERT_TRUE(WaitForSent(3));
  const auto sent = relay_->Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(sent[0] == Expected(game, **first)) << sent[0].frame;
  EXPECT_TRUE(sent[1] == Expected(other, **second)) << sent[1].frame;
  EXPECT_TRUE(sent[2] == Expected(game, **first)) << sent[2].frame;

  detection_->Shutdown();
  ASSERT_TRUE(::platform::x11_testing::SetActiveWindow(x_->Display(), (*second)->Window()));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(relay_->Sent().size(), 3u);
}

// A client flooding the display with foreground changes: the service group gets at most one a
// tenth of a second, and the last one names the window that stayed in front.
TEST_F(ForegroundDetectionTest, AFloodOfChangesReachesTheServicesAsItsLatestChangePerInterval) {
  if (!StartX()) GTEST_SKIP() << "no Xvfb";
  detection_->Start();
  const std::string game = Program("bin/game");
  auto first = ::platform::x11_testing::WindowHelper::Start(game, x_->Display());
  ASSERT_TRUE(first) << first.error().Text();
  const std::string other = Program("bin/editor");
  auto second = ::platform::x11_testing::WindowHelper::Start(other, x_->Display());
  ASSERT_TRUE(second) << second.error().Text();
  ASSERT_TRUE(WaitForSent(1));
  std::this_thread::sleep_for(150ms);
  const size_t before = relay_->Sent().size();

  const auto began = std::chrono::steady_clock::now();
  constexpr int kChanges = 600;
  for (int i = 0; i < kChanges; ++i) {
    ASSERT_TRUE(::platform::x11_testing::SetActiveWindow(x_->Display(), (i % 2 == 0 ? *first : *second)->Window()));
  }
  const auto took = std::chrono::steady_clock::now() - began;
  // The last change (the editor) arrives once its interval ends.
  const auto last = Expected(other, **second);
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!(relay_->Sent().back() == last) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(250ms);
  const auto sent = relay_->Sent();
  ASSERT_TRUE(sent.back() == last) << sent.back().frame;
  const size_t intervals = static_cast<size_t>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 100);
  EXPECT_LE(sent.size() - before, intervals + 3) << "of " << kChanges << " changes in " << intervals << " intervals";
}

TEST_F(ForegroundDetectionTest, TheParserAnswersAWindowsApplicationWhileTheWindowLives) {
  if (!StartX()) GTEST_SKIP() << "no Xvfb";
  const std::string game = Program("games/dota2");
  auto helper = ::platform::x11_testing::WindowHelper::Start(game, x_->Display());
  ASSERT_TRUE(helper) << helper.error().Text();
  const std::uintptr_t window = (*helper)->Window();
  auto info = parser_->GetWindowInformation(window);
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, (app_window_parser::WindowInformation{game, (*helper)->Pid(), window}));
  helper->reset();
  info = parser_->GetWindowInformation(window);
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, app_window_parser::WindowInformation{});
}

TEST_F(ForegroundDetectionTest, WithoutADisplayThereIsOneInfoLineAndNoEvent) {
  ::unsetenv("DISPLAY");
  auto logs = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("detection", base::LogLevel::kFinest, logs);
  detection_->Start();
  detection_->Shutdown();
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("detection");
  ASSERT_EQ(logs->Records().size(), 1u);
  EXPECT_EQ(logs->Records()[0].level, base::LogLevel::kInfo);
  EXPECT_EQ(logs->Messages()[0],
            "Foreground application detection: no X display; foreground applications are not followed");
  EXPECT_TRUE(relay_->Sent().empty());
}

}  // namespace foreground_app_detection_test
}  // namespace tova::foreground_app_detection
