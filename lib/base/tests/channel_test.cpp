// Channels and Select: rendezvous, buffering, close, try and timed operations, select cases, and
// many-sender/many-receiver stress with checked sums.
#include "lib/base/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/task.h"
#include "lib/base/timer.h"

namespace base {
namespace channel_test {

using namespace std::chrono_literals;

TEST(ChannelTest, RendezvousSendWaitsForReceiver) {
  Channel<int> ch;  // capacity 0
  EXPECT_EQ(ch.Cap(), 0u);
  std::atomic<bool> sent{false};
  Task sender = StartTask("sender", [&] {
    ASSERT_TRUE(ch.Send(7).has_value());
    sent = true;
  });
  // No receiver: the send cannot have completed, and nothing is buffered.
  EXPECT_FALSE(ch.TrySend(8).has_value());
  EXPECT_EQ(ch.Len(), 0u);
  EXPECT_FALSE(sent.load());
  std::optional<int> v = ch.Receive();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, 7);
  sender.Join();
  EXPECT_TRUE(sent.load());
}

TEST(ChannelTest, RendezvousTryOperationsNeedAPartner) {
  Channel<int> ch;
  EXPECT_TRUE(ch.TrySend(1).error().Is(ErrChannelFull));
  EXPECT_EQ(ch.TryReceive().status, RecvStatus::kEmpty);

  // A parked receiver makes TrySend succeed, handing the value over directly.
  Task receiver = StartTask("receiver", [&] { EXPECT_EQ(ch.Receive(), std::optional<int>(5)); });
  while (!ch.TrySend(5).has_value()) std::this_thread::yield();
  receiver.Join();
}

TEST(ChannelTest, BufferedKeepsOrderAndReportsFullAndEmpty) {
  Channel<std::string> ch(3);
  EXPECT_EQ(ch.Cap(), 3u);
  EXPECT_EQ(ch.TryReceive().status, RecvStatus::kEmpty);
  for (std::string s : {"a", "b", "c"}) ASSERT_TRUE(ch.TrySend(s).has_value());
  EXPECT_EQ(ch.Len(), 3u);
  Status full = ch.TrySend("d");
  ASSERT_FALSE(full.has_value());
  EXPECT_TRUE(full.error().Is(ErrChannelFull));
  EXPECT_EQ(*ch.Receive(), "a");
  ASSERT_TRUE(ch.TrySend("d").has_value());
  for (const char* want : {"b", "c", "d"}) {
    RecvResult<std::string> r = ch.TryReceive();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, want);
  }
  EXPECT_EQ(ch.Len(), 0u);
}

TEST(ChannelTest, BlockedSenderRefillsBufferInOrder) {
  Channel<int> ch(1);
  ASSERT_TRUE(ch.Send(1).has_value());
  Task sender = StartTask("sender", [&] { ASSERT_TRUE(ch.Send(2).has_value()); });
  EXPECT_EQ(ch.Receive(), std::optional<int>(1));
  EXPECT_EQ(ch.Receive(), std::optional<int>(2));
  sender.Join();
}

TEST(ChannelTest, CloseDrainsBufferThenReportsClosed) {
  Channel<int> ch(4);
  ASSERT_TRUE(ch.Send(1).has_value());
  ASSERT_TRUE(ch.Send(2).has_value());
  ASSERT_TRUE(ch.Close().has_value());
  EXPECT_TRUE(ch.Closed());
  EXPECT_EQ(ch.Receive(), std::optional<int>(1));
  EXPECT_EQ(ch.TryReceive().value, std::optional<int>(2));
  EXPECT_EQ(ch.Receive(), std::nullopt);
  EXPECT_EQ(ch.TryReceive().status, RecvStatus::kClosed);
  EXPECT_EQ(ch.ReceiveFor(1h).status, RecvStatus::kClosed);  // closed wins, no waiting

  Status again = ch.Close();
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().Is(ErrChannelAlreadyClosed));
}

