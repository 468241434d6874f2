// A run loop on a thread of its own, for tests that drive the loop's objects from the test's
// thread: OnLoop runs a function there and waits for its result.
#pragma once

#include <future>
#include <thread>

#include "tova/scripts/macos/OrvaneLauncher/run_loop.h"

namespace tova::scripts::macos::launcher::testing {

class LoopThread {
 public:
  LoopThread() : thread_([this] { loop_.Run(); }) {}
  ~LoopThread() {
    loop_.Stop();
    thread_.join();
  }

  RunLoop& loop() { return loop_; }

  template <class F>
  auto OnLoop(F fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> job(std::move(fn));
    auto done = job.get_future();
    loop_.Post([&job] { job(); });
    return done.get();
  }

 private:
  RunLoop loop_;  // before the thread, which runs it
  std::thread thread_;
};

}  // namespace tova::scripts::macos::launcher::testing
