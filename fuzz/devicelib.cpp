// Fuzz target: the device library's write, read and command exports, with every library type,
// over the simulated back end. The first byte picks the export and the library type, the second
// the device; the rest is the command packet. Pauses that a packet asks for (the sleep command,
// pacing, retries) pass at once on a clock of the target's own.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "driver/devicelib/clock.h"
#include "driver/devicelib/kvedevice.h"

namespace {

class InstantClock final : public devicelib::Clock {
 public:
  std::chrono::nanoseconds Now() override { return now_; }
  void Sleep(std::chrono::nanoseconds d) override { now_ += d; }

 private:
  std::chrono::nanoseconds now_{0};
};

constexpr std::uint32_t kTypes[] = {
    DEVICELIB_TYPE_HID,       DEVICELIB_TYPE_CNXT,          DEVICELIB_TYPE_KVE,
    DEVICELIB_TYPE_READCONST, DEVICELIB_TYPE_CNXT_DTSHPX,   DEVICELIB_TYPE_MMDEVICECMD,
    DEVICELIB_TYPE_PS2ATTACH, DEVICELIB_TYPE_AVNERA,        DEVICELIB_TYPE_DORVIK,
    DEVICELIB_TYPE_KVHZ_DTSHPX, DEVICELIB_TYPE_KVHZ_DTSHPXV2,
    5u,  // not a library type
};
constexpr std::size_t kTypeCount = sizeof kTypes / sizeof kTypes[0];

std::vector<std::uint32_t>& Handles() {
  static std::vector<std::uint32_t> handles;
  return handles;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static InstantClock clock;
  devicelib::SetClockForTesting(&clock);
  setenv("KVE_HID_BACKEND", "sim", 1);
  setenv("KVE_HID_SIM_FILE", KV_FUZZ_SIM_FILE, 1);
  setenv("KVE_HID_SIM_TRACE", "/dev/null", 1);
  DeviceLib_Initialize();
  DeviceInfo* devices = nullptr;
  DeviceLib_GetDevices(&devices);
  for (DeviceInfo* d = devices; d != nullptr; d = d->next) Handles().push_back(d->handle);
  DeviceLib_FreeDevices(devices);
  Handles().push_back(0xDEAD);  // no such device
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint32_t type = kTypes[(data[0] >> 2) % kTypeCount];
  const std::uint32_t handle = Handles()[data[1] % Handles().size()];
  // The packet in a buffer of its own size, so reads past its end are caught.
  std::vector<std::uint8_t> packet(data + 2, data + size);
  std::uint8_t* p = packet.empty() ? nullptr : packet.data();
  const auto length = static_cast<std::uint32_t>(packet.size());
  switch (data[0] & 3) {
    case 0:
      DeviceLib_Write(handle, type, p, length);
      break;
    case 1:
      DeviceLib_Read(handle, type, p, length);
      break;
    default:
      DeviceLib_SendCommand(handle, type, p, length);
      break;
  }
  return 0;
}
