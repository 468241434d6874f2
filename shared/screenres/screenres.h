// The main display's resolution in whole points, as analytics reports it.
#pragma once

#include <cstdint>

#include "lib/base/error.h"
#include "platform/screen/screen.h"

namespace screenres {

struct Resolution {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The size with its fractions dropped; either side 0 fails with "Error getting screen resolution".
base::Result<Resolution> getResolution(const ::platform::screen::Display& display);

}  // namespace screenres
