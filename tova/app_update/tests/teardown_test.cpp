// The service's teardown on the real scheduler: a check or a download in progress when the hub
// destroys the service either ends before the destructor returns or is broken off; nothing of
// the service runs after it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "tova/app_update/tests/fixture.h"

namespace tova::app_update::testing {
namespace teardown_test {

using namespace std::chrono_literals;

class AppUpdateTeardown : public AppUpdateFixture {
 protected:
  // The release host holds its answers to GET `path` until Release (at most a minute).
  void HoldAnswersTo(std::string path) {
    server->SetHandler([this, path = std::move(path)](const web::testing::RecordedRequest& r) {
      if (r.path == path && r.method == "GET") {
        if (!arrivedOnce.exchange(true)) arrived.set_value();
        (void)released.wait_for(60s);
        if (r.path == kCheckPath) return web::testing::ScriptedResponse{.status = 204};
      }
      return Serve(r);
    });
  }
  void Release() {
    if (!releasedOnce.exchange(true)) release.set_value();
  }
  // Started on the real scheduler: its first check runs at once on the scheduler's task.
  void StartedOnTheRealScheduler() {
    Params p = BaseParams();
    p.Task = real;
    service = appUpdateService::NewAppUpdateService(std::move(p));
    service->Init();
  }
  bool WaitUntilArrived() { return arrivedFuture.wait_for(30s) == std::future_status::ready; }
  // Destroys the service while the held answer is released `after` later, on another thread.
  void DestroyReleasingAfter(std::chrono::milliseconds after) {
    std::thread releaser([this, after] {
      std::this_thread::sleep_for(after);
      Release();
    });
    service.reset();
    releaser.join();
  }
  void TearDown() override {
    Release();
    AppUpdateFixture::TearDown();
  }

  std::promise<void> arrived, release;
  std::future<void> arrivedFuture = arrived.get_future();
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> arrivedOnce{false}, releasedOnce{false};
  panicprotection::CrashRecovery recovery;
  std::shared_ptr<scheduler::Scheduler> real = std::make_shared<scheduler::Scheduler>(recovery);
};

// The hub's shutdown destroys the service while the start-up check waits for the release host:
// the destructor returns only once that check, and the schedule's stop callback after it, are
// done, so what they touch of the service is still there.
TEST_F(AppUpdateTeardown, DestructionWaitsForTheCheckInProgress) {
  HoldAnswersTo(kCheckPath);
  StartedOnTheRealScheduler();
  ASSERT_TRUE(WaitUntilArrived());
  DestroyReleasingAfter(100ms);
  // The check's answer (204) was handled before the destructor returned.
  EXPECT_EQ(Events(), std::vector<std::string>{R"({"event":"EVENT_APP_UPDATE_VERSION_IS_CURRENT","data":null})"});
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Events().size(), 1u);
  EXPECT_EQ(RequestsTo(kCheckPath).size(), 1u);
}

// A download in progress at teardown is broken off at its next piece of body: nothing is
// written, no signature is fetched, nothing is announced or reported as a failure, and the file
// stays for a later resume.
TEST_F(AppUpdateTeardown, DestructionBreaksOffADownloadInProgress) {
  AcceptSignature();
  server->Enqueue(kCheckPath, {.status = 200, .body = CheckAnswer()});
  HoldAnswersTo(kPackagePath);
  StartedOnTheRealScheduler();
  ASSERT_TRUE(WaitUntilArrived());
  DestroyReleasingAfter(100ms);
  EXPECT_EQ(Events(), std::vector<std::string>{});
  EXPECT_EQ(notes->All().size(), 0u);
  EXPECT_EQ(RequestsTo(std::string(kPackagePath) + ".sig").size(), 0u);
  ASSERT_TRUE(fs::exists(PackageFile()));
  EXPECT_EQ(fs::file_size(PackageFile()), 0u);
}

}  // namespace teardown_test
}  // namespace tova::app_update::testing
