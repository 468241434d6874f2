#include "core/utils/commandbindings/binding_execution/recording.h"

#include <time.h>

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "core/db/configurations.h"
#include "core/models/user/user.h"
#include "core/utils/commandbindings/binding_execution/interfaces.h"
#include "core/utils/commandbindings/binding_execution/params.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/task_set.h"
#include "lib/base/timer.h"
#include "shared/panicprotection/panicprotection.h"
#include "shared/types/trigger.h"

namespace core::utils::commandbindings::binding_execution {

using namespace std::chrono_literals;

namespace {

constexpr auto kBlinkPeriod = 500ms;
// The hub ends a recording after its time-out; a trigger recording whose stop notice never
// comes ends this much later, as a stop notice would end it.
constexpr auto kTriggerRecordingLimit = std::chrono::seconds(kRecordingTimeoutSeconds) + 5s;

void StartGuarded(RecordingContext& ctx, const std::string& name, std::function<void()> fn) {
  ctx.tasks.Start(name, [name, fn = std::move(fn)] { panicprotection::CallWithPanicProtection(fn, name, false); });
}

// "MM-DD HH-MM-SS" of the local time.
std::string LocalStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return base::Sprintf("%02d-%02d %02d-%02d-%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

Interfaces& SlotsOf(Services& s) { return s.interfaces ? *s.interfaces : Installed(); }

}  // namespace

base::JsonFields DeviceEventRecording::JsonDecl() {
  return {"DeviceEventRecording",
          {base::JsonField<&DeviceEventRecording::Type>("type"), base::JsonField<&DeviceEventRecording::Page>("page"),
           base::JsonField<&DeviceEventRecording::Code>("code"),
           base::JsonField<&DeviceEventRecording::ExtraData>("extraData"),
           base::JsonField<&DeviceEventRecording::Timestamp>("timestamp"),
           base::JsonField<&DeviceEventRecording::EventNum>("EventNum")}};
}

// ---------------------------------------------------------------------------------------------
// The recording started and stopped by the command.

base::Status macroRecording::recordMacroToggle(const std::string& params) {
  std::lock_guard lock(mu_);
  recordMacroParams p;
  if (auto st = base::JsonUnmarshal(params, p); !st) {
    return base::Fail(base::Sprintf("error unmarshaling record macro data from string: %s", params));
  }
  base::LogInfo("params: %#v\n", p);
  auto device = ctx_.services.devices->Find(p.DeviceId);
  if (!device) return base::Fail(base::Sprintf("error getting device info for deviceId %x: %s", p.DeviceId, device.error()));

  if (recording_) {
    const bool binding = p.BindKey && p.DeviceId == recordedDevice_;
    auto macroId = stopRecording(!binding);
    if (!macroId) return base::Fail(base::Sprintf("error stopping recording %x: %s", p.DeviceId, macroId.error()));
    if (macroId->empty()) return {};
    if (binding) (void)helper_.RecordTriggerAndBindMacro(*macroId, *device);
    return {};
  }

  recording_ = true;
  recordedDevice_ = p.DeviceId;
  blinkKey_ = p.Hid;
  heldCount_ = 0;
  endSignal_.reset();
  events_.clear();
  heldKeys_.clear();
  if (p.Hid > 0 && p.Hid < kCodesEnd && writer_.deviceSupportsSetKeyToBlink(p.DeviceId)) {
    (void)writer_.setKeyToBlink(p.DeviceId, static_cast<std::uint8_t>(p.Hid), true);
  } else if (p.Hid == 0) {
    startBlinkTask(device->ConnectedProductId);
  }
  ctx_.services.macros->StartRecording(
      kRecordingTimeoutSeconds, [this](const nlohmann::json& data) { return addEvent(data); },
      [this] { return stopRecordingCallback(); });
  return {};
}

void macroRecording::writeBlink(bool on, std::int64_t productId) {
  (void)ctx_.services.deviceSupport->WriteToDevice(static_cast<std::uint32_t>(productId), on ? kRedOn : kRedOff, true);
}

void macroRecording::startBlinkTask(std::int64_t productId) {
  auto end = std::make_shared<base::Channel<bool>>(0);
  endSignal_ = end;
  StartGuarded(ctx_, "Blink Device", [this, end, productId] {
    // Closed however the task ends, so the stop never waits for a task that is gone.
    struct Closer {
      base::Channel<bool>& ch;
      ~Closer() { (void)ch.Close(); }
    } closer{*end};
    bool on = true;
    writeBlink(on, productId);
    auto deadline = ctx_.clock.Now() + kBlinkPeriod;
    for (;;) {
      std::optional<bool> reset;
      bool stopped = false;
      base::Select(ctx_.clock)
          .Recv(*end, [&](std::optional<bool> v) { reset = v.value_or(true); })
          .Until(deadline)
          .Stop(ctx_.stop, [&] { stopped = true; })
          .Run();
      if (stopped) return;
      if (reset) {
        if (*reset) {
          (void)ctx_.services.deviceSupport->WriteToDevice(static_cast<std::uint32_t>(productId), kResetIllumination, true);
        } else {
          base::LogDebug("Not reseting illumination yet, should start recording key trigger");
        }
        return;
      }
      on = !on;
      writeBlink(on, productId);
      deadline += kBlinkPeriod;
    }
  });
}

base::Status macroRecording::addEvent(const nlohmann::json& data) {
  std::lock_guard lock(mu_);
  DeviceEventRecording event;
  if (auto st = base::JsonFromValue(data, event); !st) {
    base::LogError("Error trying to decode data into structure: %v", st.error());
    return st;
  }
  if (!recording_) return {};
  if (events_.size() + static_cast<std::size_t>(heldCount_) >= kMaxRecordedEvents) {
    auto stopped = stopRecording(true);
    if (!stopped) return base::Fail(stopped.error());
    return {};
  }
  events_.push_back(event);
  if (event.Type == 2 || event.Type == 0) {
    const auto key = std::make_tuple(event.Type, event.Page, event.Code);
    if (event.ExtraData == 1) {
      ++heldKeys_[key];
      ++heldCount_;
    } else if (event.ExtraData == 0) {
      // A release of a key pressed before the recording began holds nothing.
      auto held = heldKeys_.find(key);
      if (held != heldKeys_.end()) {
        --heldCount_;
        if (--held->second == 0) heldKeys_.erase(held);
      }
    }
  }
  return {};
}

base::Status macroRecording::stopRecordingCallback() {
  std::lock_guard lock(mu_);
  if (!recording_) return {};
  auto stopped = stopRecording(true);
  if (!stopped) return base::Fail(stopped.error());
  return {};
}

base::Result<std::string> macroRecording::stopRecording(bool resetIllumination) {
  ctx_.services.macros->StopRecording();
  recording_ = false;
  if (blinkKey_ > 0 && blinkKey_ < kCodesEnd) {
    (void)writer_.setKeyToBlink(recordedDevice_, static_cast<std::uint8_t>(blinkKey_), false);
  }
  auto stored = storeRecording();
  if (endSignal_) {
    const bool reset = resetIllumination || !stored || stored->empty();
    (void)endSignal_->Send(reset);
    endSignal_.reset();
  }
  return stored;
}

base::Result<std::string> macroRecording::storeRecording() {
  if (events_.empty()) return std::string();
  std::vector<DeviceEventRecording> events = events_;
  std::stable_sort(events.begin(), events.end(),
                   [](const auto& a, const auto& b) { return a.EventNum < b.EventNum; });
  const std::uint32_t last = events.back().Timestamp;
  for (const auto& [key, count] : heldKeys_) {
    for (std::int64_t i = 0; i < count; ++i) {
      DeviceEventRecording release;
      std::tie(release.Type, release.Page, release.Code) = key;
      release.Timestamp = last;
      events.push_back(release);
    }
  }
  auto json = base::JsonMarshal(events);
  if (!json) return std::unexpected(json.error());
  auto user = ctx_.services.users->GetCurrent();
  if (!user) return std::unexpected(user.error());
  auto title = SlotsOf(ctx_.services).currentWindowTitle.Get();
  const std::string name = (title ? title() : std::string("Macro")) + " " + LocalStamp();
  auto id = ctx_.services.macros->Create(user->Id, name, *json, kRecordingOptions);
  if (!id) return std::unexpected(id.error());
  if (auto st = ctx_.services.macros->MarkAsNew(*id); !st) return std::unexpected(st.error());
  return *id;
}

// ---------------------------------------------------------------------------------------------
// The on-the-fly recorder.

base::Status recordingHelper::RecordSingleKeyPress(const domains::Device& device) {
  std::int32_t idle = 0;
  if (!currentlyRecording_.compare_exchange_strong(idle, 1)) {
    finish();
    return {};
  }
  std::shared_ptr<base::Channel<bool>> done;
  {
    std::lock_guard lock(mu_);
    recordingDone_ = std::make_shared<base::Channel<bool>>(0);
    done = recordingDone_;
    finished_ = false;
    eventKeys_.clear();
  }
  const std::int64_t pid = device.ConnectedProductId;
  StartGuarded(ctx_, "Trigger Recording Steady Illumination", [this, done, pid] {
    (void)ctx_.services.deviceSupport->WriteToDevice(static_cast<std::uint32_t>(pid), kRedOn, true);
    while (currentlyRecording_.load() == 1) {
      bool stopped = false;
      base::Select(ctx_.clock).Recv(*done, [] {}).Stop(ctx_.stop, [&] { stopped = true; }).Run();
      if (stopped) return;
      if (done->Closed()) break;
    }
    resetDeviceIllumination(pid);
  });
  ctx_.services.macros->StartRecording(
      kRecordingTimeoutSeconds, [this](const nlohmann::json& data) { return AddSingleKeyEvent(data); },
      [this] { return StopRecordingSingleKeyPress(); });
  return {};
}

void recordingHelper::finish() {
  std::shared_ptr<base::Channel<bool>> done;
  {
    std::lock_guard lock(mu_);
    if (finished_) return;
    finished_ = true;
    done = recordingDone_;
  }
  ctx_.services.macros->StopRecording();
  currentlyRecording_.store(0);
  if (done) (void)done->Close();
}

base::Status recordingHelper::AddSingleKeyEvent(const nlohmann::json& data) {
  DeviceEventRecording event;
  if (auto st = base::JsonFromValue(data, event); !st) {
    base::LogError("Error trying to decode data into structure: %v", st.error());
    return st;
  }
  // The key is the user's input: only the kind of event is logged.
  base::LogDebug("Recording helper: AddSingleKeyEvent got event of type %d", event.Type);
  if (currentlyRecording_.load() != 1 || event.Type != 2) return {};
  {
    std::lock_guard lock(mu_);
    if (finished_ || !eventKeys_.empty()) return {};
    eventKeys_.push_back(event);
  }
  finish();
  return {};
}

base::Status recordingHelper::StopRecordingSingleKeyPress() {
  finish();
  return {};
}

void recordingHelper::resetDeviceIllumination(std::int64_t productId) {
  base::LogDebug("Reseting all illumination for device %d", productId);
  (void)ctx_.services.deviceSupport->WriteToDevice(static_cast<std::uint32_t>(productId), kResetIllumination, true);
}

base::Result<domains::Binding> recordingHelper::createKeyTriggerMacroBinding(const std::string& macroId,
                                                                            std::uint16_t code) {
  types::Trigger trigger;
  trigger.HIDCode = code;
  trigger.Page = 1;
  trigger.Type = 2;
  trigger.Direction = 1;
  auto text = base::JsonMarshal(trigger);
  if (!text) return std::unexpected(text.error());
  domains::Binding binding;
  binding.TriggerData = *text;
  binding.Type = domains::kBindingMacro;
  binding.MacroId = macroId;
  binding.PlaybackOptionsData = kTriggerPlaybackOptions;
  return binding;
}

base::Result<domains::Configuration> recordingHelper::getActiveConfigForDevice(std::int64_t deviceId,
                                                                              std::int64_t userId) {
  auto config = db::LastActiveConfigurationFor(deviceId, userId);
  if (!config) base::LogError("Could not get last active config for device (%d): %v", deviceId, config.error());
  return config;
}

base::Status recordingHelper::RecordTriggerAndBindMacro(const std::string& macroId, const domains::Device& device) {
  if (macroId.empty()) {
    resetDeviceIllumination(device.ConnectedProductId);
    base::LogError("no macroId passed in to RecordTriggerAndBindMacro");
    return base::Fail("no macroId passed in to RecordTriggerAndBindMacro");
  }
  if (auto st = RecordSingleKeyPress(device); !st) {
    base::LogError("Recording single key press failed: %v", st.error());
    return st;
  }
  std::shared_ptr<base::Channel<bool>> done;
  {
    std::lock_guard lock(mu_);
    done = recordingDone_;
  }
  // Without a limit a hub that never answers would hold every later command.
  const auto limit = ctx_.clock.Now() + kTriggerRecordingLimit;
  while (currentlyRecording_.load() == 1) {
    bool late = false, stopped = false;
    base::Select(ctx_.clock)
        .Recv(*done, [] {})
        .Until(limit, [&] { late = true; })
        .Stop(ctx_.stop, [&] { stopped = true; })
        .Run();
    if (late || stopped) {
      base::LogWarn("No key recorded for the trigger and no stop from the hub: the recording ends");
      finish();
    }
  }
  std::vector<DeviceEventRecording> keys;
  {
    std::lock_guard lock(mu_);
    keys = eventKeys_;
  }
  if (keys.empty()) {
    base::LogError("No recorded event keys found in slice");
    return base::Fail("No recorded event keys found in slice");
  }
  auto binding = createKeyTriggerMacroBinding(macroId, keys.front().Code);
  if (!binding) {
    base::LogError("Failed to create key trigger macro binding: %v", binding.error());
    return base::Fail(binding.error());
  }
  base::LogDebug("Created binding for new quick recording: %s", binding->TriggerData);
  auto user = ctx_.services.users->GetCurrent();
  if (!user) {
    base::LogError("Getting current user failed in RecordTriggerAndBindMacro with error: %v", user.error());
    return base::Fail(user.error());
  }
  auto config = getActiveConfigForDevice(device.Id, user->Id);
  if (!config) {
    base::LogError("Failed to get active config: %v", config.error());
    return base::Fail(config.error());
  }
  config->Bindings.push_back(*binding);
  base::LogDebug("Updating active configuration with new binding...");
  return ctx_.services.configurations->UpdateAndDeploy(user->Id, "command", *config);
}

}  // namespace core::utils::commandbindings::binding_execution
