// Channels between tasks, with Go's semantics, and Select over several channels, a deadline and
// a stop token.
//
// Channel<T>(0) is a rendezvous: a send completes only when a receiver takes the value.
// Channel<T>(n) buffers up to n values in FIFO order. Close() lets receivers drain what is
// buffered; after that they see "closed" (an empty optional). A send on a closed channel fails with
// ErrChannelClosed, including a send that was parked when the channel closed. Closing twice has no
// further effect and is reported with ErrChannelAlreadyClosed.
//
// A channel is shared by reference (own it in one place, or hold it in a shared_ptr); it must
// outlive every operation on it. All members are safe to call from any thread.
//
// How blocking works: a parked operation puts an entry on the channel's send or receive queue;
// the entry points at a Waiter owned by the parked thread. A counterpart that finds an entry
// claims its waiter with one compare-and-swap before it moves the value, so a Select parked on
// several channels completes exactly one case, and a Select that times out or is stopped either
// cancels before anyone claimed it or waits for the claimed transfer and reports that case.
//
// Lock order: channel mutex (several in address order inside Select) -> Waiter::mu -> clock.
#pragma once

#include <cassert>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/base/error.h"

namespace base {

class Clock;           // lib/base/timer.h
Clock& SystemClock();  // the real steady clock

inline const Error ErrChannelClosed = Error::New("send on closed channel");
inline const Error ErrChannelAlreadyClosed = Error::New("close of closed channel");
inline const Error ErrChannelFull = Error::New("channel full");
inline const Error ErrChannelTimeout = Error::New("channel operation timed out");
inline const Error ErrChannelStopped = Error::New("channel operation stopped");

// Outcome of a receive that can end without a value for more than one reason.
enum class RecvStatus { kOk, kClosed, kEmpty, kTimeout, kStopped };

template <class T>
struct RecvResult {
  std::optional<T> value;
  RecvStatus status = RecvStatus::kEmpty;

  bool ok() const { return status == RecvStatus::kOk; }
  explicit operator bool() const { return ok(); }
  T& operator*() { return *value; }
  const T& operator*() const { return *value; }
  T* operator->() { return &*value; }
};

template <class T>
class Channel;

namespace detail {

using TimePoint = std::chrono::steady_clock::time_point;

// One parked thread. Owned by that thread's stack; entries on channel queues point at it.
struct Waiter;

struct ChanEntry {
  Waiter* waiter = nullptr;
  int caseIndex = 0;
  ChanEntry* prev = nullptr;
  ChanEntry* next = nullptr;
  bool queued = false;
  bool closed = false;  // the operation completed because the channel is closed
};

template <class T>
struct RecvEntry : ChanEntry {
  std::optional<T> slot;
};

template <class T>
struct SendEntry : ChanEntry {
  T* value = nullptr;  // owned by the sending case; moved from when the send completes
};

// Intrusive FIFO of parked entries; guarded by the owning channel's mutex.
class EntryQueue {
 public:
  bool Empty() const { return head_ == nullptr; }
  ChanEntry* Front() const { return head_; }
  // Entries whose operation is still waiting (neither claimed nor given up).
  size_t Waiting() const;
  void PushBack(ChanEntry* e);
  void Remove(ChanEntry* e);

 private:
  ChanEntry* head_ = nullptr;
  ChanEntry* tail_ = nullptr;
};

// The untyped part of every channel: its lock and its queues of parked operations.
class ChannelCore {
 public:
  mutable std::mutex mu;
  bool closed = false;  // guarded by mu
  EntryQueue recvq;     // guarded by mu
  EntryQueue sendq;     // guarded by mu

  // Removes entries from the front of q until one whose waiter this call claims; returns it, or
  // nullptr. Entries of waiters that were claimed elsewhere or gave up are dropped. mu held.
  ChanEntry* ClaimFirst(EntryQueue& q);
  // Marks a claimed entry's operation finished and wakes its thread, once the calling thread
  // holds no channel lock any more: at the next WakeCompleted on this thread. mu held. (Woken
  // while its waker still held the channel's lock, the thread would mostly wake only to block
  // on that lock, all the more when it preempts its waker on the same CPU: two more switches
  // for a hand-over.)
  static void Complete(ChanEntry* e);
  // Finishes every parked operation as closed. mu held.
  void CloseLocked();
  // Wakes the threads whose operations this thread completed; called after releasing every
  // channel lock.
  static void WakeCompleted();
};

// One case of a Select, or the only case of a blocking channel operation.
class SelectCase {
 public:
  explicit SelectCase(ChannelCore* c) : core(c) {}
  virtual ~SelectCase() = default;
  // With core->mu held: completes the operation now if it can (true), else changes nothing.
  virtual bool TryLocked() = 0;
  // With core->mu held: parks the operation on the channel for waiter w as case `index`.
  virtual void EnqueueLocked(Waiter* w, int index) = 0;
  // With core->mu held: takes the entry off the channel's queue if it is still there.
  virtual void DequeueLocked() = 0;
  // Without locks, after this case was chosen: hands the outcome to the caller.
  virtual void Finish() {}

