// The firmware-update frame: the steps every flash command of every library family runs around
// its procedure. It looks the device up, stops the device's lighting sequences, keeps the device
// as the frame's current firmware device, reports FW_STARTED, routes the procedure's progress to
// the firmware callback as FW_PROGRESS, reports FW_FINISHED or FW_FAILED (with the procedure's raw
// code) and maps a failure to the family's answer.
//
// Procedures of all families run one at a time: the frame holds one process-wide lock for the
// whole procedure, so that two updates never mix their progress or the current-device slot. The
// procedure and its progress calls run on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>

namespace devicelib {

class DeviceLib;

// Receives a percentage.
using FirmwareProgress = std::function<void(uint32_t percent)>;
// The procedure of one flash command; answers 0 on success.
using FirmwareProcedure = std::function<uint32_t(const FirmwareProgress& progress)>;
// A family's mapping of a procedure's non-zero code to the command's answer.
using FirmwareResultMap = uint32_t (*)(uint32_t code);

// The own-bootloader families' mapping: the open-failed code 0x09E9FA11 gives DLEC_BADFILE,
// every other failure DLEC_FWFLASHFAILED.
uint32_t MapKVEFirmwareResult(uint32_t code);

// Runs `procedure` inside the frame for the device with `handle`. A handle the HID layer does not
// list answers DLEC_DEVICENOTFOUND and nothing else happens (no callback, no sequence stop).
uint32_t RunFirmwareFrame(DeviceLib& frame, uint32_t handle, const FirmwareProcedure& procedure,
                          FirmwareResultMap map);

}  // namespace devicelib
