// Raw-input recording: while an input callback is installed, a HID manager of its own on a
// thread of its own watches keyboards, mice, pointers, game pads, consumer controls, the vendor
// page 0xFFC0 and keypads, and every mouse-button change and keyboard element change reaches the
// callback as a DeviceEvent. Independent of the trigger listener.
//
// Threading: SetInputCallback runs on the caller's thread; the recording thread runs the
// manager's loop, the two HID callbacks and with them the hub's callback, in line with input,
// with nothing queued. The previous mouse report is touched only on the recording thread while
// recording, and by SetInputCallback(null) after that thread has ended. Lock order: loopLock_
// is held by the recording thread for as long as its loop runs and is never taken with another.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "driver/keyloom/share/src/recording_lib_base.h"
#include "platform/hid_manager/hid_manager.h"

namespace driver::keyloom {

class RecordingLib final : public RecordingLibBase {
 public:
  // Milliseconds of a monotonic clock.
  using Clock = uint64_t (*)();
  static uint64_t MonotonicMilliseconds();

  explicit RecordingLib(std::shared_ptr<platform::hid_manager::System> system, Clock clock = &MonotonicMilliseconds);
  ~RecordingLib() override;

  // The process-wide recorder, made on first use over the given system (later calls return it
  // as it is); deleted by Shutdown.
  static RecordingLib* Instance(std::shared_ptr<platform::hid_manager::System> system);
  static void Shutdown();

  int Initialize() override { return 0; }
  void SetInputCallback(Callback fn) override;

  // Builds an event from its arguments (value as extra data), stamps it and delivers it.
  void CreateEventAndNotifyListener(uint8_t type, uint8_t page, uint16_t code, uint32_t value);

  // The manager's callbacks; context is the recorder.
  static void IOHIDDeviceInputCallback(void* context, int result, const platform::hid_manager::Device* device,
                                       platform::hid_manager::ReportType type, uint32_t reportId,
                                       const uint8_t* report, size_t length);
  static void IOHIDDeviceInputValueCallback(void* context, int result, const platform::hid_manager::Value& value);

  bool recording() const { return manager_ != nullptr; }

 private:
  void StartRecording();
  void StopRecording();
  void InputEventLoop(std::shared_ptr<platform::hid_manager::RunLoop> loop);

  static RecordingLib* _instance;

  std::shared_ptr<platform::hid_manager::System> system_;
  Clock clock_;
  std::unique_ptr<platform::hid_manager::Manager> manager_;  // while recording; caller's thread
  std::thread thread_;
  // Made before the thread starts, so that a stop reaches a thread not yet in its loop.
  std::shared_ptr<platform::hid_manager::RunLoop> runLoop_;
  std::mutex loopLock_;
  std::optional<std::array<uint8_t, 6>> previousMouseReport_;
};

}  // namespace driver::keyloom
