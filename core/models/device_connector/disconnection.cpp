// The connector's disconnection, device stop, firmware progress and audio-endpoint refresh.
#include <mutex>
#include <shared_mutex>

#include "core/cloud/error_reports/error_reports.h"
#include "core/db/devices.h"
#include "core/device/driver/multimedia_json.h"
#include "core/device/support/service.h"
#include "core/frontend/outgoing/outgoing_model.h"
#include "core/models/device/device.h"
#include "core/models/device_connector/device_connector.h"
#include "core/utils/core_module_ipc/device_connection_handler.h"
#include "lib/base/format.h"
#include "lib/base/log.h"

namespace core::models::device_connector {

// Takes one interface, `connectedProductId`, off the device known by `mainProductId`, tells the
// other services, then tries to bring the device back through another interface. Errors from the
// model, an application-device lookup or the physical-device query end the call early; failed
// notifications do not. The log line splits the id into its 16-bit halves, so 0x12345678 prints as
// 1234:5678.
base::Status deviceConnectorService::Disconnect(std::uint32_t mainProductId, std::uint32_t connectedProductId) {
  // 1.
  base::LogInfo("Disconnecting device %x:%x", std::uint16_t(connectedProductId >> 16), std::uint16_t(connectedProductId & 0xFFFF));
  // 2. Under the model lock of the main product id (see Connect).
  models::device::Partial<Device> gone;
  {
    // The lock covers only the model change. The steps below work on the returned copy, so
    // notifications and the later Connect run after this scope has released it.
    auto g = modelLocks_.Lock(mainProductId);
    gone = services_.deviceModel->Disconnect(connectedProductId);
  }
  // On failure nothing has been announced yet, so the caller gets the error with no service told
  // of a disconnection.
  if (!gone.ok()) return base::Fail(*gone.err);
  const Device device = gone.value;
  // 3.
  if (collaborators_.batteryTracking) collaborators_.batteryTracking->ClearBatteryPercentage(device.Id, mainProductId);
  // 4.
  if (services_.gameEvents) services_.gameEvents->DisconnectDevice(connectedProductId);
  // 5.
  const DeviceDisconnectionData data = DisconnectionDataFor(device, connectedProductId, device.ConnectedProductId == 0);
  // The flag in `data` is true only if the record has no connected interface left
  // (ConnectedProductId 0). A delivery error is just logged, so the remaining steps still run.
  if (collaborators_.deviceConnectionHandler) {
    if (auto st = collaborators_.deviceConnectionHandler->DeviceDisconnected(data); !st) {
      base::LogWarn("Event distribution error (device disconnection): %s", st.error().Text());
    }
  }
  // 6.
  if (device.Id != 0) TrackDevice("Device Disconnected", device);
  // 7.
  if (services_.jobs) services_.jobs->DeviceDisconnected(connectedProductId);
  // 8. Application devices left without any device they require.
  {
    for (std::uint32_t appId : Support().GetAppsWithDevicePID(connectedProductId)) {
      // An application device that is still available without this interface stays connected.
      if (Support().AppAvailable(appId)) continue;
      auto app = services_.deviceModel->FindByProductId(appId);
      // Returning here also skips the callbacks, the status update and the reconnection below.
      if (!app) return base::Fail(app.error());
      base::LogInfo("Disconnecting app %d", appId);
      if (collaborators_.deviceConnectionHandler) {
        (void)collaborators_.deviceConnectionHandler->DeviceDisconnected(DisconnectionDataFor(*app, connectedProductId, true));
      }
      TrackDevice("Device Disconnected", *app);
    }
  }
  // 9.
  {
    // The callbacks run with this lock held shared, so none of them may lock `callbacksMutex_`
    // itself.
    std::shared_lock g(callbacksMutex_);
    for (const auto& cb : onDisconnectCbs_) {
      if (cb) cb(device);
    }
  }
  // 10.
  if (collaborators_.loadoutGenericDeviceSettings) {
    collaborators_.loadoutGenericDeviceSettings->HandleDeviceDisconnectionStatusUpdate(data);
  }
  // 11-12. Reconnect through the first other interface of the device that is still there.
  auto physical = db::PhysicalDevicesOfADevice(mainProductId);
  if (!physical) return base::Fail(physical.error());
  {
    for (const auto& p : *physical) {
      const auto pid = static_cast<std::uint32_t>(p.ProductId);
      // With interfaces A (just removed), B (not connected) and C (connected), A and B are passed
      // over and C is used.
      if (pid == connectedProductId || !Support().DeviceIsConnected(pid)) continue;
      (void)Connect(mainProductId, pid);
      // One attempt only: the result of Connect is discarded, and no further interface is tried if
      // it fails.
      break;
    }
  }
  // 13.
  return {};
}

// Ends game events and jobs for the interface, as Disconnect does, but leaves the device record
// alone and notifies no client or callback.
base::Status deviceConnectorService::StopDevice(std::uint32_t productId) {
  if (services_.gameEvents) services_.gameEvents->DisconnectDevice(productId);
  if (services_.jobs) services_.jobs->DeviceDisconnected(productId);
  return {};
}

// Turns a numeric status into a stored firmware state and a word for the client. Failures to store
// or send are logged, and the result is always success.
base::Status deviceConnectorService::FirmwareUpdateProgress(std::uint32_t connectedProductId, std::uint32_t status,
                                                            std::uint32_t value) {
  // `failure` must hold exactly one integer conversion, filled with the product id. Without a
  // firmware service this does nothing.
  auto mark = [&](base::Status (FirmwareStateI::*op)(std::uint32_t), const char* failure) {
    if (!services_.firmware) return;
    if (auto st = (services_.firmware.get()->*op)(connectedProductId); !st) base::LogError("%s: %v", base::Sprintf(failure, connectedProductId), st.error());
  };
  std::string text;
  switch (status) {
    case 0:
      mark(&FirmwareStateI::FirmwareUpgradeStarting, "Could not mark firmware upgrade starting for connectedProductId: %d");
      text = "started";
      break;
    // Progress leaves the stored state as it is; only the client hears of it.
    case 1:
      text = "progress";
      break;
    case 2:
      mark(&FirmwareStateI::FirmwareUpgradeFinished, "Could not mark firmware upgrade finished for connectedProductId: %d");
      text = "finished";
      break;
    // Here `value` is logged as an error code, so 31 appears as 0x1f, and the client receives the
    // same number.
    case 3: {
      mark(&FirmwareStateI::FirmwareUpgradeFailed, "Could not mark firmware upgrade as failed for connectedProductId: %d");
      const std::string line = base::Sprintf("|ERROR| Firmware update: FAILED (0x%x)\r\n", value);
      base::LogError("%s", line);
      if (services_.errorReports) (void)services_.errorReports->CaptureError(base::Error(line), {});
      text = "error";
      break;
    }
    // Any other status counts as a failed upgrade, but the log shows `status` instead of `value`
    // and no error report is captured.
    default:
      mark(&FirmwareStateI::FirmwareUpgradeFailed, "Could not mark firmware upgrade as failed for connectedProductId: %d");
      base::LogError("%s", base::Sprintf("|ERROR| Firmware update: UNKNOWN EVENT (0x%x)\r\n", status));
      break;
  }
  if (services_.outgoing) {
    if (auto st = services_.outgoing->FirmwareUpdateProgress(text, value); !st) {
      base::LogWarn("Client communications error (firmwareUpdateProgress): %v", st.error());
    }
  }
  return {};
}

void deviceConnectorService::MultimediaDeviceRefresh() {
  if (!services_.driver) return;
  const auto cached = services_.driver->GetCachedMultimediaDevices();
  // A nonzero code ends the refresh, so the client is sent nothing.
  if (cached.Code != 0) {
    base::LogError("Error in GetCachedMultimediaDevices during refresh 0x%08x", cached.Code);
    return;
  }
  if (services_.outgoing) {
    // Render and capture devices travel in one JSON value. If encoding fails, the error itself is
    // passed on in its place.
    auto encoded = base::JsonMarshal(core::device::driver::MultimediaDevicesJson(cached.RenderDevices, cached.CaptureDevices));
    (void)services_.outgoing->MultimediaDeviceRefresh(encoded ? base::JsonAny::FromEncoded(*encoded)
                                                              : base::JsonAny::FromError(encoded.error()));
  }
}

}  // namespace core::models::device_connector