  ChannelCore* const core;
};

struct WaitSpec {
  Clock* clock = nullptr;  // nullptr: SystemClock()
  TimePoint deadline = TimePoint::max();
  std::stop_token stop;
  bool nonBlocking = false;
};

// clock.Now() + d, saturated at TimePoint::max().
TimePoint DeadlineAfter(Clock& clock, std::chrono::nanoseconds d);

// Results of RunSelect besides a case index.
inline constexpr int kSelectDefault = -1;
inline constexpr int kSelectTimeout = -2;
inline constexpr int kSelectStopped = -3;
inline constexpr int kSelectNothing = -4;  // no case could ever become ready

// Completes one ready case (checked from a rotating start so that no case starves the others),
// or parks on all of them until one completes, the deadline passes or stop is requested.
int RunSelect(SelectCase* const* cases, size_t n, const WaitSpec& spec);

template <class T>
class RecvOp final : public SelectCase {
 public:
  explicit RecvOp(Channel<T>& ch) : SelectCase(&ch.core_), ch_(ch) {}
  bool TryLocked() override { return ch_.TryRecvLocked(entry); }
  void EnqueueLocked(Waiter* w, int index) override {
    entry.waiter = w;
    entry.caseIndex = index;
    core->recvq.PushBack(&entry);
  }
  void DequeueLocked() override {
    if (entry.queued) core->recvq.Remove(&entry);
  }

  RecvEntry<T> entry;

 private:
  Channel<T>& ch_;
};

template <class T>
class SendOp final : public SelectCase {
 public:
  SendOp(Channel<T>& ch, T value) : SelectCase(&ch.core_), ch_(ch), value_(std::move(value)) { entry.value = &value_; }
  bool TryLocked() override { return ch_.TrySendLocked(entry); }
  void EnqueueLocked(Waiter* w, int index) override {
    entry.waiter = w;
    entry.caseIndex = index;
    core->sendq.PushBack(&entry);
  }
  void DequeueLocked() override {
    if (entry.queued) core->sendq.Remove(&entry);
  }

  SendEntry<T> entry;

 private:
  Channel<T>& ch_;
  T value_;
};

template <class>
inline constexpr bool kAlwaysFalse = false;

template <class T, class F>
class RecvCase final : public SelectCase {
 public:
  RecvCase(Channel<T>& ch, F fn) : SelectCase(&ch.core_), op_(ch), fn_(std::move(fn)) {}
  bool TryLocked() override { return op_.TryLocked(); }
  void EnqueueLocked(Waiter* w, int index) override { op_.EnqueueLocked(w, index); }
  void DequeueLocked() override { op_.DequeueLocked(); }
  void Finish() override {
    std::optional<T>& v = op_.entry.slot;
    if constexpr (std::is_invocable_v<F&, std::optional<T>>) {
      fn_(std::move(v));
    } else if constexpr (std::is_invocable_v<F&, T, bool>) {
      const bool ok = v.has_value();
      fn_(ok ? std::move(*v) : T{}, ok);
    } else if constexpr (std::is_invocable_v<F&>) {
      fn_();
    } else {
      static_assert(kAlwaysFalse<F>, "Recv callback takes (T value, bool ok), (std::optional<T>) or ()");
    }
  }

 private:
  RecvOp<T> op_;
  F fn_;
};

template <class T, class F>
class SendCase final : public SelectCase {
 public:
  SendCase(Channel<T>& ch, T value, F fn) : SelectCase(&ch.core_), op_(ch, std::move(value)), fn_(std::move(fn)) {}
  bool TryLocked() override { return op_.TryLocked(); }
  void EnqueueLocked(Waiter* w, int index) override { op_.EnqueueLocked(w, index); }
  void DequeueLocked() override { op_.DequeueLocked(); }
  void Finish() override {
    if constexpr (std::is_invocable_v<F&, bool>) {
      fn_(!op_.entry.closed);
    } else if constexpr (std::is_invocable_v<F&>) {
      fn_();
    } else {
      static_assert(kAlwaysFalse<F>, "Send callback takes (bool sent) or ()");
    }
  }

