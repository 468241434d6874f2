// The platform information the recorder and the analytics events carry (all texts); the clip
// error reports fill it where the platform tells it (not on this one).
#pragma once

#include <string>

namespace core::models::reelmark::reelmark_sentry {

struct OSInfoStruct {
  std::string OS_ARCH;
  std::string OS_VERSION;
  std::string MOBO_MODEL;
  std::string MOBO_VENDOR;
  std::string BIOS_VERSION;
  std::string TOTAL_RAM;
  std::string CPU_NAME;
  std::string CPU_VENDOR;
  std::string GPU_NAME;
  std::string GPU_VENDOR;
  std::string GPU_DRIVER_VERSION;
  std::string GPU_RAM;
  bool operator==(const OSInfoStruct&) const = default;
};

}  // namespace core::models::reelmark::reelmark_sentry
