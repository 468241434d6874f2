// The core-properties service.
#include "tova/core_props/core_props.h"

#include "lib/base/format.h"
#include "lib/base/log.h"

namespace tova::core_props {

const base::Error& ErrNilArgument() {
  static const base::Error err("nil argument");
  return err;
}

base::Result<std::unique_ptr<Service>> Service::New(config::ConfigI* config) {
  if (!config) return base::Fail(base::Errorf("config cannot be nil: %w", ErrNilArgument()));
  return std::unique_ptr<Service>(new Service(config));
}

config::CoreProperties Service::BuildUpdatedCoreProps(const std::string& coreAddress) {
  config::CoreProperties props;
  if (auto st = config_->GetCoreProps(props); !st) {
    base::LogError("Error while building the core props file: %s", st.error().Text());
    return props;
  }
  props.EncryptedAddress = coreAddress;
  return props;
}

}  // namespace tova::core_props
