// The run loop: posted work and sources on the loop's thread, and stops from elsewhere, before
// the loop is entered as well.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/hid_manager/hid_manager.h"

namespace platform::hid_manager {
namespace run_loop_test {

std::shared_ptr<RunLoop> NewLoop() {
  auto loop = RunLoop::Create();
  EXPECT_TRUE(loop);
  return *loop;
}

TEST(RunLoop, AStopBeforeRunEndsTheLoopWhenItIsEntered) {
  auto loop = NewLoop();
  loop->Stop();
  auto done = std::async(std::launch::async, [&] { loop->Run(); });
  EXPECT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(loop->Stopped());
}

TEST(RunLoop, PostedWorkRunsInOrderOnTheLoopThreadUntilStopped) {
  auto loop = NewLoop();
  std::vector<int> order;
  std::thread::id ranOn;
  std::promise<void> second;
  loop->Perform([&] { order.push_back(1); });
  loop->Perform([&] {
    order.push_back(2);
    ranOn = std::this_thread::get_id();
    second.set_value();
  });
  std::thread runner([&] { loop->Run(); });
  ASSERT_EQ(second.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const auto runnerId = runner.get_id();
  loop->Stop();
  runner.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(ranOn, runnerId);
  bool late = false;
  loop->Perform([&] { late = true; });  // dropped: the loop has stopped
  loop->Run();
  EXPECT_FALSE(late);
}

TEST(RunLoop, SourcesAreCalledWhileReadableAndNotAfterRemoval) {
  auto loop = NewLoop();
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  std::atomic<int> reads{0};
  std::promise<void> first;
  RunLoop::SourceId id = 0;
  id = loop->AddSource(pipeFds[0], [&] {
    char c;
    ASSERT_EQ(::read(pipeFds[0], &c, 1), 1);
    if (++reads == 1) {
      loop->RemoveSource(id);  // from inside its own call
      first.set_value();
    }
  });
  std::thread runner([&] { loop->Run(); });
  ASSERT_EQ(::write(pipeFds[1], "ab", 2), 2);
  ASSERT_EQ(first.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The second byte stays unread: the source is gone.
  std::promise<void> turn;
  loop->Perform([&] { turn.set_value(); });
  turn.get_future().wait();
  loop->Stop();
  runner.join();
  EXPECT_EQ(reads, 1);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

}  // namespace run_loop_test
}  // namespace platform::hid_manager
