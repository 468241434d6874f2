// The driver bridge as the device-support runtime sees it: the process-wide `Driver` that hands
// command packets to the device library, the frame `SequencerI`, and the `DeviceInfo` of one HID
// interface. The real bridge over libKVEdevice implements these; tests use recording fakes.
//
// Threads: every operation may be called from any task at once; the implementation serialises
// what the device library needs serialised. Buffers passed in belong to the caller; answers come
// back in a buffer of the result, never in one the caller still reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace core::device::driver {

// One HID interface as the driver reports it.
struct DeviceInfo {
  std::string ProductName;
  std::uint32_t DeviceHandle = 0;
  std::uint32_t ProductId = 0;
  std::uint32_t VendorId = 0;
  std::uint32_t InterfaceNumber = 0;
  std::uint32_t Usage = 0;
  std::uint32_t UsagePage = 0;
  std::uint32_t InputReportSize = 0;
  std::uint32_t OutputReportSize = 0;
  std::uint32_t FeatureReportSize = 0;
  std::uint32_t VersionNumber = 0;

  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

// A packet's answers and the device library's 32-bit result code (0 for success).
struct PacketResult {
  std::vector<std::uint8_t> Data;
  std::uint32_t Code = 0;
};

struct DeviceList {
  std::vector<DeviceInfo> Devices;  // empty when Code is not 0
  std::uint32_t Code = 0;
};

// One audio endpoint of the system, converted from the device library's record.
struct MultimediaDeviceInfo {
  std::string Id;
  std::string FriendlyName;
  std::uint8_t MmType = 0;  // 0 render, 1 capture
  bool IsDefault = false;
  bool IsDefaultCommunication = false;
  std::string HardwareId;
  std::uint32_t DerivedVidPid = 0;

  friend bool operator==(const MultimediaDeviceInfo&, const MultimediaDeviceInfo&) = default;
};

struct MultimediaDevices {
  std::vector<MultimediaDeviceInfo> RenderDevices;
  std::vector<MultimediaDeviceInfo> CaptureDevices;
};

// The audio-endpoint cache as the last fetch left it, with the counts of the fetch before.
struct CachedMultimediaDevices {
  std::vector<MultimediaDeviceInfo> RenderDevices;
  std::vector<MultimediaDeviceInfo> CaptureDevices;
  std::size_t PreviousRenderCount = 0;
  std::size_t PreviousCaptureCount = 0;
  std::uint32_t Code = 0;  // always 0
};

class EventListener;  // bridge.h

// Bridge to the device library. `libraryType` is the `Protocol` of an API command. Results are
// the library's 32-bit codes, passed on unchanged.
class Driver {
 public:
  virtual ~Driver() = default;

  // Starts delivery of command-interface reports where the library needs it switched on.
  virtual std::uint32_t ActivateCommandInterfaceListener() = 0;
  // Reloads the audio-endpoint cache from the library.
  virtual void FetchMultimediaDevicesFromDeviceLib() = 0;
  virtual CachedMultimediaDevices GetCachedMultimediaDevices() = 0;
  virtual DeviceList GetDevices() = 0;
  // Starts the library (and its firmware-progress callback).
  virtual std::uint32_t Initialize() = 0;
  // Each chunk written then read; the answers fill a copy of the packet.
  virtual PacketResult Read(std::uint32_t handle, std::uint32_t libraryType, const std::vector<std::uint8_t>& packet) = 0;
  // Run after every audio-endpoint refresh. Only before the driver is initialised: later it
  // throws std::logic_error.
  virtual void RegisterMultimediaDeviceRefreshCallback(std::function<void()> callback) = 0;
  // Handle 0, library type 2, one chunk of command 14 without data.
  virtual std::uint32_t RestoreDriverDefaults() = 0;
  // Chunks processed as their command ids say (reads and writes mixed).
  virtual PacketResult SendCommand(std::uint32_t handle, std::uint32_t libraryType, const std::vector<std::uint8_t>& packet) = 0;
  virtual std::uint32_t SetCommandInterfaceListener() = 0;
  // A listener starts connection listening (the connected devices are replayed to it before
  // this returns); null stops it, and callbacks already under way skip their work.
  virtual void SetEventListener(std::shared_ptr<EventListener> listener) = 0;
  // Plain writes of the packet's chunks, stopping at the first non-zero result.
  virtual std::uint32_t Write(std::uint32_t handle, std::uint32_t libraryType, const std::vector<std::uint8_t>& packet) = 0;
};

// Told when a sequence has played to its end (on the sequence's own thread; return at once).
class SequenceCallbackListenerI {
 public:
  virtual ~SequenceCallbackListenerI() = default;
  virtual void OnSequenceReachedEnd(std::uint32_t sequenceId) = 0;
};

// The device library's frame sequencer. Results are the library's raw values.
class SequencerI {
 public:
  virtual ~SequencerI() = default;

  static constexpr std::uint32_t kRepeatForever = 255;
  // The id the sequencer answers when it cannot add a sequence.
  static constexpr std::uint32_t kNoSequence = 0xFFFFFFFEu;

  virtual std::uint32_t DeleteSequence(std::uint32_t sequenceId) = 0;
  // Initialises the library's sequencer; `listener` replaces any earlier one.
  virtual void Initialize(std::shared_ptr<SequenceCallbackListenerI> listener) = 0;
  virtual std::int32_t LockoutDeviceForGlimSyncV2(std::uint32_t handle) = 0;
  // A sequence with the name and step of an existing one replaces it. None of the buffers is
  // empty; `instructions[0]` is the frame size.
  virtual std::uint32_t NewSequence(const std::string& name, std::uint32_t handle, std::uint32_t libraryType,
                                    std::uint32_t repeatCount, const std::vector<std::uint8_t>& templ,
                                    const std::vector<std::uint16_t>& instructions, const std::vector<std::uint8_t>& data,
                                    std::uint32_t stepLengthMs) = 0;
  virtual std::uint32_t ResumeSequence(std::uint32_t sequenceId) = 0;
  virtual void SetSequenceListener(std::shared_ptr<SequenceCallbackListenerI> listener) = 0;
  virtual std::uint32_t StartSequence(std::uint32_t sequenceId) = 0;
  virtual std::uint32_t StopDevice(std::uint32_t handle) = 0;
  virtual std::uint32_t StopSequence(std::uint32_t sequenceId) = 0;
  virtual std::int32_t UnlockDeviceForGlimSyncV2(std::uint32_t handle) = 0;
};

}  // namespace core::device::driver