TEST(ChannelTest, SendOnClosedFailsForEveryForm) {
  Channel<int> ch(1);
  ASSERT_TRUE(ch.Close().has_value());
  EXPECT_TRUE(ch.Send(1).error().Is(ErrChannelClosed));
  EXPECT_TRUE(ch.TrySend(1).error().Is(ErrChannelClosed));
  EXPECT_TRUE(ch.SendFor(1, 1h).error().Is(ErrChannelClosed));
  EXPECT_EQ(ch.Len(), 0u);
}

TEST(ChannelTest, CloseWakesParkedSendersAndReceivers) {
  Channel<int> unbuffered;
  Channel<int> full(1);
  ASSERT_TRUE(full.Send(0).has_value());
  Status sendResult, fullResult;
  std::optional<int> received = 42;
  Channel<int> idle;
  {
    Task s1 = StartTask("s1", [&] { sendResult = unbuffered.Send(1); });
    Task s2 = StartTask("s2", [&] { fullResult = full.Send(1); });
    Task r = StartTask("r", [&] { received = idle.Receive(); });
    std::this_thread::sleep_for(20ms);  // let them park; the outcome is the same if they have not
    ASSERT_TRUE(unbuffered.Close().has_value());
    ASSERT_TRUE(full.Close().has_value());
    ASSERT_TRUE(idle.Close().has_value());
  }
  EXPECT_TRUE(sendResult.error().Is(ErrChannelClosed));
  EXPECT_TRUE(fullResult.error().Is(ErrChannelClosed));
  EXPECT_EQ(received, std::nullopt);
  EXPECT_EQ(full.Receive(), std::optional<int>(0));  // the buffered value survives the close
  EXPECT_EQ(full.Receive(), std::nullopt);
}

TEST(ChannelTest, ParkedReceiversCountsTheReceivesStillWaiting) {
  FakeClock clock;
  Channel<int> ch;
  EXPECT_EQ(ch.ParkedReceivers(), 0u);
  RecvResult<int> timed;
  std::optional<int> plain;
  Task t1 = StartTask("timed", [&] { timed = ch.ReceiveFor(10ms, clock); });
  Task t2 = StartTask("plain", [&] { plain = ch.Receive(); });
  while (ch.ParkedReceivers() < 2) std::this_thread::yield();
  // One that gave up is no longer counted.
  ASSERT_TRUE(clock.WaitForWaiters(1));
  clock.Advance(10ms);
  t1.Join();
  EXPECT_EQ(timed.status, RecvStatus::kTimeout);
  EXPECT_EQ(ch.ParkedReceivers(), 1u);
  ASSERT_TRUE(ch.TrySend(3).has_value());
  t2.Join();
  EXPECT_EQ(plain, std::optional<int>(3));
  EXPECT_EQ(ch.ParkedReceivers(), 0u);
}

TEST(ChannelTest, TimedOperationsOnFakeClock) {
  FakeClock clock;
  Channel<int> ch;
  RecvResult<int> r;
  // Still waiting just before its deadline: a sender finds it parked.
  Task early = StartTask("recv", [&] { r = ch.ReceiveFor(50ms, clock); });
  ASSERT_TRUE(clock.WaitForWaiters(1));
  clock.Advance(49ms);
  ASSERT_TRUE(clock.WaitForWaiters(1));
  ASSERT_TRUE(ch.TrySend(1).has_value());
  early.Join();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 1);

  Task late = StartTask("recv", [&] { r = ch.ReceiveFor(50ms, clock); });
  ASSERT_TRUE(clock.WaitForWaiters(1));
  clock.Advance(50ms);
  late.Join();
  EXPECT_EQ(r.status, RecvStatus::kTimeout);

  Status s;
  Task sender = StartTask("send", [&] { s = ch.SendFor(2, 80ms, clock); });
  ASSERT_TRUE(clock.WaitForWaiters(1));
  clock.Advance(80ms);
  sender.Join();
  EXPECT_TRUE(s.error().Is(ErrChannelTimeout));
  EXPECT_EQ(ch.TryReceive().status, RecvStatus::kEmpty);  // the timed-out value is not left behind
}

