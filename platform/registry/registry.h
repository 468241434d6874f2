// The platform's machine-wide settings store. This platform has none: NullRegistry holds
// nothing, so every check says no and every read fails.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace platform::registry {

class IRegistry {
 public:
  virtual ~IRegistry() = default;
  // Whether the key exists under the machine-wide root.
  virtual bool CheckRegistryHKLM(std::string_view path) const = 0;
  virtual base::Result<std::string> GetStringValueHKLM(std::string_view path, std::string_view name) const = 0;
};

class NullRegistry final : public IRegistry {
 public:
  bool CheckRegistryHKLM(std::string_view) const override { return false; }
  base::Result<std::string> GetStringValueHKLM(std::string_view, std::string_view) const override {
    return base::Fail("registry: not available on this platform");
  }
};

}  // namespace platform::registry
