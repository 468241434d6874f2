// Library type 2, the KVE command library: the command switch (HandleKVECmd) the frame calls for
// each chunk, the client of the driver's user client (mouse settings, macros, command bindings,
// all by selector number), the command-binding listener that hands fired bindings to the core
// through callback type 5, and the bootloader procedures: the maker's own (kve_flash_own.cpp),
// the generic and QDR ones (kve_flash_generic.cpp), the Sprig family (kve_flash_sprig.cpp) and
// the controller, microphone and C-Media ones (kve_flash_small.cpp). Command 21 hands its update
// to the Holtek programming library (isp/).
//
// Driver calls look services up as "KVEHIDEventDriver" (with "ProductID" only for a non-zero
// product id) in platform/userclient, open connection type 0, call, close. With real hidraw
// devices no driver is registered and every driver operation answers 0.
//
// Threads: the switch and every flash procedure run on the caller's thread (the core serialises
// one device's commands; flash procedures also run under the firmware frame's lock). The
// listener is the notification port's thread, made by Initialize and joined by Shutdown; callback
// type 5 runs there. The callback slot is an atomic; the progress route of the running flash
// procedure belongs to that procedure's thread.
//
// Nothing here logs a macro's steps: a key step may type a secret.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "driver/devicelib/device_lib.h"
#include "driver/devicelib/firmware_frame.h"
#include "platform/pointer/pointer.h"
#include "platform/userclient/userclient.h"

namespace devicelib {

struct GenericBootloaderMetadata;

// Record sizes of the payloads the switch reads.
inline constexpr uint32_t kKVEMacroBytes = 2060;          // trigger, count, 256 events
inline constexpr uint32_t kKVEMacroMaxEvents = 256;
inline constexpr uint32_t kKVECommandBindingBytes = 12;   // trigger, command id
inline constexpr uint32_t kKVEFirmwarePathBytes = 256;

// Codes of the command library and its procedures.
inline constexpr uint32_t kKVEOpenFailed = 0x09E9FA11;    // HLER_OPENFAILED: no such file or device
inline constexpr uint32_t kKVEDriverCallFailed = 0xCA11FA11;
inline constexpr uint32_t kKVEBadData = 0x0BADDA7A;
inline constexpr uint32_t kKVEEntryFailed = 0xDEADBEEF;

// One notice of the driver: a command binding of this product fired.
struct _CMD_BINDING_INFO {
  uint32_t productId;
  uint32_t commandId;
};

// The path of a flash payload: its bytes up to the first NUL or the field's end.
std::string ReadFirmwarePath(std::span<const uint8_t> field);

class KVECmdLibBase : public CommandBindingSource, public LibraryHandler {
 public:
  // `frame` gives the HID layer (DeviceLib::HID) and the device list; it outlives the library.
  explicit KVECmdLibBase(DeviceLib& frame);
  ~KVECmdLibBase() override;

