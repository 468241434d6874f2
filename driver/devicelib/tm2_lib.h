// Library type 1 (CNXT), the TM2 controller library: devices whose audio controller is a Conexant
// chip. It keeps one Conexant chip object per HID handle, forwards raw CAPE commands to CX20805
// chips and flashes or verifies Conexant firmware on CX20805, CX2077x and CX2089x chips, with
// progress through the frame's firmware callback.
//
// Objects: made by the first firmware operation or CAPE command for a handle, replaced by every
// later firmware operation for it, reused by later CAPE commands, and deleted when the maker's
// device with that handle is removed or when the library goes.
//
// Threads: commands arrive on the callers of the frame's exports, removals on the HID layer's
// connection-event thread. One mutex serialises the map and every use of its objects, so an
// object is never deleted while in use; a firmware operation holds it for its whole run. Lock
// order: the firmware frame's update lock, then this mutex.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "driver/devicelib/cnxt/cx_audio_hid.h"
#include "driver/devicelib/device_lib.h"
#include "driver/devicelib/firmware_frame.h"

namespace devicelib {

// Result codes of this library beside the frame's.
inline constexpr uint32_t kTM2BadFirmwareType = 0x0BAD719E;
inline constexpr uint32_t kTM2CommandFailed = 0xCAADFA11;

// The payloads of the commands that carry records.
inline constexpr uint32_t kTM2CapePayloadBytes = 62;        // 2 bytes, then a 60-byte CAPE command
inline constexpr uint32_t kTM2InterfacePayloadBytes = 272;  // four u32 words, then a 256-byte path

enum FIRMWARE_OPERATION : uint32_t {
  FWOP_CX20805_FLASH = 0,
  FWOP_CX20805_VERIFY = 1,
  FWOP_CX2077X_FLASH = 2,
  FWOP_CX2077X_VERIFY = 3,
  FWOP_CX2089X_FLASH = 4,
  FWOP_CX2089X_VERIFY = 5,
};

class TM2Lib final : public LibraryHandler {
 public:
  // The process's library over the process's frame, made on first use.
  static TM2Lib* Instance();
  // A library of its own over `frame` (tests); the frame and its HID layer outlive it. Registers
  // for the HID layer's connection notices.
  explicit TM2Lib(DeviceLib& frame);
  ~TM2Lib() override;
  TM2Lib(const TM2Lib&) = delete;
  TM2Lib& operator=(const TM2Lib&) = delete;

  // The frame's handler of library type 1: HandleTM2Cmd.
  uint32_t HandleChunk(uint32_t handle, DeviceChunk& chunk) override;

  // Sends the 60-byte CAPE command at payload + 2 to the handle's CX20805 object (made when there
  // is none) and writes the reply over it. 0, or 0xCAADFA11.
  uint32_t SendCommand(uint32_t handle, uint8_t* payload, uint32_t length);
  // Firmware types: 1 CX20805, 2 CX2077x, 3 CX2089x; 0x0BAD719E for any other.
  uint32_t FlashFirmware(uint32_t handle, const std::string& path, const FirmwareProgress& progress, uint32_t type);
  uint32_t VerifyFirmware(uint32_t handle, const std::string& path, const FirmwareProgress& progress, uint32_t type);
  // 0, or DLEC_FWFLASHFAILED; an operation above 5 does nothing and answers 0.
  uint32_t PerformFirmwareOperation(uint32_t handle, uint32_t operation, const std::string& path,
                                    const FirmwareProgress& progress);
  // A removal of the maker's device drops the handle's object; connections are ignored.
  void DeviceConnectionCallback(const DeviceInfo* info, const uint32_t* connected);
  static void DeviceConnectionCallbackHelper(DeviceInfo* info, void* data);

  // The patch-progress callbacks handed to the objects: both answer 0 (never stop a patch).
  static int TM2EepromPatchCallback(void* context, uint32_t done, _MEMOP_FEEDBACK* feedback);
  static int TW2EepromPatchCallback(void* context, uint32_t done, _MEMOP_FEEDBACK* feedback);
  // Reports done as a percentage of the feedback's total, else of the kept S37 total; nothing
  // while the total is 0. Called under the mutex.
  void NotifyFirmwareCallback(uint32_t done, const _MEMOP_FEEDBACK* feedback);

  DeviceLib& Frame() const { return frame_; }
  // The object kept for a handle (null when none); for inspection only.
  ICxAudioHidDev* ObjectFor(uint32_t handle);
  size_t ObjectCount();

 private:
  struct ObjectRelease {
    void operator()(ICxAudioHidDev* d) const {
      if (d) d->Release();
    }
  };
  using Object = std::unique_ptr<ICxAudioHidDev, ObjectRelease>;

  DeviceLib& frame_;
  HIDLibBase* hid_;
  std::mutex mutex_;  // guards everything below and every use of an object of the map
  FirmwareProgress progress_;
  uint32_t s37Total_ = 0;  // data bytes of the last S37 file checked
  std::map<uint32_t, Object> devices_;
};

// The command switch for one chunk of a library-type-1 packet.
uint32_t HandleTM2Cmd(TM2Lib* lib, uint32_t handle, DeviceChunk& chunk);

}  // namespace devicelib