 private:
  SendOp<T> op_;
  F fn_;
};

struct NoOp {
  void operator()() const {}
};

}  // namespace detail

template <class T>
class Channel {
 public:
  using Duration = std::chrono::nanoseconds;
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit Channel(size_t capacity = 0) : cap_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  // No operation may still be parked on the channel.
  ~Channel() { assert(core_.recvq.Empty() && core_.sendq.Empty()); }

  // Blocks until the value is taken (capacity 0) or buffered. Fails with ErrChannelClosed.
  Status Send(T value) { return SendWith(std::move(value), {}); }
  // Also fails with ErrChannelStopped once `stop` is requested.
  Status Send(T value, std::stop_token stop) {
    detail::WaitSpec spec;
    spec.stop = std::move(stop);
    return SendWith(std::move(value), spec);
  }
  // Also fails with ErrChannelTimeout after `timeout` on `clock`.
  Status SendFor(T value, Duration timeout, Clock& clock = SystemClock());
  Status SendUntil(T value, TimePoint deadline, Clock& clock = SystemClock()) {
    detail::WaitSpec spec;
    spec.clock = &clock;
    spec.deadline = deadline;
    return SendWith(std::move(value), spec);
  }
  // Never blocks: fails with ErrChannelFull when no receiver is waiting and the buffer is full.
  Status TrySend(T value) {
    detail::WaitSpec spec;
    spec.nonBlocking = true;
    return SendWith(std::move(value), spec);
  }

  // Blocks for the next value; empty once the channel is closed and drained.
  std::optional<T> Receive() { return ReceiveWith({}).value; }
  // kOk, kClosed or kStopped.
  RecvResult<T> Receive(std::stop_token stop) {
    detail::WaitSpec spec;
    spec.stop = std::move(stop);
    return ReceiveWith(spec);
  }
  // kOk, kClosed or kTimeout.
  RecvResult<T> ReceiveFor(Duration timeout, Clock& clock = SystemClock());
  RecvResult<T> ReceiveUntil(TimePoint deadline, Clock& clock = SystemClock()) {
    detail::WaitSpec spec;
    spec.clock = &clock;
    spec.deadline = deadline;
    return ReceiveWith(spec);
  }
  // Never blocks: kOk, kClosed or kEmpty.
  RecvResult<T> TryReceive() {
    detail::WaitSpec spec;
    spec.nonBlocking = true;
    return ReceiveWith(spec);
  }

  // Wakes every parked receiver (closed) and sender (ErrChannelClosed); buffered values stay
  // for receivers. A second Close changes nothing and returns ErrChannelAlreadyClosed.
  Status Close() {
    {
      std::lock_guard<std::mutex> lock(core_.mu);
      if (core_.closed) return Fail(ErrChannelAlreadyClosed);
      core_.closed = true;
      core_.CloseLocked();
    }
    detail::ChannelCore::WakeCompleted();
    return {};
  }

  bool Closed() const {
    std::lock_guard<std::mutex> lock(core_.mu);
    return core_.closed;
  }
  // Values buffered now.
  size_t Len() const {
    std::lock_guard<std::mutex> lock(core_.mu);
    return buf_.size();
  }
  // Receives parked on this channel and still waiting now; they are served first come, first
  // served. Lets a caller wait until another task is known to wait here.
  size_t ParkedReceivers() const {
    std::lock_guard<std::mutex> lock(core_.mu);
    return core_.recvq.Waiting();
  }
  size_t Cap() const { return cap_; }

 private:
  template <class>
  friend class detail::RecvOp;
  template <class>
  friend class detail::SendOp;
  template <class, class>
  friend class detail::RecvCase;
  template <class, class>
  friend class detail::SendCase;

  Status SendWith(T value, const detail::WaitSpec& spec) {
    detail::SendOp<T> op(*this, std::move(value));
    detail::SelectCase* c = &op;
    switch (detail::RunSelect(&c, 1, spec)) {
      case 0:
        if (op.entry.closed) return Fail(ErrChannelClosed);
        return {};
      case detail::kSelectDefault:
        return Fail(ErrChannelFull);
      case detail::kSelectTimeout:
        return Fail(ErrChannelTimeout);
      default:
        return Fail(ErrChannelStopped);
    }
  }

  RecvResult<T> ReceiveWith(const detail::WaitSpec& spec) {
    detail::RecvOp<T> op(*this);
    detail::SelectCase* c = &op;
    RecvResult<T> r;
    switch (detail::RunSelect(&c, 1, spec)) {
      case 0:
        r.status = op.entry.closed ? RecvStatus::kClosed : RecvStatus::kOk;
        r.value = std::move(op.entry.slot);
        break;
      case detail::kSelectDefault:
        r.status = RecvStatus::kEmpty;
        break;
      case detail::kSelectTimeout:
        r.status = RecvStatus::kTimeout;
        break;
      default:
        r.status = RecvStatus::kStopped;
        break;
    }
    return r;
  }