TEST(ChannelTest, StopTokenEndsBlockedOperations) {
  Channel<int> ch;
  std::stop_source stop;
  RecvResult<int> r;
  Status s;
  Task receiver = StartTask("recv", [&] { r = ch.Receive(stop.get_token()); });
  Channel<int> full(1);
  ASSERT_TRUE(full.Send(0).has_value());
  Task sender = StartTask("send", [&] { s = full.Send(1, stop.get_token()); });
  stop.request_stop();
  receiver.Join();
  sender.Join();
  EXPECT_EQ(r.status, RecvStatus::kStopped);
  EXPECT_TRUE(s.error().Is(ErrChannelStopped));
  EXPECT_EQ(full.Len(), 1u);
}

TEST(SelectTest, ChoosesTheReadyCase) {
  Channel<int> a(1), b(1);
  ASSERT_TRUE(b.Send(9).has_value());
  int got = 0;
  bool wrong = false;
  const int pos =
      Select().Recv(a, [&](int, bool) { wrong = true; }).Recv(b, [&](int v, bool ok) { got = ok ? v : -1; }).Run();
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(got, 9);
  EXPECT_FALSE(wrong);
  EXPECT_EQ(a.Len() + b.Len(), 0u);

  // A send case on a channel with room, beside a receive case that cannot proceed.
  bool sent = false;
  EXPECT_EQ(Select().Recv(a, [] {}).Send(b, 4, [&](bool ok) { sent = ok; }).Run(), 1);
  EXPECT_TRUE(sent);
  EXPECT_EQ(b.Receive(), std::optional<int>(4));
}

TEST(SelectTest, ClosedChannelIsReadyWithOkFalse) {
  Channel<int> ch;
  Channel<int> out;
  ASSERT_TRUE(ch.Close().has_value());
  ASSERT_TRUE(out.Close().has_value());
  std::optional<std::optional<int>> got;
  Select().Recv(ch, [&](std::optional<int> v) { got = v; }).Run();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::nullopt);
  bool sentResult = true;
  Select().Send(out, 1, [&](bool ok) { sentResult = ok; }).Run();
  EXPECT_FALSE(sentResult);
}

TEST(SelectTest, DefaultRunsWhenNothingIsReady) {
  Channel<int> a, b(1);
  ASSERT_TRUE(b.Send(1).has_value());  // b is full: a send case on it is not ready
  bool dflt = false;
  EXPECT_EQ(Select().Recv(a, [] {}).Send(b, 2).Default([&] { dflt = true; }).Run(), 2);
  EXPECT_TRUE(dflt);
  EXPECT_EQ(b.Len(), 1u);
  // Ready beats default.
  EXPECT_EQ(Select().Recv(b, [] {}).Default().Run(), 0);
}

TEST(SelectTest, TimeoutOnFakeClock) {
  FakeClock clock;
  Channel<int> ch;
  int pos = -5;
  bool timedOut = false;
  Task t = StartTask("select", [&] {
    pos = Select(clock).Recv(ch, [](int, bool) {}).After(100ms, [&] { timedOut = true; }).After(200ms).Run();
  });
  ASSERT_TRUE(clock.WaitForWaiters(1));
  clock.Advance(99ms);
  ASSERT_TRUE(clock.WaitForWaiters(1));
  EXPECT_FALSE(timedOut);
  clock.Advance(1ms);
  t.Join();
  EXPECT_TRUE(timedOut);
  EXPECT_EQ(pos, 1);
  // A deadline already past is ready at once, before the default.
  EXPECT_EQ(Select(clock).Recv(ch, [] {}).After(0ms).Default().Run(), 1);
}

