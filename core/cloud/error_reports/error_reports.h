// Error reports as the rest of the core reaches them. The reporter itself (the before-send
// filter, the report service) is its own package; callers hold this interface and skip their
// report when none is given.
#pragma once

#include <map>
#include <string>

#include "lib/base/error.h"

namespace core::cloud::error_reports {

class IErrorReports {
 public:
  virtual ~IErrorReports() = default;
  // The captured event's id; empty when nothing was captured.
  virtual std::string CaptureError(const base::Error& err, const std::map<std::string, std::string>& tags) = 0;
  // CaptureError with the single tag "device" = `device`.
  virtual std::string CaptureErrorForDevice(const base::Error& err, const std::string& device) = 0;
};

}  // namespace core::cloud::error_reports
