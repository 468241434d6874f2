// The system's name and version for analytics, the start-up log line and the web services'
// version information.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace tova::platform {

struct VersionInfo {
  std::string OSName;
  std::string OSVersion;
  bool operator==(const VersionInfo&) const = default;
};

// Lines split at their first ":"; ProductName (or "Mac OS X" when absent) and ProductVersion.
VersionInfo ParseVersion(std::string_view text);

// The platform service. It has no operations of its own on this platform; GetVersion reads the
// system's version text.
class Service {
 public:
  using Runner = std::function<base::Result<std::string>()>;
  explicit Service(Runner run = {});
  // An empty record and the error when the version text cannot be had.
  base::Result<VersionInfo> GetVersion() const;

 private:
  Runner run_;
};

// The second platform service, which the window-tracking and overlay services are handed. It
// has no operations on this platform.
class ExtraService {};

}  // namespace tova::platform
