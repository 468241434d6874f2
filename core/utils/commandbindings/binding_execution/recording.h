// Macro recording from a binding: the "toggle_recording" command starts recording the user's
// input in the hub and, pressed again, stops it and stores the events as a new macro. While it
// records the device shows it: its key `hid` blinks, or with `hid` 0 the whole device blinks red
// every 500 ms. A stop with `bind_key` on the recorded device then records one more key press
// (the on-the-fly recorder) and binds it as the new macro's trigger in the device's active
// configuration.
//
// Threading: Toggle runs on the execution loop's task and holds the recording lock for its whole
// run, a trigger recording included; addEvent and stopRecordingCallback run on the event
// manager's tasks and take the same lock. The recorder's flag is atomic and its completion is
// signalled once per recording. The blink and steady-red tasks belong to the owner's task set and
// end with the recording, or when the owner's stop is requested.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/domains/binding.h"
#include "core/domains/device.h"
#include "core/utils/commandbindings/binding_execution/device_writes.h"
#include "core/utils/commandbindings/binding_execution/services.h"
#include "lib/base/channel.h"
#include "lib/base/json.h"

namespace base {
class TaskSet;
}

namespace core::utils::commandbindings::binding_execution {

// One recorded input event as the hub reports it and a macro stores it.
struct DeviceEventRecording {
  std::uint8_t Type = 0;  // 0 a mouse button, 2 a key
  std::uint8_t Page = 0;
  std::uint16_t Code = 0;
  std::uint32_t ExtraData = 0;  // 1 down, 0 up
  std::uint32_t Timestamp = 0;
  std::uint32_t EventNum = 0;  // the hub's sequence number
  static base::JsonFields JsonDecl();
};

// The hub records for at most this many seconds.
inline constexpr std::int64_t kRecordingTimeoutSeconds = 120;
// Events plus held keys at which a recording stops.
inline constexpr std::size_t kMaxRecordedEvents = 250;
inline constexpr const char* kRecordingOptions = R"({"delay":15,"delayState":0})";
inline constexpr const char* kTriggerPlaybackOptions = R"({"type": 0, "num_repeat": 1, "repeat_delay": 15})";
inline constexpr const char* kRedOn = R"({"write_all_illumination":{"red":255,"green":0,"blue":0}})";
inline constexpr const char* kRedOff = R"({"write_all_illumination":{"red":0,"green":0,"blue":0}})";
inline constexpr const char* kResetIllumination = R"({"reset_all_illumination":{}})";

// What a recording owner shares with its tasks: the services, the clock and the stop request.
struct RecordingContext {
  Services& services;
  base::Clock& clock;
  base::TaskSet& tasks;
  std::stop_token stop;
};

// The on-the-fly recorder: one key press recorded to become a macro's trigger.
class recordingHelper {
 public:
  explicit recordingHelper(RecordingContext ctx) : ctx_(ctx) {}

  // Starts recording one key (a second request finishes the running one instead).
  base::Status RecordSingleKeyPress(const domains::Device& device);
  base::Status AddSingleKeyEvent(const nlohmann::json& data);
  base::Status StopRecordingSingleKeyPress();
  // Records a key and binds it to `macroId` in the device's active configuration. Waits on the
  // caller's task until a key comes, the hub stops, or the hub's time-out has passed by 5 s.
  base::Status RecordTriggerAndBindMacro(const std::string& macroId, const domains::Device& device);

  base::Result<domains::Binding> createKeyTriggerMacroBinding(const std::string& macroId, std::uint16_t code);
  base::Result<domains::Configuration> getActiveConfigForDevice(std::int64_t deviceId, std::int64_t userId);
  void resetDeviceIllumination(std::int64_t productId);

 private:
  void finish();

  RecordingContext ctx_;
  std::atomic<std::int32_t> currentlyRecording_{0};
  std::mutex mu_;  // guards the three below
  std::shared_ptr<base::Channel<bool>> recordingDone_;  // closed once to signal
  bool finished_ = true;
  std::vector<DeviceEventRecording> eventKeys_;
};

class macroRecording {
 public:
  explicit macroRecording(RecordingContext ctx) : ctx_(ctx), writer_{*ctx.services.devices, *ctx.services.deviceSupport},
                                                 helper_(ctx) {}

  // The "toggle_recording" command.
  base::Status recordMacroToggle(const std::string& params);
  base::Status addEvent(const nlohmann::json& data);
  base::Status stopRecordingCallback();

  recordingHelper& helper() { return helper_; }

 private:
  // With the recording lock held. The stored macro's id (empty when none was stored).
  base::Result<std::string> stopRecording(bool resetIllumination);
  base::Result<std::string> storeRecording();
  void writeBlink(bool on, std::int64_t productId);
  void startBlinkTask(std::int64_t productId);

  RecordingContext ctx_;
  DeviceWriter writer_;
  recordingHelper helper_;

  // The recording lock: the whole recording state below.
  std::mutex mu_;
  bool recording_ = false;
  std::int64_t recordedDevice_ = 0;
  std::int64_t blinkKey_ = 0;
  std::int64_t heldCount_ = 0;
  std::shared_ptr<base::Channel<bool>> endSignal_;  // to the whole-device blink task, when one runs
  std::vector<DeviceEventRecording> events_;
  std::map<std::tuple<std::uint8_t, std::uint8_t, std::uint16_t>, std::int64_t> heldKeys_;
};

}  // namespace core::utils::commandbindings::binding_execution
