// The token bucket.
#include "lib/base/ratelimit.h"

#include <algorithm>

namespace base {

// Paces events with token buckets that fill lazily: no timer runs, and each query first credits
// the time since the last one. LineLimiter keeps one bucket per kind and counts refusals until a
// line passes. Its lock is taken before a bucket's, never after.
TokenBucket::TokenBucket(double perSecond, double capacity, Clock clock)
    : perSecond_(perSecond),
      capacity_(capacity),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      tokens_(capacity),
      last_(clock_()) {}

void TokenBucket::Refill() {
  auto now = clock_();
  // A clock reading that has not moved forward changes nothing, so tokens are never taken back.
  if (now > last_) {
    double seconds = std::chrono::duration<double>(now - last_).count();
    // With 10 tokens at most and one a minute, 30 seconds add 0.5.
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

LineLimiter::LineLimiter(double burst, std::chrono::seconds period, TokenBucket::Clock clock)
    : burst_(burst), period_(period), clock_(std::move(clock)) {}

bool LineLimiter::Allow(std::string_view kind, uint64_t& held) {
  std::lock_guard lock(mu_);
  auto it = kinds_.find(kind);
  if (it == kinds_.end()) {
    if (kinds_.size() >= kMaxKinds) {
      // Dropping a kind at rest loses nothing, since a new entry also starts with a full bucket
      // and a zero count.
      std::erase_if(kinds_, [&](auto& entry) { return entry.second.held == 0 && entry.second.bucket->Tokens() >= burst_; });
      if (kinds_.size() >= kMaxKinds) kinds_.clear();
    }
    Kind k;
    k.bucket = std::make_unique<TokenBucket>(1.0 / static_cast<double>(period_.count()), burst_, clock_);
    it = kinds_.emplace(std::string(kind), std::move(k)).first;
  }
  // On refusal the caller's `held` is left untouched.
  if (!it->second.bucket->Allow()) {
    ++it->second.held;
    return false;
  }
  held = it->second.held;
  it->second.held = 0;
  return true;
}

size_t LineLimiter::Kinds() {
  std::lock_guard lock(mu_);
  return kinds_.size();
}

std::string LineLimiter::Held(uint64_t held) {
  if (held == 0) return {};
  return " (" + std::to_string(held) + " more like it since the last)";
}

}  // namespace base
