// The channel and select engine: parked operations, the claim protocol, and Select's builder.
#include "lib/base/channel.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "lib/base/futex.h"
#include "lib/base/timer.h"

namespace base {
namespace detail {

namespace {
constexpr int kWaiting = -1;
constexpr int kCancelled = -2;
}  // namespace

// A thread parked in RunSelect. `state` goes once from kWaiting to either the index of the case
// whose counterpart claimed it, or to kCancelled when the thread gave up; whoever wins that
// compare-and-swap decides the outcome. `done` (under mu) is set after a claimed transfer is
// finished, by the claimer once it has released the channel's lock; the owner does not return
// before it has seen `done` and has taken its entries off every queue (under each channel's
// lock), so a claimer may use the waiter until it releases mu after setting `done`.
//
// A waiter on the real clock sleeps on `word` instead of `cv` (one system call per sleep and
// wake, and no condition variable to make): `done` is mirrored in its bit kDoneBit, a stop
// request sets kStopBit. The claimer changes the word and wakes it under mu, so the owner, which
// takes mu before it returns, still cannot destroy the waiter while the claimer uses it.
struct Waiter {
  static constexpr uint32_t kDoneBit = 1;
  static constexpr uint32_t kStopBit = 2;

  explicit Waiter(bool onWord) : onWord(onWord) {
    if (!onWord) cv.emplace();
  }

  std::mutex mu;
  const bool onWord;
  std::optional<std::condition_variable_any> cv;  // when not onWord
  std::atomic<uint32_t> word{0};                  // when onWord
  std::atomic<int> state{kWaiting};
  bool done = false;  // guarded by mu

  bool TryClaim(int index) {
    int expected = kWaiting;
    return state.compare_exchange_strong(expected, index, std::memory_order_acq_rel);
  }
  bool TryCancel() {
    int expected = kWaiting;
    return state.compare_exchange_strong(expected, kCancelled, std::memory_order_acq_rel);
  }
};

void EntryQueue::PushBack(ChanEntry* e) {
  e->prev = tail_;
  e->next = nullptr;
  if (tail_ != nullptr) {
    tail_->next = e;
  } else {
    head_ = e;
  }
  tail_ = e;
  e->queued = true;
}

size_t EntryQueue::Waiting() const {
  size_t n = 0;
  for (const ChanEntry* e = head_; e != nullptr; e = e->next) {
    if (e->waiter->state.load(std::memory_order_acquire) == kWaiting) ++n;
  }
  return n;
}

void EntryQueue::Remove(ChanEntry* e) {
  assert(e->queued);
  if (e->prev != nullptr) {
    e->prev->next = e->next;
  } else {
    head_ = e->next;
  }
  if (e->next != nullptr) {
    e->next->prev = e->prev;
  } else {
    tail_ = e->prev;
  }
  e->prev = e->next = nullptr;
  e->queued = false;
}

ChanEntry* ChannelCore::ClaimFirst(EntryQueue& q) {
  while (ChanEntry* e = q.Front()) {
    q.Remove(e);
    if (e->waiter->TryClaim(e->caseIndex)) return e;
  }
  return nullptr;
}

namespace {

// Entries this thread has completed under a channel lock and whose threads it has yet to wake.
thread_local std::vector<ChanEntry*> t_completed;

}  // namespace

void ChannelCore::Complete(ChanEntry* e) { t_completed.push_back(e); }

void ChannelCore::WakeCompleted() {
  while (!t_completed.empty()) {
    Waiter* w = t_completed.back()->waiter;
    t_completed.pop_back();
    std::lock_guard<std::mutex> lock(w->mu);
    w->done = true;
    // Notified under w->mu: the owner cannot see `done`, return and destroy the waiter before this
    // call has finished with it.
    if (w->onWord) {
      w->word.fetch_or(Waiter::kDoneBit, std::memory_order_release);
      futex::WakeAll(w->word);
    } else {
      w->cv->notify_all();
    }
  }
}

void ChannelCore::CloseLocked() {
  for (EntryQueue* q : {&recvq, &sendq}) {
    while (ChanEntry* e = ClaimFirst(*q)) {
      e->closed = true;
      Complete(e);
    }
  }
}

TimePoint DeadlineAfter(Clock& clock, std::chrono::nanoseconds d) {
  const TimePoint now = clock.Now();
  if (d <= std::chrono::nanoseconds::zero()) return now;
  if (d >= TimePoint::max() - now) return TimePoint::max();
  return now + d;
}

namespace {

// The channels of a select, deduplicated and in address order: the one lock order every select
// agrees on.
class CoreLocks {
 public:
  CoreLocks(SelectCase* const* cases, size_t n) {
    if (n > kInline) spill_.resize(n);
    cores_ = n > kInline ? spill_.data() : inline_;
    for (size_t i = 0; i < n; i++) cores_[i] = cases[i]->core;
    std::sort(cores_, cores_ + n, std::less<ChannelCore*>());
    n_ = static_cast<size_t>(std::unique(cores_, cores_ + n) - cores_);
  }
  void Lock() {
    for (size_t i = 0; i < n_; i++) cores_[i]->mu.lock();
  }
  void Unlock() {
    for (size_t i = n_; i > 0; i--) cores_[i - 1]->mu.unlock();
  }

