// The device-init error value.
#include "core/device/device_connection_errors/device_init_error.h"

#include "lib/base/format.h"

namespace core::device::device_connection_errors {

const base::Error& ErrDeviceInit() {
  static const base::Error sentinel = base::Error::New("Error in device init()");
  return sentinel;
}

std::string DeviceInitError::Text() const {
  std::string ids;
  for (std::size_t i = 0; i < deviceDeclarationPIDs.size(); ++i) {
    if (i > 0) ids += ", ";
    ids += deviceDeclarationPIDs[i];
  }
  return base::Sprintf("Device init error. name: %s, pids: [%s]. error: %s", deviceDeclarationName, ids, innerErr.Text());
}

base::Error NewDeviceInitError(const std::string& name, const std::vector<std::uint32_t>& pids, const base::Error& inner) {
  DeviceInitError rec{{}, name, inner};
  for (std::uint32_t id : pids) rec.deviceDeclarationPIDs.push_back(base::Sprintf("%d/0x%x", id, id));
  std::string text = rec.Text();
  // The payload rides on a cause of its own so that the record, the sentinel and the inner
  // error are all found through the one returned error.
  base::Error payload = base::Error::WithPayload(text, std::move(rec));
  return base::Error::WithCauses(std::move(text), {inner, ErrDeviceInit(), payload});
}

}  // namespace core::device::device_connection_errors
