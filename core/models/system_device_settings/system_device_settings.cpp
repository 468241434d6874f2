// The pointer settings' command chunks through the driver bridge.
#include "core/models/system_device_settings/system_device_settings.h"

#include "core/device/driver/real_driver.h"

namespace core::models::system_device_settings {

base::JsonFields SystemMouseSettings::JsonDecl() {
  using T = SystemMouseSettings;
  return {"SystemMouseSettings", {base::JsonField<&T::CPIvalue>("cpi"), base::JsonField<&T::Acceleration>("accel")}};
}

namespace {

constexpr std::size_t kChunkSize = 16;
constexpr std::uint32_t kPayloadLength = 8;
constexpr std::size_t kCPIAt = 8;     // payload byte 0
constexpr std::size_t kAccelAt = 12;  // payload byte 4

void PutUint32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A byte of the answer; an answer shorter than the chunk reads as zeros there.
std::int64_t AnswerByte(const std::vector<std::uint8_t>& answer, std::size_t at) {
  return at < answer.size() ? answer[at] : 0;
}

}  // namespace

std::vector<std::uint8_t> MouseSettingsPacket(std::uint32_t command, const SystemMouseSettings& values) {
  std::vector<std::uint8_t> packet(kChunkSize, 0);
  PutUint32(packet, 0, command);
  PutUint32(packet, 4, kPayloadLength);
  // The low 8 bits only: larger values are sent modulo 256.
  packet[kCPIAt] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(values.CPIvalue) & 0xFF);
  packet[kAccelAt] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(values.Acceleration) & 0xFF);
  return packet;
}

MouseSettingsReading GetMouseSettings(::core::device::driver::Driver& driver) {
  const ::core::device::driver::PacketResult answer =
      driver.SendCommand(0, kCommandLibraryType, MouseSettingsPacket(kGetMouseCommand, {}));
  MouseSettingsReading reading;
  reading.CPIvalue = AnswerByte(answer.Data, kCPIAt);
  reading.Acceleration = AnswerByte(answer.Data, kAccelAt);
  if (answer.Code != 0) reading.Err = base::Fail("Error getting mouse data");
  return reading;
}

MouseSettingsReading GetMouseSettings() { return GetMouseSettings(*::core::device::driver::TheRealDriver()); }

base::Status SetMousSettings(::core::device::driver::Driver& driver, const SystemMouseSettings& values) {
  const ::core::device::driver::PacketResult answer =
      driver.SendCommand(0, kCommandLibraryType, MouseSettingsPacket(kSetMouseCommand, values));
  if (answer.Code != 0) return base::Fail("Error setting mouse data");
  return {};
}

base::Status SetMousSettings(const SystemMouseSettings& values) {
  return SetMousSettings(*::core::device::driver::TheRealDriver(), values);
}

}  // namespace core::models::system_device_settings