 private:
  static constexpr size_t kInline = 4;  // plain operations and small selects need no allocation
  ChannelCore* inline_[kInline];
  std::vector<ChannelCore*> spill_;
  ChannelCore** cores_;
  size_t n_ = 0;
};

// Where a select starts looking for a ready case. Cheap per-thread xorshift; quality hardly
// matters, only that the first case is not always favoured.
size_t StartOffset(size_t n) {
  if (n <= 1) return 0;
  thread_local uint64_t state =
      0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(std::hash<std::thread::id>()(std::this_thread::get_id()));
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return static_cast<size_t>(state % n);
}

}  // namespace

// The wait of a queued waiter on the real clock, RunSelect's outcome: what its claimer chose,
// or stopped or timed out when the waiter withdrew first.
int ParkOnWord(Waiter& w, const WaitSpec& spec) {
  int result = kSelectNothing;
  {
    // Destroyed before the waiter: its destructor waits for a callback running elsewhere.
    std::stop_callback onStop(spec.stop, [&w] {
      w.word.fetch_or(Waiter::kStopBit, std::memory_order_release);
      futex::WakeAll(w.word);
    });
    for (;;) {
      const uint32_t seen = w.word.load(std::memory_order_acquire);
      if (seen & Waiter::kDoneBit) break;
      const bool stopped = (seen & Waiter::kStopBit) != 0 || spec.stop.stop_requested();
      if (stopped || (spec.deadline != TimePoint::max() && std::chrono::steady_clock::now() >= spec.deadline)) {
        if (w.TryCancel()) {
          result = stopped ? kSelectStopped : kSelectTimeout;
          break;
        }
        // A counterpart claimed us first: its transfer is under way, wait for it and report it.
        for (uint32_t v = w.word.load(std::memory_order_acquire); !(v & Waiter::kDoneBit);
             v = w.word.load(std::memory_order_acquire)) {
          futex::Wait(w.word, v, TimePoint::max());
        }
        break;
      }
      futex::Wait(w.word, seen, spec.deadline);
    }
  }
  // Taken once more: the claimer has let go of the waiter when it releases mu.
  std::lock_guard<std::mutex> lk(w.mu);
  if (w.done) result = w.state.load(std::memory_order_acquire);
  return result;
}

int RunSelect(SelectCase* const* cases, size_t n, const WaitSpec& spec) {
  CoreLocks locks(cases, n);
  locks.Lock();
  const size_t start = StartOffset(n);
  for (size_t k = 0; k < n; k++) {
    const size_t i = (start + k) % n;
    if (cases[i]->TryLocked()) {
      locks.Unlock();
      ChannelCore::WakeCompleted();
      return static_cast<int>(i);
    }
  }
  Clock& clock = spec.clock != nullptr ? *spec.clock : SystemClock();
  int result = kSelectNothing;
  if (spec.stop.stop_requested()) {
    result = kSelectStopped;
  } else if (spec.deadline != TimePoint::max() && clock.Now() >= spec.deadline) {
    result = kSelectTimeout;
  } else if (spec.nonBlocking) {
    result = kSelectDefault;
  } else if (n == 0 && spec.deadline == TimePoint::max() && !spec.stop.stop_possible()) {
    result = kSelectNothing;  // would block forever
  } else {
    Waiter w(&clock == &SystemClock());
    for (size_t i = 0; i < n; i++) cases[i]->EnqueueLocked(&w, static_cast<int>(i));
    locks.Unlock();
    if (w.onWord) {
      result = ParkOnWord(w, spec);
    } else {
      std::unique_lock<std::mutex> lk(w.mu);
      const std::function<bool()> finished = [&w] { return w.done; };
      while (!w.done) {
        const bool stopped = spec.stop.stop_requested();
        if (stopped || (spec.deadline != TimePoint::max() && clock.Now() >= spec.deadline)) {
          if (w.TryCancel()) {
            result = stopped ? kSelectStopped : kSelectTimeout;
            break;
          }
          // A counterpart claimed us first: its transfer is under way, wait for it and report it.
          w.cv->wait(lk, finished);
          break;
        }
        clock.WaitUntil(lk, *w.cv, spec.deadline, spec.stop, finished);
      }
      if (w.done) result = w.state.load(std::memory_order_acquire);
    }
    locks.Lock();
    for (size_t i = 0; i < n; i++) cases[i]->DequeueLocked();
  }
  locks.Unlock();
  return result;
}

}  // namespace detail

Select::Select() : clock_(&SystemClock()) {}
Select::Select(Clock& clock) : clock_(&clock) {}
Select::~Select() = default;

Select& Select::AddCase(std::unique_ptr<detail::SelectCase> c) {
  cases_.push_back(std::move(c));
  positions_.push_back(nextPosition_++);
  return *this;
}

Select& Select::After(Duration d, std::function<void()> fn) {
  return Until(detail::DeadlineAfter(*clock_, d), std::move(fn));
}

Select& Select::Until(TimePoint deadline, std::function<void()> fn) {
  const int pos = nextPosition_++;
  if (!deadline_ || deadline < *deadline_) {
    deadline_ = deadline;
    timeoutFn_ = std::move(fn);
    timeoutPos_ = pos;
  }
  return *this;
}

Select& Select::Stop(std::stop_token stop, std::function<void()> fn) {
  assert(stopPos_ < 0 && "one Stop case per Select");
  stop_ = std::move(stop);
  stopFn_ = std::move(fn);
  stopPos_ = nextPosition_++;
  return *this;
}

Select& Select::Default(std::function<void()> fn) {
  assert(defaultPos_ < 0 && "one Default case per Select");
  defaultFn_ = std::move(fn);
  defaultPos_ = nextPosition_++;
  return *this;
}

int Select::Run() {
  std::vector<detail::SelectCase*> ptrs;
  ptrs.reserve(cases_.size());
  for (auto& c : cases_) ptrs.push_back(c.get());
  detail::WaitSpec spec;
  spec.clock = clock_;
  if (deadline_) spec.deadline = *deadline_;
  spec.stop = stop_;
  spec.nonBlocking = defaultPos_ >= 0;
  const int r = detail::RunSelect(ptrs.data(), ptrs.size(), spec);
  auto call = [](std::function<void()>& fn) {
    if (fn) fn();
  };
  switch (r) {
    case detail::kSelectDefault:
      call(defaultFn_);
      return defaultPos_;
    case detail::kSelectTimeout:
      call(timeoutFn_);
      return timeoutPos_;
    case detail::kSelectStopped:
      call(stopFn_);
      return stopPos_;
    case detail::kSelectNothing:
      return -1;
    default:
      cases_[static_cast<size_t>(r)]->Finish();
      return positions_[static_cast<size_t>(r)];
  }
}

}  // namespace base
