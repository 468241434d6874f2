// The clip service's web addresses, settings of the core configuration given by the
// installation: the two base addresses of its promotional content ("reelmarkPromosTestBaseUrl",
// ending in /staging/v1/, and "reelmarkPromosBaseUrl", ending in /production/v1/; both empty by
// default) and the video service's web host asked whether an uploaded clip still exists
// ("reelmarkVideoOEmbedHost").
#pragma once

#include <string>
#include <string_view>

#include "core/config/config.h"

namespace core::config {

struct PromosBaseUrls {
  std::string test;
  std::string normal;
};

// The settings of a configuration built by Init or Build; empty for any other ConfigI.
PromosBaseUrls ReelmarkPromosBaseUrls(const ConfigI& config);

inline constexpr std::string_view kDefaultVideoOEmbedHost = "https://www.youtube.com";
// The setting of a configuration built by Init or Build; the default for any other ConfigI.
std::string ReelmarkVideoOEmbedHost(const ConfigI& config);

}  // namespace core::config
