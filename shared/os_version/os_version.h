// "<ProductName> <ProductVersion>" of the system, as the self-update's release check wants it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace os_version {

class IVersionModel {
 public:
  virtual ~IVersionModel() = default;
  virtual base::Result<std::string> GetOSVersion() = 0;
};

// Every "key : value" match in the version tool's text, a later key replacing an earlier one;
// the name and version joined by a blank (a missing key counts as empty).
std::string ParseOSVersion(std::string_view text);

class VersionModel final : public IVersionModel {
 public:
  using Runner = std::function<base::Result<std::string>()>;
  // The system's version text (platform/sw_vers) by default.
  explicit VersionModel(Runner run = {});
  base::Result<std::string> GetOSVersion() override;

 private:
  Runner run_;
};

}  // namespace os_version