  // Both with core_.mu held. Receivers park only while the buffer is empty, and senders only
  // while it is full, so at most one of the two queues holds live entries at any time.
  bool TryRecvLocked(detail::RecvEntry<T>& e) {
    if (!buf_.empty()) {
      e.slot.emplace(std::move(buf_.front()));
      buf_.pop_front();
      if (auto* s = static_cast<detail::SendEntry<T>*>(core_.ClaimFirst(core_.sendq))) {
        buf_.push_back(std::move(*s->value));
        detail::ChannelCore::Complete(s);
      }
      return true;
    }
    if (auto* s = static_cast<detail::SendEntry<T>*>(core_.ClaimFirst(core_.sendq))) {
      e.slot.emplace(std::move(*s->value));
      detail::ChannelCore::Complete(s);
      return true;
    }
    if (core_.closed) {
      e.closed = true;
      return true;
    }
    return false;
  }

  bool TrySendLocked(detail::SendEntry<T>& e) {
    if (core_.closed) {
      e.closed = true;
      return true;
    }
    if (auto* r = static_cast<detail::RecvEntry<T>*>(core_.ClaimFirst(core_.recvq))) {
      r->slot.emplace(std::move(*e.value));
      detail::ChannelCore::Complete(r);
      return true;
    }
    if (buf_.size() < cap_) {
      buf_.push_back(std::move(*e.value));
      return true;
    }
    return false;
  }

  detail::ChannelCore core_;
  std::deque<T> buf_;  // guarded by core_.mu
  const size_t cap_;
};

// A one-shot choice among channel operations, a deadline, a stop token and a default:
//
//   int chosen = base::Select()
//       .Recv(in, [&](Job j, bool ok) { ... })      // or (std::optional<Job>) or ()
//       .Send(out, result, [&](bool sent) { ... })  // sent == false: `out` was closed
//       .After(5s, [&] { ... })
//       .Stop(token, [&] { ... })
//       .Default([&] { ... })                       // makes Run non-blocking
//       .Run();
//
// Run completes exactly one case, calls its callback (without any channel lock held) and returns
// its position in the order the cases were added. Ready channel cases are preferred, in a
// rotating order, over a requested stop, then over a passed deadline, then over the default.
// A Select with nothing that can ever become ready returns -1 at once instead of blocking
// forever. Several After/Until cases keep the earliest; at most one Stop and one Default. A Select
// runs once; the clock given to the constructor measures After and Until.
class Select {
 public:
  using Duration = std::chrono::nanoseconds;
  using TimePoint = std::chrono::steady_clock::time_point;

  Select();
  explicit Select(Clock& clock);
  Select(const Select&) = delete;
  Select& operator=(const Select&) = delete;
  ~Select();

  template <class T, class F>
  Select& Recv(Channel<T>& ch, F fn) {
    return AddCase(std::make_unique<detail::RecvCase<T, F>>(ch, std::move(fn)));
  }
  template <class T, class F = detail::NoOp>
  Select& Send(Channel<T>& ch, std::type_identity_t<T> value, F fn = {}) {
    return AddCase(std::make_unique<detail::SendCase<T, F>>(ch, std::move(value), std::move(fn)));
  }
  Select& After(Duration d, std::function<void()> fn = {});
  Select& Until(TimePoint deadline, std::function<void()> fn = {});
  Select& Stop(std::stop_token stop, std::function<void()> fn = {});
  Select& Default(std::function<void()> fn = {});

  int Run();

 private:
  Select& AddCase(std::unique_ptr<detail::SelectCase> c);

  Clock* clock_;
  int nextPosition_ = 0;
  std::vector<std::unique_ptr<detail::SelectCase>> cases_;
  std::vector<int> positions_;
  std::optional<TimePoint> deadline_;
  std::function<void()> timeoutFn_;
  int timeoutPos_ = -1;
  std::stop_token stop_;
  std::function<void()> stopFn_;
  int stopPos_ = -1;
  std::function<void()> defaultFn_;
  int defaultPos_ = -1;
};

template <class T>
Status Channel<T>::SendFor(T value, Duration timeout, Clock& clock) {
  return SendUntil(std::move(value), detail::DeadlineAfter(clock, timeout), clock);
}

template <class T>
RecvResult<T> Channel<T>::ReceiveFor(Duration timeout, Clock& clock) {
  return ReceiveUntil(detail::DeadlineAfter(clock, timeout), clock);
}

}  // namespace base
