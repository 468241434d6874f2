// The device library's frame: the DeviceLib singleton behind the exported interface. It walks
// command packets chunk by chunk and hands each chunk to the handler of its library type, keeps
// the callback slots the core fills, and relays firmware progress.
//
// Library families plug in through SetLibraryHandler (types 1, 2, 8, 9: the chip and firmware
// back ends) and SetCommandBindingSource (callback type 5). A type without its back end answers
// with that family's "missing library" code.
//
// Threads: exports may be called from any thread at once; the frame takes no lock around a
// packet (the core serialises the commands of one device). Callback slots are atomics; the current
// firmware device is guarded by its own mutex.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "driver/devicelib/hid_lib.h"
#include "driver/devicelib/kvedevice.h"
#include "platform/audio/audio.h"

namespace devicelib {

// The handlers' view of one chunk. Replies are written into the payload in place.
struct DeviceChunk {
  uint32_t commandId;      // bit 31 as in the packet
  uint8_t* chunk;          // first byte of the chunk
  uint32_t payloadLength;  // checked to lie inside the packet
  uint8_t* lengthWord;
  uint8_t* payload;
};

// A library type's back end (types 1, 2, 8 and 9 come from their own families).
class LibraryHandler {
 public:
  virtual ~LibraryHandler() = default;
  virtual uint32_t HandleChunk(uint32_t handle, DeviceChunk& chunk) = 0;
};

// The command library that reports fired command bindings (callback type 5).
class CommandBindingSource {
 public:
  virtual ~CommandBindingSource() = default;
  virtual void SetCommandBindingCallback(DeviceLibCallback fn) = 0;
};

// Audio endpoints of the system, for the multimedia query (library type 6).
struct AudioService {
  std::string description;  // UTF-8, what the query's name is looked for in
  int32_t vendorId = 0;
  int32_t productId = 0;
  bool hasInput = false;
  bool hasOutput = false;
  std::string id;  // the query's answer: the endpoint id a player or recorder opens
};

// The endpoints of `connection` as query services, outputs first; an id longer than the answer's
// 139 bytes is left out (with a DEBUG line), never cut.
std::vector<AudioService> AudioServicesOf(platform::audio::Connection& connection);
enum MMDEVICE_DIRECTION : uint32_t { MMDEVICE_RENDER = 0, MMDEVICE_CAPTURE = 1, MMDEVICE_ALL = 2 };

// The first service that belongs to vendorId/productId, has a stream in the direction and
// whose description contains name (case-sensitive; empty matches any); nullptr when none.
const AudioService* MatchAudioService(const std::vector<AudioService>& services, uint16_t vendorId,
                                      uint16_t productId, uint32_t direction, std::string_view name);

class PS2Lib {
 public:
  static PS2Lib& Instance();
  virtual ~PS2Lib() = default;
  uint32_t Initialize() { return 0; }
  uint32_t AttachDevice(const uint8_t* buffer, uint32_t length);
};

// The sound server's endpoints as MMDeviceInfo lists, and one callback, fn(nullptr), after each
// change of them (on the audio layer's thread). An id or name that does not fit its field is left
// out with a DEBUG line. Without a server: 0 and an empty list.
class DeviceLib_MMDeviceManager {
 public:
  static DeviceLib_MMDeviceManager& Instance();
  virtual ~DeviceLib_MMDeviceManager();
  // A list the caller hands back to FreeDevices; null when there are no endpoints.
  uint32_t GetDevices(MMDeviceInfo** devices);
  uint32_t FreeDevices(MMDeviceInfo* devices);
  // Replaces the callback (null removes it); the type is not looked at.
  uint32_t SetCallback(uint32_t type, DeviceLibMMDeviceCallback fn);
  uint32_t RegisterEndpoint() { return 0; }
  uint32_t UnregisterEndpoint() { return 0; }
  // Where the endpoints come from: the process's sound-server connection unless one is bound
  // here (tests), before the first use.
  void Bind(platform::audio::Connection* source);

 private:
  platform::audio::Connection& Source();  // mu_ held
  std::mutex mu_;
  platform::audio::Connection* source_ = nullptr;  // mu_
  DeviceLibMMDeviceCallback callback_ = nullptr;   // mu_
  int subscription_ = 0;                           // mu_
};

class DeviceLib;

// Makes the process's frame; the default returns a function-local static object, destroyed by
// the process-exit handlers.
class DeviceLibFactory {
 public:
  virtual ~DeviceLibFactory() = default;
  virtual DeviceLib* NewDeviceLib();
};

class DeviceLib {
 public:
  // The process's frame, created zeroed on first use; its back ends are bound by Initialize.
  static DeviceLib& Instance();

  DeviceLib();
  virtual ~DeviceLib();
  DeviceLib(const DeviceLib&) = delete;
  DeviceLib& operator=(const DeviceLib&) = delete;

  // Binds the process's back ends and starts them.
  uint32_t Initialize();
  // The same over a given HID layer (tests); the frame does not own it.
  uint32_t InitializeWith(HIDLibBase* hid);

