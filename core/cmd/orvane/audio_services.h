// The audio side's links to the core's own services: the audio-endpoint service broadcasts on
// the hub event socket and finds device records in the device model; chat-mix answers and
// broadcasts on the same socket and maps endpoints through the audio-endpoint service; the audio
// mixer's status record reaches the audio-endpoint service, chat-mix and the power listener.
// Each adapter holds only what it is given and is safe from any task.
#pragma once

#include <memory>

#include "core/chatmix/chatmix.h"
#include "core/utils/core_module_ipc/local_websocket_events/local_websocket_events.h"
#include "core/mm_device_info/mm_device_info.h"
#include "core/murmel/status/status.h"
#include "core/utils/power/power.h"
#include "core/utils/power/wake_up_events.h"
#include "core/wireless_device_connection/wireless_device_connection.h"
#include "shared/eventing/event_manager.h"

namespace core::models::device {
class DeviceModel;
}

namespace orvane {

// The services' wake-up notices (code 1 after a resume, on a task of their own): one for the
// process, which services built before the power listener register with; BindWakeUpEvents, at
// the power listener's step, connects them to it.
std::shared_ptr<core::utils::power::wakeUpEvents> WakeUpPowerEvents();
void BindWakeUpEvents(const std::shared_ptr<core::utils::power::listener>& powerListener);

// The audio-endpoint service over the process's driver, the hub event socket (`hubEvents` may be
// null: its broadcasts then fail), the wake-up notices and the device records; initialised.
std::shared_ptr<core::mm_device_info::mmDeviceInfoService> BuildAudioEndpoints(
    std::shared_ptr<eventing::eventManager> hubEvents, std::shared_ptr<core::models::device::DeviceModel> records);

// Chat-mix over the hub event socket (null: its handler waits on the package-level registration
// and its broadcasts fail) and the audio-endpoint service; its request handler registered.
std::shared_ptr<core::chatmix::chatmixService> BuildChatmix(std::shared_ptr<eventing::eventManager> hubEvents,
                                                           std::shared_ptr<core::mm_device_info::mmDeviceInfoService> endpoints);

// The wireless link statuses over the hub event socket (null: its handler waits on the
// package-level registration and its broadcasts fail), the audio-endpoint service, the device
// records and the wake-up notices; initialised.
std::shared_ptr<core::wireless_device_connection::wirelessDevConnStatusService> BuildWirelessStatus(
    std::shared_ptr<eventing::eventManager> hubEvents, std::shared_ptr<core::mm_device_info::mmDeviceInfoService> endpoints,
    std::shared_ptr<core::models::device::DeviceModel> records);

// The statuses the lighting service is told of again when it reports ready.
std::shared_ptr<core::utils::core_module_ipc::local_websocket_events::WirelessStatuses> WirelessStatusesOf(
    std::shared_ptr<core::wireless_device_connection::wirelessDevConnStatusService> wireless);

// The audio mixer's status record: not running, its three roles unrouted.
std::shared_ptr<core::murmel::status::murmelStatusService> BuildMurmelStatus(
    std::shared_ptr<core::mm_device_info::mmDeviceInfoService> endpoints, std::shared_ptr<core::chatmix::chatmixService> chatmix,
    std::shared_ptr<core::utils::power::powerMonitorService> power);

}  // namespace orvane
