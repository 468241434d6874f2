// Rewriting coreProps.json when the core service registers: the record as stored, with the
// core's HTTPS address filled in.
#pragma once

#include <memory>
#include <string>

#include "lib/base/error.h"
#include "tova/config/config.h"

namespace tova::core_props {

// What the sub-application registry needs of this service.
class corePropsService {
 public:
  virtual ~corePropsService() = default;
  virtual config::CoreProperties BuildUpdatedCoreProps(const std::string& coreAddress) = 0;
};

class Service final : public corePropsService {
 public:
  // Fails with "config cannot be nil: nil argument" without a configuration.
  static base::Result<std::unique_ptr<Service>> New(config::ConfigI* config);
  // The stored record with encryptedAddress replaced; when it cannot be read, the record as far
  // as it was read, without the new address (logged).
  config::CoreProperties BuildUpdatedCoreProps(const std::string& coreAddress) override;

 private:
  explicit Service(config::ConfigI* config) : config_(config) {}
  config::ConfigI* config_;
};

// The "nil argument" error New wraps.
const base::Error& ErrNilArgument();

}  // namespace tova::core_props
