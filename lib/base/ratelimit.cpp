// The token bucket.
#include "lib/base/ratelimit.h"

#include <algorithm>

namespace base {

TokenBucket::TokenBucket(double perSecond, double capacity, Clock clock)
    : perSecond_(perSecond),
      capacity_(capacity),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      tokens_(capacity),
      last_(clock_()) {}

void TokenBucket::Refill() {
  auto now = clock_();
  if (now > last_) {
    double seconds = std::chrono::duration<double>(now - last_).count();
    tokens_ = std::min(capacity_, tokens_ + seconds * perSecond_);
    last_ = now;
  }
}

bool TokenBucket::AllowN(double n) {
  std::lock_guard lock(mu_);
  Refill();
  if (tokens_ < n) return false;
  tokens_ -= n;
  return true;
}

double TokenBucket::Tokens() {
  std::lock_guard lock(mu_);
  Refill();
  return tokens_;
}

}  // namespace base
