// A token-bucket rate limiter: tokens accrue at a steady rate up to a capacity; each allowed
// event takes tokens. The bucket starts full. Safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace base {

class TokenBucket {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // `perSecond` tokens a second (1.0 / 900 for one every 15 minutes), at most `capacity`.
  TokenBucket(double perSecond, double capacity, Clock clock = {});

  // Takes `n` tokens when that many are there; otherwise takes none and answers false.
  bool AllowN(double n);
  bool Allow() { return AllowN(1); }
  // The tokens there now.
  double Tokens();

 private:
  void Refill();  // with mu_ held

  double perSecond_;
  double capacity_;
  Clock clock_;
  std::mutex mu_;  // guards tokens_ and last_
  double tokens_;
  std::chrono::steady_clock::time_point last_;
};

// Log lines that any local program or web page can cause at will (refused requests): per kind,
// the first `burst` lines are written, then one a period, which says how many were held back
// since the last one written. A token bucket per kind keeps the pace. At most kMaxKinds kinds are
// kept: a new one beyond them first drops the kinds at rest (nothing held back, their burst
// whole again), else all of them, so that kinds made of outside text cannot grow it for ever.
// Safe from any thread.
class LineLimiter {
 public:
  static constexpr size_t kMaxKinds = 4096;
  explicit LineLimiter(double burst = 10, std::chrono::seconds period = std::chrono::minutes(1),
                       TokenBucket::Clock clock = {});
  // Whether a line of `kind` is written now; then `held` is how many of the kind were held back
  // since the last one written (and the count starts again).
  bool Allow(std::string_view kind, uint64_t& held);
  // What a written line ends with: "" or " (N more like it since the last)".
  static std::string Held(uint64_t held);
  // The kinds kept now.
  size_t Kinds();

 private:
  struct Kind {
    std::unique_ptr<TokenBucket> bucket;
    uint64_t held = 0;
  };
  double burst_;
  std::chrono::seconds period_;
  TokenBucket::Clock clock_;
  std::mutex mu_;  // guards kinds_ (each bucket has its own lock, taken inside this one)
  std::map<std::string, Kind, std::less<>> kinds_;
};

}  // namespace base
