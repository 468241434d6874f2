#include "core/utils/shortcut_execution/shortcut_execution.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "lib/base/log.h"

namespace core::utils::shortcut_execution {
namespace shortcut_execution_test {

struct Lines {
  std::shared_ptr<base::RecordingLogWriter> writer = std::make_shared<base::RecordingLogWriter>();
  Lines() { base::DefaultLogger().AddFilter("shortcut test", base::LogLevel::kInfo, writer); }
  ~Lines() { base::DefaultLogger().RemoveFilter("shortcut test"); }
  std::vector<std::string> Messages() {
    base::DefaultLogger().Flush();
    return writer->Messages();
  }
};

template <class F>
bool Eventually(F done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

TEST(ShortcutExecutor, IdsRunTheirRegisteredActionsOnTasksOfTheirOwn) {
  Lines lines;
  std::atomic<int> first{0}, second{0}, last{0};
  std::atomic<bool> release{false};
  {
    shortcutExecutor executor;
    executor.RegisterShortcutAction(0, [&] { ++first; });
    executor.RegisterShortcutAction(0, [&] {
      // Waits: the loop must still take the next ids.
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++second;
    });
    executor.RegisterShortcutAction(73, [&] { ++last; });
    executor.Start();
    executor.NotifyShortcut(0);
    executor.NotifyShortcut(74);
    executor.NotifyShortcut(-1);
    executor.NotifyShortcut(5);
    executor.NotifyShortcut(73);
    EXPECT_TRUE(Eventually([&] { return last == 1; }));
    release = true;
    EXPECT_TRUE(Eventually([&] { return second == 1; }));
    EXPECT_EQ(first, 0) << "the second registration replaced the first";

    executor.Shutdown();
    executor.Join();
    // After the shutdown a notification returns at once and runs nothing.
    executor.NotifyShortcut(73);
    EXPECT_EQ(last, 1);
  }
  const std::vector<std::string> expected = {"Beginning shortcut execution loop",
                                             "id on shortcut execution channel: 0",
                                             "Invalid shortcut ID: 74",
                                             "Invalid shortcut ID: -1",
                                             "id on shortcut execution channel: 5",
                                             "id on shortcut execution channel: 73",
                                             "Shutting down shortcut executor",
                                             "Shortcut 73 dropped: the shortcut executor has shut down"};
  EXPECT_EQ(lines.Messages(), expected);
}

}  // namespace shortcut_execution_test
}  // namespace core::utils::shortcut_execution
