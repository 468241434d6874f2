// The input-library bridge: the library calls, the lighting-sync switch, and the entry points
// with their handover to the listener.
#include "tova/keyloom/keyloom.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>

#include "driver/keyloom/share/inc/keyloom.h"
#include "lib/base/format.h"
#include "shared/panicprotection/guarded_tasks.h"
#include "shared/panicprotection/panicprotection.h"

namespace tova::keyloom {

static_assert(std::is_same_v<EntryPoint, KeyloomCallback>, "the entry points are the library's callback type");

// ---- The library ---------------------------------------------------------------------------

std::uint32_t LibKeyloom::Initialize() { return static_cast<std::uint32_t>(Keyloom_Initialize()); }

std::uint32_t LibKeyloom::SetCallback(std::uint32_t slot, EntryPoint fn) {
  return static_cast<std::uint32_t>(Keyloom_SetCallback(slot, fn));
}

std::uint32_t LibKeyloom::SendCommand(std::uint32_t flag, std::span<const std::uint8_t> buffer) {
  return static_cast<std::uint32_t>(
      Keyloom_SendCommand(flag, buffer.data(), static_cast<std::uint32_t>(buffer.size())));
}

// ---- The bridge ----------------------------------------------------------------------------

namespace {

// What the entry points reach; they carry no context. Made once and never destroyed: the
// library's threads may call in until the process ends.
struct Dispatch {
  std::atomic<std::shared_ptr<InputEventListener>> listener;
  panicprotection::GuardedTasks glimSyncTasks;
};

Dispatch& dispatch() {
  static Dispatch* d = new Dispatch;
  return *d;
}

}  // namespace

std::uint32_t RealKeyloom::InitKeyloom() {
  // Each call is made whatever the one before returned.
  const std::uint32_t init = native_->Initialize();
  const std::uint32_t triggers = native_->SetCallback(kTriggerSlot, &UniversalTriggerCallback);
  const std::uint32_t shortcuts = native_->SetCallback(kShortcutSlot, &UniversalTriggerShortcutCallback);
  return init | triggers | shortcuts;
}

std::uint32_t RealKeyloom::Initialize() { return InitKeyloom(); }

void RealKeyloom::SetEventListener(std::shared_ptr<InputEventListener> listener) {
  dispatch().listener.store(std::move(listener));
}

std::uint32_t RealKeyloom::EnableGlimSyncEvents() {
  const std::uint32_t trigger = native_->SetCallback(kGlimSyncTriggerSlot, &GlimSyncTriggerCallback);
  const std::uint32_t idle = native_->SetCallback(kGlimSyncResetIdleSlot, &GlimSyncResetIdleTimerCallback);
  return trigger | idle;
}

std::uint32_t RealKeyloom::DisableGlimSyncEvents() {
  const std::uint32_t trigger = native_->SetCallback(kGlimSyncTriggerSlot, nullptr);
  const std::uint32_t idle = native_->SetCallback(kGlimSyncResetIdleSlot, nullptr);
  return trigger | idle;
}

std::uint32_t RealKeyloom::SetEventState(std::string_view name, bool enabled) {
  std::lock_guard lock(mu_);
  if (name == kGlimSyncV1) {
    glimSyncV1EventsEnabled_ = enabled;
  } else if (name == kGlimSyncV2) {
    glimSyncV2EventsEnabled_ = enabled;
  } else {
    return 0;
  }
  return glimSyncV1EventsEnabled_ || glimSyncV2EventsEnabled_ ? EnableGlimSyncEvents() : DisableGlimSyncEvents();
}

std::uint32_t RealKeyloom::StartRecordingHIDEvents() { return native_->SetCallback(kRawInputSlot, &HIDInputCallback); }

std::uint32_t RealKeyloom::StopRecordingHIDEvents() { return native_->SetCallback(kRawInputSlot, nullptr); }

std::shared_ptr<IKeyloom> Instance() {
  // Never destroyed, like the listener slot: nothing in the hub shuts the library down.
  static auto* instance = new std::shared_ptr<IKeyloom>(std::make_shared<RealKeyloom>(std::make_shared<LibKeyloom>()));
  return *instance;
}

void InitializeKeyloom(std::shared_ptr<InputEventListener> listener) {
  std::shared_ptr<IKeyloom> bridge = Instance();
  (void)bridge->Initialize();
  bridge->SetEventListener(std::move(listener));
}

// ---- Entry points --------------------------------------------------------------------------

namespace {

constexpr const char* kUniversalTriggerTask = "Universal Trigger Callback";

void Print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Runs `work` on a task under the guard named `name` and waits for it: the task ends on every
// way out, so the caller's thread is always released. Should no task be had, the work runs on
// the caller's thread under the same guard.
void RunOnTaskAndWait(std::function<void()> work, const char* name) noexcept {
  bool started = false;
  try {
    base::Task task = panicprotection::CallWithPanicProtectionInNewTask(work, name, false);
    started = true;
    task.Join();  // the handle's destructor joins as well, should this fail
  } catch (...) {
  }
  if (started) return;
  try {
    panicprotection::CallWithPanicProtection(work, name, false);
  } catch (...) {
  }
}

// Starts `work` on a lighting-sync task under the guard named `name` and returns.
void StartGlimSyncTask(std::function<void()> work, const char* name) noexcept {
  try {
    dispatch().glimSyncTasks.Start(name, std::move(work));
  } catch (...) {
    // No task could be started: this lighting-sync signal is dropped, as a busy library drops input.
  }
}

std::shared_ptr<InputEventListener> Listener() { return dispatch().listener.load(); }

UnivTrigger CopyTrigger(const void* record) {
  UnivTrigger t;
  std::memcpy(&t, record, sizeof t);
  return t;
}

}  // namespace

void UniversalTriggerCallback(void* record) noexcept {
  if (!record) return;
  const UnivTrigger t = CopyTrigger(record);
  RunOnTaskAndWait(
      [t] {
        if (t.kind != 0) {
          Print(base::Sprintf("Unrecognized UT kind %d", t.kind));
          return;
        }
        if (auto listener = Listener()) listener->OnKVECommandBinding(t.target);
      },
      kUniversalTriggerTask);
}

void UniversalTriggerShortcutCallback(void* record) noexcept {
  if (!record) return;
  const UnivTrigger t = CopyTrigger(record);
  RunOnTaskAndWait(
      [t] {
        if (t.kind != 1) {
          Print(base::Sprintf("Unrecognized UT kind %d in goUniversalTriggerShortcutCallback", t.kind));
          return;
        }
        if (auto listener = Listener()) listener->OnKeyboardShortcut(t.target);
      },
      kUniversalTriggerTask);
}

void HIDInputCallback(void* record) noexcept {
  if (!record) return;
  ::DeviceEvent raw;
  std::memcpy(&raw, record, sizeof raw);
  const ::keyloom::DeviceEvent event{raw.type, raw.page, raw.code, raw.extraData, raw.timestamp};
  try {
    panicprotection::CallWithPanicProtection(
        [&event] {
          if (auto listener = Listener()) {
            listener->OnHIDEvent(event);
          } else {
            Print("eventListener is nil");
          }
        },
        "Device Event Callback", false);
  } catch (...) {
  }
}

void GlimSyncTriggerCallback(void* record) noexcept {
  if (!record) return;
  GlimSyncTriggerData data;
  std::memcpy(&data, record, sizeof data);
  const std::uint8_t source = data.source;
  const std::uint16_t code = data.code;
  StartGlimSyncTask(
      [source, code] {
        if (auto listener = Listener()) listener->OnGlimSyncTrigger(source, code);
      },
      "Glim Sync Trigger Callback");
}

void GlimSyncResetIdleTimerCallback(void*) noexcept {
  StartGlimSyncTask(
      [] {
        if (auto listener = Listener()) listener->OnGlimSyncResetIdleTimer();
      },
      "Glim Sync Reset Idle Callback");
}

std::int64_t RunningGlimSyncTasks() { return dispatch().glimSyncTasks.Running(); }

}  // namespace tova::keyloom
