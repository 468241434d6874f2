#include "core/utils/commandbindings/binding_execution/device_writes.h"

#include "core/utils/commandbindings/binding_execution/services.h"
#include "lib/base/format.h"
#include "lib/base/log.h"

namespace core::utils::commandbindings::binding_execution {

std::string WritePayload(const std::string& name, const std::string& body) {
  return base::Sprintf("{\"%s\": %s}", name, body);
}

base::Status DeviceWriter::directWriteColorToDevice(std::int64_t deviceId, const std::vector<std::uint8_t>& codes,
                                                    std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  auto device = devices.Find(deviceId);
  if (!device) return base::Fail(device.error());
  const auto pid = static_cast<std::uint32_t>(device->ProductId);
  const bool single = support.DeviceSupportsSingleKeyDirectWrite(pid);
  const bool keySet = support.DeviceSupportsDirectWrite(pid);
  if (!single && keySet) {
    // The body's members in the record's order: red, green, blue, codes.
    std::string body = base::Sprintf(R"({"red":%d,"green":%d,"blue":%d,"codes":[)", red, green, blue);
    for (std::size_t i = 0; i < kKeySetCodes; ++i) {
      if (i > 0) body += ',';
      body += std::to_string(i < codes.size() ? codes[i] : 0);
    }
    body += "]}";
    const std::string json = WritePayload("keys_direct_write", body);
    base::LogDebug("Final JSON string to send to directwrite api for device %d: %s", pid, json);
    return support.WriteToDevice(pid, json, true);
  }
  if (!single) {
    base::LogInfo("Device with ID %d does not yet support direct write integration through command bindings", deviceId);
    return base::Fail(base::Sprintf("No command binding direct write integration for device with ID %d", deviceId));
  }
  // A key the device refuses does not keep the others dark; the first failure is returned.
  base::Status result;
  for (std::uint8_t code : codes) {
    if (code == kCodesEnd) break;
    const std::string json =
        WritePayload("key_direct_write", base::Sprintf(R"({"red":%d,"green":%d,"blue":%d,"key":%d})", red, green, blue, code));
    base::LogDebug("Final JSON string to send to single directwrite api for device %d: %s", pid, json);
    if (auto st = support.WriteToDevice(pid, json, true); !st && result) result = st;
  }
  return result;
}

base::Status DeviceWriter::setKeyToBlink(std::int64_t deviceId, std::uint8_t code, bool enable) {
  auto device = devices.Find(deviceId);
  if (!device) return base::Fail(device.error());
  const auto pid = static_cast<std::uint32_t>(device->ProductId);
  if (support.DeviceSupportsKeyBlink(pid)) {
    return support.WriteToDevice(
        pid, WritePayload("set_key_blink", base::Sprintf(R"({"code":%d,"blinkEnable":%d})", code, enable ? 1 : 0)), true);
  }
  base::LogInfo("Device with ID %d does not yet support key blinkink", deviceId);
  return base::Fail(base::Sprintf("No command binding key blink for device with ID %d", deviceId));
}

bool DeviceWriter::deviceSupportsSetKeyToBlink(std::int64_t deviceId) {
  auto device = devices.Find(deviceId);
  return device && support.DeviceSupportsKeyBlink(static_cast<std::uint32_t>(device->ProductId));
}

base::Status DeviceWriter::playSingleVibrationOnDevice(std::int64_t deviceId, std::uint8_t predefinedId) {
  auto device = devices.Find(deviceId);
  if (!device) return base::Fail(device.error());
  const auto pid = static_cast<std::uint32_t>(device->ProductId);
  if (support.DeviceSupportsPlayVibration(pid)) {
    return support.WriteToDevice(
        pid, WritePayload("play_vibration", base::Sprintf(R"({"length":1,"events":[{"action":0,"function":%d}]})", predefinedId)),
        true);
  }
  base::LogInfo("Device with ID %d does not yet support play vibration integration through command bindings", deviceId);
  return base::Fail(base::Sprintf("No command binding play vibration integration for device with ID %d", deviceId));
}

}  // namespace core::utils::commandbindings::binding_execution
