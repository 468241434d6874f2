// The wall-clock ticker's tick loop.
#include "shared/clock_ticker/clock_ticker.h"

#include <shared_mutex>

namespace clock_ticker {

WallClock FakeWallClock(base::FakeClock& fake, WallTime start) {
  const base::Clock::TimePoint origin = fake.Now();
  return WallClock{&fake, [&fake, origin, start] {
                     return start + std::chrono::duration_cast<WallTime::duration>(fake.Now() - origin);
                   }};
}

WallTime Truncate(WallTime t, Duration d) {
  if (d <= Duration::zero()) return t;
  // Seconds from year 1 to the Unix epoch; 128-bit, since that many nanoseconds overflow 64 bits.
  constexpr __int128 kYearOneToUnixNs = static_cast<__int128>(62135596800LL) * 1'000'000'000;
  const __int128 ns = static_cast<__int128>(std::chrono::duration_cast<Duration>(t.time_since_epoch()).count());
  const __int128 sinceYearOne = ns + kYearOneToUnixNs;
  __int128 rem = sinceYearOne % d.count();
  if (rem < 0) rem += d.count();
  return WallTime(std::chrono::duration_cast<WallTime::duration>(Duration(static_cast<int64_t>(ns - rem))));
}

base::Result<std::unique_ptr<ClockTicker>> ClockTicker::NewClockTicker(Duration tick, Duration accuracy,
                                                                      WallClock clock) {
  if (accuracy >= tick) return base::Fail("accuracy must be less than duration");
  if (accuracy < std::chrono::milliseconds(1)) return base::Fail("accuracy cannot be less than a millisecond");
  return std::unique_ptr<ClockTicker>(new ClockTicker(tick, accuracy, std::move(clock)));
}

ClockTicker::ClockTicker(Duration tick, Duration accuracy, WallClock clock)
    : tick_(tick), accuracy_(accuracy), clock_(std::move(clock)) {
  std::unique_lock lock(mu_);
  // The first target is taken now rather than when the loop's task gets going, so that it does
  // not depend on how soon that task runs.
  firstTarget_ = Truncate(clock_.Now() + tick_, accuracy_);
  accuracyTimer_ = std::make_unique<base::Ticker>(accuracy_, clock_.Waits());
  loop_ = base::StartTask("clock ticker", [this](std::stop_token stop) { Loop(std::move(stop)); });
}

ClockTicker::~ClockTicker() {
  Stop();
  loop_.Join();
}

base::Channel<WallTime>& ClockTicker::Ch() {
  std::shared_lock lock(mu_);
  return out_;
}

void ClockTicker::Stop() {
  std::unique_lock lock(mu_);
  stopOnce_.Do([this] {
    (void)done_.Close();
    accuracyTimer_->Stop();
  });
}

bool ClockTicker::Idle() {
  std::shared_lock lock(mu_);
  auto& looks = accuracyTimer_->C();
  return looks.Len() == 0 && looks.ParkedReceivers() == 1;
}

void ClockTicker::Loop(std::stop_token stop) {
  base::Channel<base::Clock::TimePoint>* timer;
  WallTime target;
  {
    std::shared_lock lock(mu_);
    timer = &accuracyTimer_->C();
    target = firstTarget_;
  }
  for (;;) {
    bool ticked = false;
    base::Select()
        .Recv(done_, [](std::optional<bool>) {})
        .Recv(*timer, [&](std::optional<base::Clock::TimePoint> v) { ticked = v.has_value(); })
        .Stop(stop)
        .Run();
    if (!ticked) return;
    const WallTime t = clock_.Now();
    if (t < target) continue;
    WallTime next;
    {
      std::shared_lock lock(mu_);
      next = Truncate(target + tick_, accuracy_);
    }
    (void)out_.TrySend(t);  // a full slot: the consumer has not taken the last tick; drop this one
    target = next;
  }
}

}  // namespace clock_ticker