  virtual uint32_t AddMacro(uint32_t handle, const uint8_t* macro) = 0;
  virtual uint32_t ClearMacros(uint32_t handle) = 0;
  virtual uint32_t PlayMacro(uint32_t handle, const uint8_t* macro) = 0;
  virtual uint32_t AddKVECommand(uint32_t handle, const uint8_t* binding) = 0;
  virtual uint32_t ClearKVECommands(uint32_t handle) = 0;
  virtual uint32_t SetMouseAccelDecel(uint32_t handle, const uint8_t* params) = 0;
  virtual uint32_t SetMouseAccelV2(uint32_t handle, const uint8_t* params) = 0;
  virtual uint32_t SetMouseSmoothing(uint32_t handle, uint32_t factor, uint32_t threshold) = 0;
  virtual uint32_t SetMouseRotation(uint32_t handle, const uint8_t* params) = 0;
  virtual uint32_t SetMouseCPILevels(uint32_t handle, uint32_t value) = 0;
  virtual uint32_t SetMouseActiveCPI(uint32_t handle, uint32_t value) = 0;
  virtual uint32_t SetMouseCPIToggleButtonMask(uint32_t handle, uint32_t value) = 0;
  virtual uint32_t SetMouseXYCPILevels(uint32_t handle, const uint8_t* xy) = 0;
  virtual uint32_t InitializeKveCommandBindingListener() = 0;
  virtual uint32_t CallDriverMethod(uint32_t handle, uint32_t selector, const uint32_t* scalars, uint32_t count,
                                    const uint8_t* structure, uint32_t size) = 0;
  virtual uint32_t CallDriverMethod(uint32_t handle, uint32_t selector, const uint32_t* scalars, uint32_t count,
                                    const uint8_t* structure, uint32_t size, uint64_t* outScalars,
                                    uint32_t* outCount, uint8_t* outStructure, uint32_t* outSize, bool firstOnly) = 0;
  virtual void SetKVECommandCallback(DeviceLibCallback fn);
  virtual uint32_t RestoreDriverDefaults() = 0;
  // The system's pointer settings through the bound layer, on the chunk's 8-byte payload (byte 0
  // the speed value, byte 4 the acceleration): Set applies them, Get writes what it read there
  // (each as a u32). No layer bound, or one without a service: DLEC_NOTSUPPORTED, payload
  // untouched; a failed call: HLER_ERROR.
  virtual uint32_t SetWindowsCPIValue(uint32_t handle, const uint8_t* payload);
  virtual uint32_t GetWindowsCPIValue(uint32_t handle, uint8_t* payload);
  // Not available on this platform: each answers 0 and does nothing.
  virtual uint32_t GetBluetoothAddress(uint32_t) { return 0; }
  virtual uint32_t SetGamepadAnalogStickConfig(uint32_t) { return 0; }
  virtual uint32_t SetGamepadButtonConfig(uint32_t) { return 0; }
  virtual uint32_t SetGamepadTriggerConfig(uint32_t) { return 0; }
  // Callback type 5 with the first listed device of the notice's product id (or null) and the
  // command id; nothing when no callback is set. Runs on the caller's (the listener's) thread.
  virtual void NotifyKVECommandCallback(const _CMD_BINDING_INFO* info);

  void SetCommandBindingCallback(DeviceLibCallback fn) override { SetKVECommandCallback(fn); }
  // The frame's handler of library type 2: HandleKVECmd.
  uint32_t HandleChunk(uint32_t handle, DeviceChunk& chunk) override;

  // The own-bootloader procedures (kve_flash_own.cpp): (handle, chunk, progress) -> code. Each
  // stores its progress route first.
  uint32_t FlashFirmware(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress);
  uint32_t FlashHugeFirmware(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress);
  uint32_t FlashFirmwareWithMode(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress);
  uint32_t FlashFirmwareLegacy(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress);
  uint32_t FlashFirmwareY4(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress);
  uint32_t FlashFirmwareExtended(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress);
  // The generic and QDR bootloaders (kve_flash_generic.cpp).
  uint32_t FlashFirmwareGeneric(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress);
  uint32_t FlashFirmwareQDR(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress);
  uint32_t FlashFirmwareQDRV2(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress);
  // The Sprig family (kve_flash_sprig.cpp).
  uint32_t FlashFirmwareSprig(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress);
  uint32_t FlashFirmwareSprigWithMode(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress);
  uint32_t FlashFirmwareSprigFeature(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress);
  uint32_t FlashFirmwareHalvernVeltraQuorl(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress);
  uint32_t FlashFirmwareBatchSprig(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress);
  // The controller, microphone and C-Media procedures (kve_flash_small.cpp).
  uint32_t FlashFirmwareWexleyPlus(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress);
  uint32_t FlashFirmwareVocane(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress);
  uint32_t FlashFirmwareCMedia(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress);
  // The wireless base station and headset set (kve_flash_ostler.cpp), the same form.
  uint32_t FlashFirmwareHalvernVeltraOstlerMCUTX(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress);
  uint32_t FlashFirmwareHalvernVeltraOstlerMCURX(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress);
  uint32_t FlashFirmwareHalvernVeltraOstlerDSP(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress);
  uint32_t FlashFirmwareHalvernVeltraOstlerQCC(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress);

