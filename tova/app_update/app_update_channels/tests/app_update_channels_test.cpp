/*
 * Checks the action loop through its public calls, with small lambdas as actions that count or
 * record what reaches them. A trigger returns once its request is taken, which can be before the
 * action has finished, so the tests that look at results poll for a limited time before they
 * compare. The counters are atomic, or guarded by a mutex, because the loop task writes them while
 * the test thread reads. Several cases would hang rather than fail an expectation if a trigger
 * waited for a loop that is not there.
 */
#include "tova/app_update/app_update_channels/app_update_channels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tova::app_update::app_update_channels {
namespace app_update_channels_test {

using namespace std::chrono_literals;

TEST(AppUpdateChannels, TriggersBeforeStartAreRefusedAtOnce) {
  appUpdateChannelsService ch;
  struct Case {
    // A pointer to member lets one loop call each trigger on the same service and compare its own
    // refusal text.
    base::Status (appUpdateChannelsService::*trigger)();
    const char* text;
  };
  const Case cases[] = {
      {&appUpdateChannelsService::TriggerCheckForAppUpdateAndStartDownload,
       "app_update_channels: Update download failed - app_update_channels not initialized"},
      {&appUpdateChannelsService::TriggerCheckForAppUpdateAndRestartDownload,
       "app_update_channels: Update restart failed - app_update_channels not initialized"},
      {&appUpdateChannelsService::TriggerCheckForAppUpdateAndResumeDownload,
       "app_update_channels: Update resume failed - app_update_channels not initialized"},
      {&appUpdateChannelsService::TriggerCheckForAppUpdateAndAbortDownload,
       "app_update_channels: Update abort failed - app_update_channels not initialized"},
      {&appUpdateChannelsService::TriggerUpdateInstall,
       "app_update_channels: Update install failed - app_update_channels not initialized"},
      {&appUpdateChannelsService::TriggerSilentUpdateInstall,
       "app_update_channels: Silent update install failed - app_update_channels not initialized"},
  };
  for (const auto& c : cases) {
    // No loop runs here, so the refusal has to come from the initialized check; a send on an
    // unbuffered queue would wait for a receiver.
    auto st = (ch.*c.trigger)();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.text);
  }
}

TEST(AppUpdateChannels, EachActionAndStartOnlyOnce) {
  appUpdateChannelsService ch;
  std::atomic<int> first{0}, second{0};
  ASSERT_TRUE(ch.SetPerformDownloadAction([&] { ++first; }));
  // The second lambda has its own counter, so the end of the test can tell which of the two
  // registrations took effect.
  auto again = ch.SetPerformDownloadAction([&] { ++second; });
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "app_update_channels: Cannot set downloadAction - download action already set");
  ASSERT_TRUE(ch.SetPerformRetryAction([](int) {}));
  EXPECT_EQ(ch.SetPerformRetryAction([](int) {}).error().Text(),
            "app_update_channels: Cannot set retryAction - retry action already set");
  ASSERT_TRUE(ch.SetPerformInstallAction([](InstallActionFlags) {}));
  EXPECT_EQ(ch.SetPerformInstallAction([](InstallActionFlags) {}).error().Text(),
            "app_update_channels: Cannot set installAction - install action already set");
  ASSERT_TRUE(ch.Start());
  EXPECT_EQ(ch.Start().error().Text(), "app_update_channels: Update channels already initialized");
  ASSERT_TRUE(ch.TriggerCheckForAppUpdateAndStartDownload());
  // The send returns when the loop took the request; a second one waits for the first action.
  ASSERT_TRUE(ch.TriggerCheckForAppUpdateAndStartDownload());
  // Waits at most 200 times 5 ms, about one second, since the second action may still be running
  // when its trigger has returned.
  for (int i = 0; i < 200 && first < 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(first, 2);
  // Zero shows that the refused registration did not replace the first action.
  EXPECT_EQ(second, 0);
}

