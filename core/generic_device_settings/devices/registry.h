// The model registry: device models by model name, and name redirects.
//
// Model packages register at start-up by an explicit call (the keyboard, mouse and microphone
// models and the headset redirects first, the headset models while the core starts), before the
// first device connects. Headsets register while other tasks already run, so the tables sit
// behind a lock: writes take it exclusively, look-ups shared, and neither calls out while
// holding it. A second entry under one name replaces the first; nothing is ever removed.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/generic_device_settings/devices/device.h"
#include "lib/base/sync.h"

namespace core::generic_device_settings::devices {

class Registry {
 public:
  // Serves `modelName` (the device's Name in its device record) with `model`.
  void RegisterDevice(const std::string& modelName, std::shared_ptr<Device> model);
  // Serves the device `deviceName` with the model registered as `modelName`. A target is always
  // a model name, never itself redirected.
  void RegisterRedirect(const std::string& deviceName, const std::string& modelName);

  // The model registered under exactly this name, or null; no redirect is applied.
  std::shared_ptr<Device> Find(const std::string& modelName) const;
  // The redirect target of `deviceName`, if it has one.
  std::optional<std::string> RedirectOf(const std::string& deviceName) const;

 private:
  mutable base::RWMutex mu_;
  std::map<std::string, std::shared_ptr<Device>> RegisteredDevices;  // guarded by mu_
  std::map<std::string, std::string> DeviceRedirects;                // guarded by mu_
};

// The process-wide registry that start-up fills and the dispatch service reads.
Registry& Registered();

}  // namespace core::generic_device_settings::devices
