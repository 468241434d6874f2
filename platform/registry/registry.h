// The Windows registry as the suite's services reach it: checks, reads and writes of keys and
// values in the machine hive (the operations ending in HKLM) and the current user's hive (HKCU).
// This platform has none: darwinRegistryModel answers every check with false and every read or
// write with kRegistryUnsupported, writing nothing anywhere. It is the default accessor of every
// service that is given none; it is stateless and may be called from any thread. Test fakes
// derive from it and answer the few operations they hold.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace platform::registry {

inline constexpr std::string_view kRegistryUnsupported = "Windows Registry functions not supported on Darwin";

class IRegistry {
 public:
  virtual ~IRegistry() = default;
  virtual bool CheckRegistryHKCU(std::string_view path) const = 0;
  virtual bool CheckRegistryHKLM(std::string_view path) const = 0;
  virtual bool CheckStringValueHKCU(std::string_view path, std::string_view name, std::string_view value) const = 0;
  virtual bool CheckStringValueHKLM(std::string_view path, std::string_view name, std::string_view value) const = 0;
  virtual bool CheckValueExistsHKLM(std::string_view path, std::string_view name) const = 0;
  virtual base::Result<std::string> GetStringValueHKCU(std::string_view path, std::string_view name) const = 0;
  virtual base::Result<std::string> GetStringValueHKLM(std::string_view path, std::string_view name) const = 0;
  virtual base::Result<std::vector<std::string>> GetSubKeysHKCU(std::string_view path) const = 0;
  virtual base::Result<std::vector<std::string>> GetSubKeysHKLM(std::string_view path) const = 0;
  virtual base::Result<uint32_t> GetUint32ValueHKLM(std::string_view path, std::string_view name) const = 0;
  virtual base::Result<uint64_t> GetUint64ValueHKLM(std::string_view path, std::string_view name) const = 0;
  virtual base::Status RemoveKeyHKLM(std::string_view path) const = 0;
  virtual base::Status SetStringValueHKLM(std::string_view path, std::string_view name, std::string_view value) const = 0;
  virtual base::Status SetStringValuesHKLM(std::string_view path,
                                           const std::map<std::string, std::string>& values) const = 0;
  virtual base::Status SetUint32ValueHKLM(std::string_view path, std::string_view name, uint32_t value) const = 0;
  virtual base::Status SetUint32ValuesHKLM(std::string_view path, const std::map<std::string, uint32_t>& values) const = 0;
};

class darwinRegistryModel : public IRegistry {
 public:
  bool CheckRegistryHKCU(std::string_view) const override { return false; }
  bool CheckRegistryHKLM(std::string_view) const override { return false; }
  bool CheckStringValueHKCU(std::string_view, std::string_view, std::string_view) const override { return false; }
  bool CheckStringValueHKLM(std::string_view, std::string_view, std::string_view) const override { return false; }
  bool CheckValueExistsHKLM(std::string_view, std::string_view) const override { return false; }
  base::Result<std::string> GetStringValueHKCU(std::string_view, std::string_view) const override { return Unsupported(); }
  base::Result<std::string> GetStringValueHKLM(std::string_view, std::string_view) const override { return Unsupported(); }
  base::Result<std::vector<std::string>> GetSubKeysHKCU(std::string_view) const override { return Unsupported(); }
  base::Result<std::vector<std::string>> GetSubKeysHKLM(std::string_view) const override { return Unsupported(); }
  base::Result<uint32_t> GetUint32ValueHKLM(std::string_view, std::string_view) const override { return Unsupported(); }
  base::Result<uint64_t> GetUint64ValueHKLM(std::string_view, std::string_view) const override { return Unsupported(); }
  base::Status RemoveKeyHKLM(std::string_view) const override { return Unsupported(); }
  base::Status SetStringValueHKLM(std::string_view, std::string_view, std::string_view) const override {
    return Unsupported();
  }
  base::Status SetStringValuesHKLM(std::string_view, const std::map<std::string, std::string>&) const override {
    return Unsupported();
  }
  base::Status SetUint32ValueHKLM(std::string_view, std::string_view, uint32_t) const override { return Unsupported(); }
  base::Status SetUint32ValuesHKLM(std::string_view, const std::map<std::string, uint32_t>&) const override {
    return Unsupported();
  }

 private:
  static std::unexpected<base::Error> Unsupported() { return base::Fail(std::string(kRegistryUnsupported)); }
};

}  // namespace platform::registry