  // The pointer settings layer of commands 25 and 26 (DeviceLib::Initialize binds the system's);
  // null unbinds it. Safe from any thread.
  void SetPointerSettings(std::shared_ptr<::platform::pointer::PointerSettings> pointer);

  DeviceLib& Frame() const { return frame_; }
  HIDLibBase* HID() const { return frame_.HID(); }

 protected:
  // Calls the running procedure's progress route.
  void Progress(uint32_t percent) const;

 public:
  // The bootloader entries and steps the procedures share (kve_flash_own.cpp); public for their
  // tests. The steps report progress through the route the procedure stored.
  uint32_t PrepareDevice(uint32_t handle, const uint8_t* payload, uint32_t* bootloader);
  uint32_t PrepareDeviceWithMode(uint32_t handle, const uint8_t* payload, uint32_t* bootloader);
  uint32_t PrepareDeviceY4(uint32_t handle, const uint8_t* payload, uint32_t* bootloader);
  uint32_t PrepareDeviceExtended(uint32_t handle, const uint8_t* payload, uint32_t* bootloader);
  uint32_t FlashFirmwareWithAddressSize(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress,
                                        uint32_t addressSize);
  uint32_t FlashFirmwareWithAddressSizeHelper(uint32_t bootloader, const std::string& path, uint32_t addressSize);
  uint32_t FlashLegacySteps(uint32_t bootloader, uint32_t appProductId, const std::string& path);
  // The wireless base's bootloader entry: sends the entry bytes (at most 64, zero-filled to 64)
  // and opens the bootloader it finds. The code in the low half, the handle in the high half.
  uint64_t PrepareDeviceHalvernVeltraOstler(uint32_t handle, const uint8_t* payload, const uint8_t* entry,
                                            uint32_t entryCount);
  // Sends the Intel HEX image of the chunk's payload to an entered bootloader, then its end report.
  uint32_t FlashFirmwareHalvernVeltraOstlerMCU(uint32_t bootloader, DeviceChunk& chunk,
                                               const FirmwareProgress& progress);
  // Like the HID layer's FindDeviceHandle over the frame's list, taking only an interface whose
  // feature or output report size is non-zero.
  bool FindDeviceHandleWithNonZeroReports(uint16_t vendorId, uint16_t productId, uint32_t usage,
                                          uint16_t usagePage, uint32_t* handle);
  // Entries of the other families (their procedures' files).
  uint32_t PrepareDeviceGeneric(uint32_t handle, const uint8_t* payload, GenericBootloaderMetadata* meta);
  uint32_t PrepareDeviceQDR(uint32_t handle, const uint8_t* payload, GenericBootloaderMetadata* meta);
  uint32_t PrepareDeviceSprig(uint32_t handle, const uint8_t* payload, uint32_t* bootloader);
  uint32_t PrepareDeviceSprigWithMode(uint32_t handle, const uint8_t* payload, uint32_t* bootloader);
  uint32_t PrepareDeviceSprigFeature(uint32_t handle, const uint8_t* payload, uint32_t* bootloader);
  uint32_t PrepareDeviceHalvernVeltraQuorl(uint32_t handle, const uint8_t* payload, uint32_t* bootloader);
  uint32_t PrepareDeviceWexleyPlus(uint32_t handle, const uint8_t* payload, uint32_t* bootloader);
  uint32_t PrepareDeviceVocane(uint32_t handle, const uint8_t* payload, uint32_t* bootloader);

 private:
  struct EntryRules;
  struct SprigEntryRules;
  uint32_t EnterSprig(uint32_t handle, const uint8_t* payload, uint32_t* bootloader, const SprigEntryRules& rules);
  uint32_t EnterSmall(uint32_t handle, const uint8_t* payload, uint32_t* bootloader, uint8_t enterByte2);
  uint32_t FlashQDRWith(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress, bool v2);
  uint32_t Enter(uint32_t handle, const uint8_t* payload, uint32_t* bootloader, const EntryRules& rules);

