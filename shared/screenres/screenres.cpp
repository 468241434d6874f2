// The main display's resolution.
#include "shared/screenres/screenres.h"

namespace screenres {

base::Result<Resolution> getResolution(const ::platform::screen::Display& display) {
  const auto size = ::platform::screen::getPrimaryScreenSize(display);
  // Sizes beyond 32 bits are no display's: they count as none.
  auto whole = [](double v) -> std::uint32_t { return v >= 1 && v < 4294967296.0 ? static_cast<std::uint32_t>(v) : 0; };
  Resolution r{whole(size.width), whole(size.height)};
  if (r.width == 0 || r.height == 0) return base::Fail(base::Error("Error getting screen resolution"));
  return r;
}

}  // namespace screenres
