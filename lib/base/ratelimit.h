// A token-bucket rate limiter: tokens accrue at a steady rate up to a capacity; each allowed
// event takes tokens. The bucket starts full. Safe from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>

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

}  // namespace base
