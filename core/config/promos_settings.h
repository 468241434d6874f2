// The two base addresses of the clip service's promotional content, settings of the core
// configuration given by the installation ("reelmarkPromosTestBaseUrl", ending in
// /staging/v1/, and "reelmarkPromosBaseUrl", ending in /production/v1/); both empty by default.
#pragma once

#include <string>

#include "core/config/config.h"

namespace core::config {

struct PromosBaseUrls {
  std::string test;
  std::string normal;
};

// The settings of a configuration built by Init or Build; empty for any other ConfigI.
PromosBaseUrls ReelmarkPromosBaseUrls(const ConfigI& config);

}  // namespace core::config
