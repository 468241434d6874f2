// The core configuration as the device-support runtime reads it. The configuration service
// implements `ConfigI`; every getter is safe from any task and reflects the current typed
// settings.
#pragma once

#include <string>

namespace core::config {

class ConfigI {
 public:
  virtual ~ConfigI() = default;

  virtual std::string InstallDirPath() const = 0;
  // InstallDirPath joined with "deviceSpecifications" and with "lisp".
  virtual std::string DeviceSpecificationsPath() const = 0;
  virtual std::string SupportLispPath() const = 0;
  // The setting behind the command-line flag enableDebugLog.
  virtual bool DebugLoggingEnabled() const = 0;
  virtual bool AdminApisEnabled() const = 0;
  // The external program that writes library types 10 and 11; empty on this platform.
  virtual std::string DTSExecutorPath() const = 0;
  // The pass phrase of the enciphered device files (a setting; never log it).
  virtual std::string DeviceFilePassphrase() const = 0;
  // The user's choice of beta firmware.
  virtual bool IsOptedIntoBetaFirmware() const = 0;
  // The machine's hardware identifier.
  virtual std::string GetMyCHID() const = 0;
};

}  // namespace core::config
