// The native edge of the driver bridge: the functions that install, clear and activate the
// device library's callbacks, and the trampolines whose addresses the library holds. The layer
// keeps no state. Each native function makes every one of its calls, also after a failing one,
// and returns the bitwise OR of their codes.
//
// The trampolines run on the library's threads and forward to the service entries below, which
// the bridge implements (real_driver.cpp). The four that receive a data pointer (connection,
// firmware, command interface, command binding) drop a call whose data pointer is null. Every
// entry returns before the library may free what it was given, and lets no exception out.
#pragma once

#include <cstdint>

#include "driver/devicelib/kvedevice.h"

namespace core::device::driver {

// DeviceLib_Initialize, then the firmware callback (slot 2).
std::uint32_t InitDeviceLib();
// Slots 7, 0 and 5, the audio-endpoint refresh, the wireless-audio return, in this order. Setting
// slot 0 replays the connected interfaces and then reports all devices listened, before this
// returns.
std::uint32_t StartDeviceConnectionListening();
// Clears slots 0, 4 and 5, the audio-endpoint refresh and the wireless-audio return (slot 7 and
// the firmware slot stay).
std::uint32_t StopDeviceConnectionListening();
std::uint32_t SetCommandInterfaceListener();
std::uint32_t ActivateCommandInterfaceListener();
// Sequencer_Initialize with the end-of-sequence trampoline.
std::uint32_t InitSequencer();

// Service entries, called by the trampolines on the library's threads.
void CoreDeviceConnectionCallback(::DeviceInfo* device, std::uint32_t* status) noexcept;
void CoreFirmwareFlashCallback(::DeviceInfo* device, DeviceLibFirmwareStatus* status) noexcept;
void CoreCommandInterfaceEventsCallback(::DeviceInfo* device, CommandInterfaceEvent* event) noexcept;
void CoreKVECommandBindingCallback(::DeviceInfo* device, std::uint32_t* commandId) noexcept;
void CoreAllDevicesListenedCallback() noexcept;
void CoreMultimediaDeviceRefreshCallback() noexcept;
void CoreKVERetUint32(std::uint32_t kind, std::uint32_t value) noexcept;
// On the sequence's own thread, with its step lock held: returns at once.
void CoreOnSequenceReachedEnd(std::uint32_t sequenceId) noexcept;

}  // namespace core::device::driver
