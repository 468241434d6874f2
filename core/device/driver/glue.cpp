// The callback slots and trampolines of the device library.
#include "core/device/driver/glue.h"

namespace core::device::driver {

namespace {

// Trampolines: a null test and the forward, nothing else (they run on the library's threads,
// often with one of its locks held).
void DeviceConnectionCallback(::DeviceInfo* device, void* status) {
  if (status) CoreDeviceConnectionCallback(device, static_cast<std::uint32_t*>(status));
}
void FirmwareFlashCallback(::DeviceInfo* device, void* status) {
  if (status) CoreFirmwareFlashCallback(device, static_cast<DeviceLibFirmwareStatus*>(status));
}
void CommandInterfaceEventsCallback(::DeviceInfo* device, void* event) {
  if (event) CoreCommandInterfaceEventsCallback(device, static_cast<CommandInterfaceEvent*>(event));
}
void KVECommandBindingCallback(::DeviceInfo* device, void* commandId) {
  if (commandId) CoreKVECommandBindingCallback(device, static_cast<std::uint32_t*>(commandId));
}
void AllDevicesListenedCallback(::DeviceInfo*, void*) { CoreAllDevicesListenedCallback(); }
void MultimediaDeviceRefreshCallback(void*) { CoreMultimediaDeviceRefreshCallback(); }
void KVERetCallback(std::uint32_t kind, std::uint32_t value) { CoreKVERetUint32(kind, value); }
void OnSequenceReachedEnd(std::uint32_t sequenceId) { CoreOnSequenceReachedEnd(sequenceId); }

}  // namespace

std::uint32_t InitDeviceLib() {
  std::uint32_t code = DeviceLib_Initialize();
  code |= DeviceLib_SetCallback(DEVICELIB_CB_FIRMWARE2, FirmwareFlashCallback);
  return code;
}

std::uint32_t StartDeviceConnectionListening() {
  // Slot 7 first, so that the replay of slot 0 ends with the all-devices-listened report.
  std::uint32_t code = DeviceLib_SetCallback(DEVICELIB_CB_ALLDEVICESLISTENED, AllDevicesListenedCallback);
  code |= DeviceLib_SetCallback(DEVICELIB_CB_CONNECTION, DeviceConnectionCallback);
  code |= DeviceLib_SetCallback(DEVICELIB_CB_COMMANDBINDING, KVECommandBindingCallback);
  code |= DeviceLib_SetMMDeviceManagerCallback(0, MultimediaDeviceRefreshCallback);
  code |= DeviceLib_SetKVERetCallbackForAvnera(KVERetCallback);
  return code;
}

std::uint32_t StopDeviceConnectionListening() {
  std::uint32_t code = DeviceLib_SetCallback(DEVICELIB_CB_CONNECTION, nullptr);
  code |= DeviceLib_SetCallback(DEVICELIB_CB_CMDINTERFACE, nullptr);
  code |= DeviceLib_SetCallback(DEVICELIB_CB_COMMANDBINDING, nullptr);
  code |= DeviceLib_SetMMDeviceManagerCallback(0, nullptr);
  code |= DeviceLib_SetKVERetCallbackForAvnera(nullptr);
  return code;
}

std::uint32_t SetCommandInterfaceListener() {
  return DeviceLib_SetCallback(DEVICELIB_CB_CMDINTERFACE, CommandInterfaceEventsCallback);
}

std::uint32_t ActivateCommandInterfaceListener() { return DeviceLib_ActivateCommandInterfaceEventCallback(); }

std::uint32_t InitSequencer() { return Sequencer_Initialize(OnSequenceReachedEnd); }

}  // namespace core::device::driver