  uint32_t SendCommand(uint32_t handle, uint32_t type, uint8_t* packet, uint32_t length);
  uint32_t Read(uint32_t handle, uint32_t type, uint8_t* packet, uint32_t length);
  uint32_t Write(uint32_t handle, uint32_t type, uint8_t* packet, uint32_t length);
  uint32_t SetCallback(uint32_t type, DeviceLibCallback fn);
  uint32_t GetDevices(DeviceInfo** devices);
  uint32_t FreeDevices(DeviceInfo* devices);
  uint32_t ActivateCommandInterfaceEventCallback();
  // The wireless-audio return callback, kept for its back end.
  uint32_t SetKVERetCallback(DeviceLibKVERetCallback fn);
  DeviceLibKVERetCallback KVERetCallback() const { return kveRetCallback_.load(); }

  // A new copy (next null, freed with FreeDeviceInfoList) of the first listed interface with
  // this handle, or null.
  DeviceInfo* FindDeviceByHandle(uint32_t handle);
  // Reports (FW_PROGRESS, value) for the current firmware device.
  void FirmwareCallback(uint32_t value);
  // Calls the firmware slot, when set, with (device, {status, value}).
  void ReportFirmwareStatus(DeviceInfo* device, uint32_t status, uint32_t value);
  // The device being flashed: owned by the frame from here on (null clears and frees it).
  void SetCurrentFirmwareDevice(DeviceInfo* device);

  void SetLibraryHandler(uint32_t type, LibraryHandler* handler);
  void SetCommandBindingSource(CommandBindingSource* source);
  // Where the multimedia query finds the system's audio services (none by default here).
  void SetAudioServiceSource(std::function<base::Result<std::vector<AudioService>>()> source);

  // Library-type handlers of this unit.
  uint32_t HandleHIDCmd(uint32_t handle, DeviceChunk& chunk);
  uint32_t HandleCnxtDTSHPXCmd(uint32_t handle, DeviceChunk& chunk);
  uint32_t HandleMMDeviceCmd(DeviceChunk& chunk);
  uint32_t GetAudioDeviceUuid(uint16_t vendorId, uint16_t productId, uint32_t direction, std::string_view name,
                              std::string& description);

  // One-wire bridge operations of the HID command handler.
  uint32_t WriteOneWirePacket(uint32_t handle, const uint8_t* buffer, uint32_t length);
  uint32_t OneWireTransferStatus(uint32_t handle, uint8_t* status);
  uint32_t ReadOneWirePacket(uint32_t handle, uint8_t* buffer, uint32_t length);
  uint32_t WriteKVOneWire(uint32_t handle, const uint8_t* buffer, uint32_t length);
  uint32_t StatusKVOneWire(uint32_t handle, uint8_t* status);
  uint32_t NotifyFirmwareCallbackListenerChunk(uint32_t handle, const uint8_t* payload, uint32_t length);

  HIDLibBase* HID() const { return hid_.load(); }

 private:
  static std::mutex instanceMutex_;  // makes the first Instance call safe from any thread
  static DeviceLib* _instance;
  static DeviceLibFactory* _factory;

  uint32_t RunChunk(uint32_t handle, uint32_t type, DeviceChunk& chunk);
  uint32_t ReportTransfer(uint32_t handle, uint32_t reportType, bool read, uint8_t* payload, uint32_t length);
  // Writes with report type 0 up to 6 times, pausing 250 ms after each failure.
  uint32_t WriteSixTimes(uint32_t handle, uint8_t* report, uint32_t length, uint32_t* lastCode);
  template <class Round>
  uint32_t OneWireRounds(uint32_t handle, Round round, bool ownBridge);
  uint32_t ReadWrite(uint32_t handle, uint32_t type, uint8_t* packet, uint32_t length, bool read);

  std::atomic<HIDLibBase*> hid_{nullptr};
  std::atomic<CommandBindingSource*> kveCmdLib_{nullptr};
  std::array<std::atomic<LibraryHandler*>, 16> handlers_{};
  std::atomic<DeviceLibCallback> connectionCallback_{nullptr};
  std::atomic<DeviceLibCallback> allListenedCallback_{nullptr};
  std::atomic<DeviceLibCallback> firmwareCallback_{nullptr};
  std::atomic<DeviceLibKVERetCallback> kveRetCallback_{nullptr};
  std::mutex callbackMutex_;  // serialises SetCallback's unregister-then-register steps
  std::mutex firmwareDeviceMutex_;
  DeviceInfo* currentFirmwareDevice_ = nullptr;  // guarded by firmwareDeviceMutex_
  std::mutex audioMutex_;
  std::function<base::Result<std::vector<AudioService>>()> audioServices_;  // guarded by audioMutex_
  bool ownsHid_ = false;
  bool ownsKveCmdLib_ = false;  // Initialize bound the process's command library (type 2)
};

// Diagnostic names of command ids; gaps and indexes past the end read "UNTRANSLATED TYPE".
const wchar_t* GetDLHTIDString(uint32_t id);
const wchar_t* GetDLKTIDString(uint32_t id);
const wchar_t* GetDLCTIDString(uint32_t id);

// Little-endian packet words, read and written without alignment assumptions.
uint32_t LoadU32(const uint8_t* p);
void StoreU32(uint8_t* p, uint32_t v);

}  // namespace devicelib