  DeviceLib& frame_;
  FirmwareProgress progress_;  // the running procedure's; set and used on its thread
  std::atomic<DeviceLibCallback> commandCallback_{nullptr};
  std::mutex pointerMutex_;  // guards pointer_ only; never held across a layer call
  std::shared_ptr<::platform::pointer::PointerSettings> pointer_;
};

class KVECmdLib final : public KVECmdLibBase {
 public:
  // The process's library over the process's frame, made on first use.
  static KVECmdLib* Instance();
  // Ends the process's library (listener joined); 0.
  static uint32_t Shutdown();

  // A library of its own over `frame` (the process's is made by Instance). The newest live library
  // is the one the driver's notices reach.
  explicit KVECmdLib(DeviceLib& frame);
  ~KVECmdLib() override;

  // Starts the command-binding listener; a second call starts none.
  uint32_t Initialize() { return InitializeKveCommandBindingListener(); }

  uint32_t AddMacro(uint32_t handle, const uint8_t* macro) override;
  uint32_t ClearMacros(uint32_t handle) override;
  uint32_t PlayMacro(uint32_t handle, const uint8_t* macro) override;
  uint32_t AddKVECommand(uint32_t handle, const uint8_t* binding) override;
  uint32_t ClearKVECommands(uint32_t) override { return 0; }
  uint32_t SetMouseAccelDecel(uint32_t handle, const uint8_t* params) override;
  uint32_t SetMouseAccelV2(uint32_t, const uint8_t*) override { return 0; }
  uint32_t SetMouseSmoothing(uint32_t handle, uint32_t factor, uint32_t threshold) override;
  uint32_t SetMouseRotation(uint32_t, const uint8_t*) override { return 0; }
  uint32_t SetMouseCPILevels(uint32_t handle, uint32_t value) override;
  uint32_t SetMouseActiveCPI(uint32_t handle, uint32_t value) override;
  uint32_t SetMouseCPIToggleButtonMask(uint32_t handle, uint32_t value) override;
  uint32_t SetMouseXYCPILevels(uint32_t handle, const uint8_t* xy) override;
  uint32_t InitializeKveCommandBindingListener() override;
  uint32_t CallDriverMethod(uint32_t handle, uint32_t selector, const uint32_t* scalars, uint32_t count,
                            const uint8_t* structure, uint32_t size) override;
  uint32_t CallDriverMethod(uint32_t handle, uint32_t selector, const uint32_t* scalars, uint32_t count,
                            const uint8_t* structure, uint32_t size, uint64_t* outScalars, uint32_t* outCount,
                            uint8_t* outStructure, uint32_t* outSize, bool firstOnly) override;
  uint32_t RestoreDriverDefaults() override;
  // Arms selector 11 on every driver of the handle's product (handle 0: every driver).
  uint32_t SetCommandBindingCallbackForDevice(uint32_t handle);

  // The callout of an armed reference: context = the product id, args[0] = the command id.
  static void CommandBindingCallback(void* context, ::platform::hid_event::IOReturn result, const uint64_t* args,
                                     uint32_t numArgs);

 private:
  // The product id a handle stands for (0 for handle 0); false for a handle without a device.
  bool ProductIdOf(uint32_t handle, uint32_t* productId);

  std::mutex listenerMutex_;  // Initialize and the destructor
  std::unique_ptr<::platform::userclient::NotificationPort> port_;  // the listener; guarded by listenerMutex_
};

// The command switch for one chunk of a library-type-2 packet.
uint32_t HandleKVECmd(KVECmdLibBase& lib, uint32_t handle, DeviceChunk& chunk);

// The mouse curves, 12 scalars each: [flag, scalar, table[0..9]], in single precision.
std::array<uint32_t, 12> CalculateMouseAccel(uint32_t base, uint32_t curve, uint8_t level);
std::array<uint32_t, 12> CalculateMouseDecel(uint32_t base, uint32_t curve, uint8_t level);

}  // namespace devicelib
