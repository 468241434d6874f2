// The launcher's main run loop: one poll(2) loop on the main thread that serves watched file
// descriptors, one-shot timers and functions posted from other threads.
//
// Threads: Watch, Unwatch, After and Run belong to the loop's thread (the main thread); Post
// and Stop are safe from any thread. Handlers run on the loop's thread, one at a time, so the
// objects they touch need no lock of their own.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace tova::scripts::macos::launcher {

class RunLoop {
 public:
  using Fn = std::function<void()>;

  RunLoop();
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // Calls `onReadable` whenever `fd` is readable or hung up (one handler per descriptor; the
  // caller keeps the descriptor open until Unwatch).
  void Watch(int fd, Fn onReadable);
  void Unwatch(int fd);
  // Runs `fn` once, `delay` from now.
  void After(std::chrono::milliseconds delay, Fn fn);
  // Runs `fn` on the loop's thread soon (in posting order).
  void Post(Fn fn);
  // Serves until Stop; handlers already due when Stop comes still run.
  void Run();
  void Stop();

 private:
  void Drain();

  const int wakeFd_;
  std::map<int, Fn> watched_;
  std::multimap<std::chrono::steady_clock::time_point, Fn> timers_;
  std::mutex postedMu_;
  std::vector<Fn> posted_;  // guarded by postedMu_
  bool stop_ = false;       // guarded by postedMu_
};

}  // namespace tova::scripts::macos::launcher
