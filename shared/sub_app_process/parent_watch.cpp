// The host's end, told by a pidfd of the host that becomes readable when it exits, so an idle
// child spends nothing on the watch; where the kernel gives no pidfd, the parent process id is
// polled instead (Linux has no other notice of a parent's death to a process that did not ask for
// one before its parent forked it).
#include "shared/sub_app_process/parent_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "lib/base/log.h"

namespace sub_app_process {

namespace {
// The host as the process starts, before any of its own start-up runs: the one the environment
// names, else the parent of the moment. A host killed while its child was still starting has
// already handed the child to another parent by the time the child makes its watch, and a watch
// that took the parent then would watch the adopter for ever.
int StartParent() {
  if (const char* named = std::getenv(kHostPidVariable); named != nullptr) {
    int pid = 0;
    const char* end = named + std::strlen(named);
    if (auto [at, ec] = std::from_chars(named, end, pid); ec == std::errc() && at == end && pid > 0) return pid;
  }
  return static_cast<int>(::getppid());
}
const int startParent = StartParent();

bool ParentGone(int parent) { return static_cast<int>(::getppid()) != parent; }

// A pidfd of `parent` while it is still this process's parent; -1 when it is not (gone already,
// or the child was handed on before it could look) or the kernel gives none. Opened first and
// checked afterwards: a pid is not reused while its process is this one's parent, so a parent
// still ours after the open is the process the pidfd names.
int OpenParent(int parent, bool& gone) {
  // The system call itself: glibc's declaration of its wrapper lacks C linkage for C++.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, parent, 0));
  gone = ParentGone(parent);
  if (fd >= 0 && gone) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Until the parent exits (true) or the stop request (false), waiting on the pidfd; the stop
// request wakes the wait through an eventfd of its own.
bool WaitOnPidfd(int pidfd, const std::stop_token& stop) {
  static constexpr std::uint64_t kOne = 1;
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  bool exited = false;
  {
    std::stop_callback woken(stop, [wake] {
      if (wake >= 0) (void)!::write(wake, &kOne, sizeof kOne);
    });
    while (!stop.stop_requested()) {
      pollfd p[2] = {{pidfd, POLLIN, 0}, {wake, POLLIN, 0}};
      // Without an eventfd the wait is bounded, so that a stop request is still seen.
      const int r = ::poll(p, wake >= 0 ? 2 : 1, wake >= 0 ? -1 : 250);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) break;
      if (p[0].revents != 0) {
        exited = true;
        break;
      }
    }
  }
  if (wake >= 0) ::close(wake);
  return exited;
}

// Until the parent id changes (true) or the stop request (false), looking every `step`.
bool PollParent(int parent, const std::stop_token& stop, std::chrono::milliseconds step) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  for (;;) {
    (void)cv.wait_for(lock, stop, step, [] { return false; });
    if (stop.stop_requested()) return false;
    if (ParentGone(parent)) return true;
  }
}

}  // namespace

ParentWatch::ParentWatch(std::function<void()> onLost, std::chrono::milliseconds step) : parent_(startParent) {
  task_ = base::StartTask("parent watch", [parent = parent_, onLost = std::move(onLost), step](std::stop_token stop) {
    bool gone = false;
    const int pidfd = OpenParent(parent, gone);
    if (!gone) {
      if (pidfd >= 0) {
        gone = WaitOnPidfd(pidfd, stop);
        ::close(pidfd);
      } else {
        gone = PollParent(parent, stop, step);
      }
    }
    if (!gone) return;
    base::LogError("The process that started this one (pid %d) has ended", parent);
    if (onLost) onLost();
  });
}

}  // namespace sub_app_process