TEST(AppUpdateChannels, RequestsCarryTheirValuesAndRunOneAtATime) {
  appUpdateChannelsService ch;
  std::mutex mu;
  std::vector<std::string> seen;
  std::atomic<int> running{0}, maxRunning{0};
  // Each action passes through here: it counts itself in, raises the highest count seen, lingers,
  // records its name and counts itself out.
  auto enter = [&](std::string what) {
    int now = ++running;
    int prev = maxRunning.load();
    // A failed exchange reloads prev, so the loop ends once the maximum is at least now. With now
    // 2 and prev 1 it stores 2; with now 1 and prev 1 it does nothing.
    while (now > prev && !maxRunning.compare_exchange_weak(prev, now)) {}
    // The pause keeps an action open long enough for another one to overlap with it if the loop
    // allowed that.
    std::this_thread::sleep_for(20ms);
    {
      std::lock_guard<std::mutex> lock(mu);
      seen.push_back(std::move(what));
    }
    --running;
  };
  ASSERT_TRUE(ch.SetPerformDownloadAction([&] { enter("download"); }));
  ASSERT_TRUE(ch.SetPerformRetryAction([&](int kind) { enter("retry" + std::to_string(kind)); }));
  ASSERT_TRUE(ch.SetPerformInstallAction([&](InstallActionFlags f) {
    // Writes the flags as two characters: {false, true} becomes "install-Q", {false, false}
    // becomes "install--".
    enter(std::string("install") + (f.SkipOpenFrontend ? "S" : "-") + (f.SilentInstallerUpdate ? "Q" : "-"));
  }));
  ASSERT_TRUE(ch.Start());
  // One thread for each request, because a trigger blocks while an earlier action runs; together
  // they compete for the loop.
  std::vector<std::thread> senders;
  senders.emplace_back([&] { EXPECT_TRUE(ch.TriggerCheckForAppUpdateAndStartDownload()); });
  senders.emplace_back([&] { EXPECT_TRUE(ch.TriggerCheckForAppUpdateAndRestartDownload()); });
  senders.emplace_back([&] { EXPECT_TRUE(ch.TriggerCheckForAppUpdateAndResumeDownload()); });
  senders.emplace_back([&] { EXPECT_TRUE(ch.TriggerCheckForAppUpdateAndAbortDownload()); });
  senders.emplace_back([&] { EXPECT_TRUE(ch.TriggerUpdateInstall()); });
  senders.emplace_back([&] { EXPECT_TRUE(ch.TriggerSilentUpdateInstall()); });
  for (auto& t : senders) t.join();
  // The joins show that the requests were taken, not that the last action has recorded itself, so
  // this polls for up to 400 times 5 ms, about two seconds.
  for (int i = 0; i < 400; ++i) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (seen.size() == 6) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  std::lock_guard<std::mutex> lock(mu);
  // The order in which the threads get through is open, so the names are sorted before the
  // comparison; '-' sorts before 'Q'.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"download", "install--", "install-Q", "retry0", "retry1", "retry2"}));
  EXPECT_EQ(maxRunning, 1);
}

TEST(AppUpdateChannels, AFailingActionDoesNotEndTheLoop) {
  appUpdateChannelsService ch;
  std::atomic<int> calls{0};
  ASSERT_TRUE(ch.SetPerformDownloadAction([&] {
    // Only the first call throws. Its trigger still succeeds, as the request was taken before the
    // action ran.
    if (++calls == 1) throw std::runtime_error("boom");
  }));
  ASSERT_TRUE(ch.SetPerformRetryAction([](int) {}));
  ASSERT_TRUE(ch.SetPerformInstallAction([](InstallActionFlags) {}));
  ASSERT_TRUE(ch.Start());
  ASSERT_TRUE(ch.TriggerCheckForAppUpdateAndStartDownload());
  // This send needs a loop that outlived the exception; the third call then shows that it keeps
  // going.
  ASSERT_TRUE(ch.TriggerCheckForAppUpdateAndStartDownload());
  ASSERT_TRUE(ch.TriggerCheckForAppUpdateAndStartDownload());
  for (int i = 0; i < 200 && calls < 3; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(calls, 3);
}

TEST(AppUpdateChannels, AfterStopTriggersFailInsteadOfWaiting) {
  appUpdateChannelsService ch;
  ASSERT_TRUE(ch.SetPerformDownloadAction([] {}));
  ASSERT_TRUE(ch.SetPerformRetryAction([](int) {}));
  ASSERT_TRUE(ch.SetPerformInstallAction([](InstallActionFlags) {}));
  ASSERT_TRUE(ch.Start());
  ch.Stop();
  // The initialized flag is still set after Stop, so these failures come from the closed queues
  // and not from the check tested before Start.
  EXPECT_FALSE(ch.TriggerCheckForAppUpdateAndStartDownload());
  EXPECT_FALSE(ch.TriggerUpdateInstall());
}

}  // namespace app_update_channels_test
}  // namespace tova::app_update::app_update_channels
