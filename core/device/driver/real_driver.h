// The driver bridge over libKVEdevice: `RealDriver`, the process's one `Driver` and
// `DriverStartI`. It passes command packets to the library (with byte dumps while the
// interpreter's debug-trace flag is on), converts the library's lists, and hands the library's
// callbacks to the `EventListener`:
// - connections: one at a time (a process-wide mutex), each on a new task that the library's
//   thread waits for; connections reported before all devices were listened carry a completion
//   signal, and the all-devices-ready callback runs once every one of them has fired;
// - command bindings: on a new task that the library's thread waits for;
// - firmware progress, command-interface reports and wireless-audio returns: on the library's
//   thread;
// - audio-endpoint refreshes: debounced by 1 s, then run by one worker task, one at a time.
//
// All state is process-wide (the device library is a process singleton); RealDriver itself holds
// nothing, so any number of values of it are the same bridge. Shutdown stops listening and joins
// every task the bridge owns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.h"
#include "core/device/driver/bridge.h"
#include "core/device/driver/driver.h"
#include "lib/base/format.h"
#include "lib/base/timer.h"

struct DeviceInfo;
struct MMDeviceInfo;

namespace core::device::driver {

// Where the wireless-audio returns go to the client (the push event "deviceLibRet").
class DeviceLibRetPusherI {
 public:
  virtual ~DeviceLibRetPusherI() = default;
  virtual void PushDeviceLibRet(std::string_view command, std::uint32_t value, std::string_view action) = 0;
};

// Neighbours, set at start-up; each is absent (nothing pushed; debug logging off) until set.
void SetDeviceLibRetPusher(std::shared_ptr<DeviceLibRetPusherI> pusher);
void SetDriverConfig(std::shared_ptr<const core::config::ConfigI> config);
// The clock of the refresh debouncer; set before InitializeDeviceDriver (tests).
void SetRefreshClockForTesting(base::Clock* clock);

class RealDriver final : public Driver, public DriverStartI {
 public:
  std::uint32_t ActivateCommandInterfaceListener() override;
  void FetchMultimediaDevicesFromDeviceLib() override;
  CachedMultimediaDevices GetCachedMultimediaDevices() override;
  DeviceList GetDevices() override;
  std::uint32_t Initialize() override;
  // An empty packet gets DLEC_INVALIDARG without a library call.
  PacketResult Read(std::uint32_t handle, std::uint32_t libraryType, const std::vector<std::uint8_t>& packet) override;
  void RegisterMultimediaDeviceRefreshCallback(std::function<void()> callback) override;
  std::uint32_t RestoreDriverDefaults() override;
  PacketResult SendCommand(std::uint32_t handle, std::uint32_t libraryType, const std::vector<std::uint8_t>& packet) override;
  std::uint32_t SetCommandInterfaceListener() override;
  void SetEventListener(std::shared_ptr<EventListener> listener) override;
  std::uint32_t Write(std::uint32_t handle, std::uint32_t libraryType, const std::vector<std::uint8_t>& packet) override;

  // Once per process: keeps `allDevicesReady`, starts the refresh worker, initialises the
  // library, installs `listener` (the connected devices arrive during this call), runs one
  // refresh and marks the driver initialised.
  void InitializeDeviceDriver(std::shared_ptr<EventListener> listener, std::function<void()> allDevicesReady) override;

  // The audio-endpoint refresh entry: debounced, then run by the worker.
  static void MultimediaDeviceRefresh();
  // Clears the listener (stopping connection listening) and ends and joins the bridge's tasks.
  static void Shutdown();
};

// The process-wide driver value.
std::shared_ptr<RealDriver> TheRealDriver();

// Conversions from the library's records.
DeviceInfo ConvertDeviceInfo(const ::DeviceInfo& info);
MultimediaDeviceInfo ConvertMMDeviceInfo(const ::MMDeviceInfo& info);
// Up to `limit` UTF-16 units, ending at the first zero unit; unpaired surrogates become U+FFFD.
std::string DecodeUtf16(const std::uint16_t* units, std::size_t limit);

// "%+v" of an endpoint, as the refresh's debug lines print it.
void FormatValue(base::FormatState& st, const MultimediaDeviceInfo& info);

}  // namespace core::device::driver
