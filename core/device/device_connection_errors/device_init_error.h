// The error of a failed device init() code block. The connection path recognises it with
// `base::Is(err, ErrDeviceInit())`; the declaration name, ids and inner error stay readable
// through `As<DeviceInitError>()`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/base/error.h"

namespace core::device::device_connection_errors {

// The sentinel "Error in device init()".
const base::Error& ErrDeviceInit();

struct DeviceInitError {
  std::vector<std::string> deviceDeclarationPIDs;  // each id as "%d/0x%x"
  std::string deviceDeclarationName;
  base::Error innerErr;

  // "Device init error. name: %s, pids: [%s]. error: %s"
  std::string Text() const;
};

// An error with the text above that answers Is true for ErrDeviceInit() and for the inner
// error, and carries the record as its payload.
base::Error NewDeviceInitError(const std::string& name, const std::vector<std::uint32_t>& pids, const base::Error& inner);

}  // namespace core::device::device_connection_errors