TEST(SelectTest, StopTokenEndsTheWait) {
  Channel<int> ch;
  std::stop_source stop;
  int pos = -5;
  bool stopped = false;
  Task t = StartTask("select", [&] {
    pos = Select().Recv(ch, [](int, bool) {}).Stop(stop.get_token(), [&] { stopped = true; }).Run();
  });
  stop.request_stop();
  t.Join();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(pos, 1);
  // A ready channel still wins over a stop that was already requested.
  Channel<int> ready(1);
  ASSERT_TRUE(ready.Send(1).has_value());
  EXPECT_EQ(Select().Stop(stop.get_token()).Recv(ready, [] {}).Run(), 1);
}

TEST(SelectTest, TimeoutOnTheRealClock) {
  Channel<int> ch;
  const auto start = std::chrono::steady_clock::now();
  bool timedOut = false;
  EXPECT_EQ(Select().Recv(ch, [](int, bool) {}).After(20ms, [&] { timedOut = true; }).Run(), 1);
  EXPECT_TRUE(timedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  // A value sent while the select is parked wins over its time-out.
  int got = 0;
  Task sender = StartTask("send", [&] { (void)ch.Send(7); });
  EXPECT_EQ(Select().Recv(ch, [&](int v, bool) { got = v; }).After(1h).Run(), 0);
  sender.Join();
  EXPECT_EQ(got, 7);
}

TEST(SelectTest, NothingToWaitForReturnsAtOnce) { EXPECT_EQ(Select().Run(), -1); }

TEST(SelectTest, RendezvousWithAParkedSelect) {
  Channel<int> a, b;
  int got = 0;
  int pos = -5;
  Task t = StartTask("select", [&] {
    pos = Select().Recv(a, [&](int v, bool) { got = v; }).Recv(b, [&](int v, bool) { got = 100 + v; }).Run();
  });
  ASSERT_TRUE(b.Send(5).has_value());  // completes only once the select has taken it
  t.Join();
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(got, 105);
  EXPECT_EQ(a.TrySend(1).error().Is(ErrChannelFull), true);  // the select is gone from a's queue
}

TEST(SelectTest, BothCasesStayReachable) {
  // With both channels always ready, each case must get picked sometimes.
  Channel<int> a(100), b(100);
  int fromA = 0, fromB = 0;
  for (int i = 0; i < 100; i++) {
    ASSERT_TRUE(a.Send(i).has_value());
    ASSERT_TRUE(b.Send(i).has_value());
  }
  for (int i = 0; i < 100; i++) Select().Recv(a, [&] { fromA++; }).Recv(b, [&] { fromB++; }).Run();
  EXPECT_GT(fromA, 10);
  EXPECT_GT(fromB, 10);
}

// Every value sent by many senders is received exactly once by many receivers.
struct StressCase {
  size_t capacity;
  bool viaSelect;
};

class ChannelStressTest : public ::testing::TestWithParam<StressCase> {};

TEST_P(ChannelStressTest, ManySendersManyReceivers) {
  constexpr int kSenders = 4, kReceivers = 4, kPerSender = 1000;
  Channel<int64_t> ch(GetParam().capacity);
  Channel<int64_t> other(GetParam().capacity);  // a second channel for the select form
  std::atomic<int64_t> sum{0}, count{0};
  const bool viaSelect = GetParam().viaSelect;
  {
    std::vector<Task> receivers;
    for (int r = 0; r < kReceivers; r++) {
      receivers.push_back(StartTask("recv", [&] {
        bool open = true;
        while (open) {
          if (!viaSelect) {
            std::optional<int64_t> v = ch.Receive();
            if (!v) break;
            sum += *v;
            count++;
            continue;
          }
          // Short real time-outs race against deliveries: a select that timed out must not have
          // swallowed a value.
          auto take = [&](int64_t v, bool ok) {
            if (!ok) {
              open = false;
              return;
            }
            sum += v;
            count++;
          };
          Select().Recv(ch, take).Recv(other, take).After(std::chrono::microseconds(50)).Run();
        }
      }));
    }
    {
      std::vector<Task> senders;
      for (int s = 0; s < kSenders; s++) {
        senders.push_back(StartTask("send", [&, s] {
          for (int i = 1; i <= kPerSender; i++) {
            const int64_t v = int64_t{s} * kPerSender + i;
            if (viaSelect && i % 2 == 0) {
              bool sent = false;
              Select().Send(other, v, [&](bool ok) { sent = ok; }).Run();
              ASSERT_TRUE(sent);
            } else {
              ASSERT_TRUE(ch.Send(v).has_value());
            }
          }
        }));
      }
    }  // senders joined
    if (viaSelect) {
      // Receivers stop on the first closed channel they see; close both once everything is in.
      // A value lost by a receiving select shows up here as a count that never completes.
      const auto giveUp = std::chrono::steady_clock::now() + 20s;
      while (count.load() < int64_t{kSenders} * kPerSender && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::yield();
      }
      ASSERT_TRUE(other.Close().has_value());
    }
    ASSERT_TRUE(ch.Close().has_value());
  }  // receivers joined
  const int64_t n = int64_t{kSenders} * kPerSender;
  EXPECT_EQ(count.load(), n);
  EXPECT_EQ(sum.load(), n * (n + 1) / 2);
}

INSTANTIATE_TEST_SUITE_P(Capacities, ChannelStressTest,
                         ::testing::Values(StressCase{0, false}, StressCase{8, false}, StressCase{0, true},
                                           StressCase{3, true}),
                         [](const auto& info) {
                           return std::string(info.param.viaSelect ? "Select" : "Plain") + "Cap" +
                                  std::to_string(info.param.capacity);
                         });

// Non-blocking sends hand their values to selects parked with short time-outs (a task's queue
// and its waiting loop): the hand-over wakes the receiver after the sender has left the channel,
// and a time-out that fires meanwhile must neither lose the value nor end the wait early.
TEST(SelectTest, TrySendsToParkedSelectsWithTimeOutsDeliverEveryValueOnce) {
  constexpr int kValues = 20000;
  Channel<int64_t> queue(1);
  Channel<bool> quit(1);
  std::atomic<int64_t> sum{0}, count{0};
  Task rx = StartTask("rx", [&] {
    for (bool open = true; open;) {
      Select()
          .Recv(queue,
                [&](int64_t v, bool ok) {
                  if (!ok) return;
                  sum += v;
                  count++;
                })
          .Recv(quit, [&] { open = false; })
          .After(std::chrono::microseconds(20))
          .Run();
    }
  });
  for (int64_t v = 1; v <= kValues;) {
    if (queue.TrySend(v).has_value()) {
      ++v;
    } else {
      std::this_thread::yield();
    }
  }
  const auto giveUp = std::chrono::steady_clock::now() + 20s;
  while (count.load() < kValues && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
  ASSERT_TRUE(quit.TrySend(true).has_value());
  rx.Join();
  EXPECT_EQ(count.load(), kValues);
  EXPECT_EQ(sum.load(), int64_t{kValues} * (kValues + 1) / 2);
}

TEST(SelectTest, SendAndReceiveSelectsMeet) {
  // Two selects, one sending and one receiving on the same pair of rendezvous channels, must meet.
  Channel<int> a, b;
  constexpr int kRounds = 500;
  int64_t received = 0;
  Task rx = StartTask("rx", [&] {
    for (int i = 0; i < kRounds; i++) {
      Select().Recv(a, [&](int v, bool) { received += v; }).Recv(b, [&](int v, bool) { received += v; }).Run();
    }
  });
  for (int i = 1; i <= kRounds; i++) Select().Send(a, i).Send(b, i).Run();
  rx.Join();
  EXPECT_EQ(received, int64_t{kRounds} * (kRounds + 1) / 2);
}

}  // namespace channel_test
}  // namespace base
