// Session ids from the system's random source.
#include "tova/analytics/sessionid/sessionid.h"

#include <sys/random.h>

#include <cstdint>
#include <mutex>

#include "lib/base/format.h"

namespace tova::analytics::sessionid {
namespace {
std::mutex randomMu;  // the process-wide lock around the random source
}

std::string NewWithTime(const base::Time& now, std::string_view prefix) {
  uint32_t number = 0;
  {
    std::lock_guard lock(randomMu);
    uint32_t drawn = 0;
    if (::getrandom(&drawn, sizeof drawn, 0) == static_cast<ssize_t>(sizeof drawn)) number = drawn;
  }
  return base::Sprintf("%s_%d.%d", prefix, number, now.Unix());
}

std::string New(std::string_view prefix) { return NewWithTime(base::Time::Now(), prefix); }

}  // namespace tova::analytics::sessionid
