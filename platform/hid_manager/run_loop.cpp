// The run loop: poll(2) over an eventfd that wakes it and the descriptors of its sources.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>

#include "platform/hid_manager/hid_manager.h"

namespace platform::hid_manager {

struct RunLoop::State {
  int wakeFd = -1;
  std::atomic<bool> stopped{false};
  std::mutex m;  // guards posted, sources and nextSource; a leaf lock, never held across a call out
  std::deque<std::function<void()>> posted;
  struct Source {
    int fd;
    std::shared_ptr<std::function<void()>> onReadable;
  };
  std::map<SourceId, Source> sources;
  SourceId nextSource = 1;

  void Wake() const {
    const uint64_t one = 1;
    // A full counter still wakes the loop; nothing to do about a failed write.
    [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
  }
};

base::Result<std::shared_ptr<RunLoop>> RunLoop::Create() {
  auto state = std::make_unique<State>();
  state->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->wakeFd < 0) return base::Fail("eventfd failed");
  return std::shared_ptr<RunLoop>(new RunLoop(std::move(state)));
}

RunLoop::RunLoop(std::unique_ptr<State> state) : state_(std::move(state)) {}

RunLoop::~RunLoop() { ::close(state_->wakeFd); }

void RunLoop::Stop() {
  state_->stopped = true;
  state_->Wake();
}

bool RunLoop::Stopped() const { return state_->stopped; }

void RunLoop::Perform(std::function<void()> fn) {
  {
    std::lock_guard lock(state_->m);
    if (state_->stopped) return;
    state_->posted.push_back(std::move(fn));
  }
  state_->Wake();
}

RunLoop::SourceId RunLoop::AddSource(int fd, std::function<void()> onReadable) {
  std::lock_guard lock(state_->m);
  const SourceId id = state_->nextSource++;
  state_->sources.emplace(id, State::Source{fd, std::make_shared<std::function<void()>>(std::move(onReadable))});
  state_->Wake();
  return id;
}

void RunLoop::RemoveSource(SourceId id) {
  std::lock_guard lock(state_->m);
  state_->sources.erase(id);
}

void RunLoop::Run() {
  State& s = *state_;
  std::vector<pollfd> fds;
  std::vector<SourceId> ids;
  while (!s.stopped) {
    fds.assign(1, pollfd{s.wakeFd, POLLIN, 0});
    ids.assign(1, 0);
    {
      std::lock_guard lock(s.m);
      for (const auto& [id, source] : s.sources) {
        fds.push_back(pollfd{source.fd, POLLIN, 0});
        ids.push_back(id);
      }
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;  // only a broken descriptor set gets here; the loop cannot go on
    }
    if (fds[0].revents) {
      uint64_t count;
      [[maybe_unused]] ssize_t n = ::read(s.wakeFd, &count, sizeof count);
    }
    std::deque<std::function<void()>> work;
    {
      std::lock_guard lock(s.m);
      work.swap(s.posted);
    }
    for (auto& fn : work) {
      if (s.stopped) return;
      try {
        fn();
      } catch (...) {
        // Work that throws is dropped; the loop goes on.
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!fds[i].revents || s.stopped) continue;
      std::shared_ptr<std::function<void()>> fn;
      {
        // Looked up again: an earlier source of this turn may have removed this one.
        std::lock_guard lock(s.m);
        auto it = s.sources.find(ids[i]);
        if (it == s.sources.end()) continue;
        fn = it->second.onReadable;
      }
      try {
        (*fn)();
      } catch (...) {
      }
    }
  }
}

}  // namespace platform::hid_manager
