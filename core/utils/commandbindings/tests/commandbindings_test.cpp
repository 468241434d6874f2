#include "core/utils/commandbindings/commandbindings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lib/base/log.h"

namespace core::utils::commandbindings {
namespace commandbindings_test {

CommandBindingChannelType Msg(std::int64_t id) {
  CommandBindingChannelType m;
  m.Id = id;
  return m;
}

void WaitUntil(const std::function<bool()>& cond) {
  while (!cond()) std::this_thread::yield();
}

TEST(CommandBindingQueue, TheHundredAndFirstPutWaitsForTheConsumer) {
  EXPECT_EQ(CommandBindingChannel()->Cap(), kCommandBindingQueueCapacity);
  CommandBindingQueue queue(kCommandBindingQueueCapacity);
  std::atomic<int> returned{0};
  std::thread producer([&] {
    for (int i = 1; i <= 101; ++i) {
      EXPECT_TRUE(PutCommandBinding(queue, Msg(i)));
      ++returned;
    }
  });
  WaitUntil([&] { return returned == 100; });
  EXPECT_EQ(queue.Len(), 100u);
  EXPECT_EQ(returned, 100) << "the 101st put waits while the queue is full";

  auto first = queue.Receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Id, 1);
  producer.join();
  EXPECT_EQ(returned, 101);
  for (int i = 2; i <= 101; ++i) {
    auto m = queue.TryReceive();
    ASSERT_TRUE(m) << i;
    EXPECT_EQ(m->Id, i);
  }
}

TEST(CommandBindingQueue, APutOnTheClosedQueueIsLoggedAndRefused) {
  CommandBindingQueue queue(kCommandBindingQueueCapacity);
  ASSERT_TRUE(queue.Close());
  auto log = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("queue", base::LogLevel::kError, log);
  EXPECT_FALSE(PutCommandBinding(queue, Msg(7)));
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("queue");
  ASSERT_EQ(log->Records().size(), 1u);
  EXPECT_EQ(log->Records()[0].message, "Command binding 7 not queued: send on closed channel");
}

}  // namespace commandbindings_test
}  // namespace core::utils::commandbindings
