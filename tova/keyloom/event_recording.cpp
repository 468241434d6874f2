// The macro event recorder: starts and stops, the collecting task and the records it sends.
#include "tova/keyloom/event_recording.h"

#include <bit>
#include <limits>
#include <shared_mutex>

#include "lib/base/channel.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "shared/panicprotection/panicprotection.h"

namespace tova::keyloom {

namespace {

constexpr std::size_t kQueueCapacity = 50;
constexpr std::uint8_t kMouseButton = 0, kKeyboardKey = 2, kPause = 4;
// Keys from this usage up (the modifiers' and the reserved range) are not recorded.
constexpr std::uint16_t kFirstUnrecordedKey = 232;

}  // namespace

base::JsonFields DeviceEventRecording::JsonDecl() {
  using T = DeviceEventRecording;
  return {"DeviceEventRecording",
          {base::JsonField<&T::Function>("type"), base::JsonField<&T::Page>("page"), base::JsonField<&T::Code>("code"),
           base::JsonField<&T::Data>("extraData"), base::JsonField<&T::Timestamp>("timestamp"),
           base::JsonField<&T::EventNum>("EventNum")}};
}

std::chrono::nanoseconds RecordingTimeout(std::int64_t seconds) {
  using ns = std::chrono::nanoseconds;
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<ns::rep>::max() / 1'000'000'000;
  if (seconds <= 0) return ns::zero();
  if (seconds > kMaxSeconds) return ns::max();
  return std::chrono::seconds(seconds);
}

// One recording: its number, its time-out and its queue, shared by the recorder (while it runs)
// and its collecting task.
struct EventsRecorder::Recording {
  Recording(std::uint64_t n, std::chrono::nanoseconds t) : number(n), timeout(t) {}
  const std::uint64_t number;
  const std::chrono::nanoseconds timeout;
  base::Channel<::keyloom::DeviceEvent> eventsFromDriver{kQueueCapacity};
  // Requested when a stop begins, or when the start failed: senders leave, new events drop.
  std::stop_source stopping;
};

EventsRecorder::EventsRecorder(std::shared_ptr<event_distribution::IEventDistributor> distributor,
                               std::shared_ptr<IKeyloom> bridge, base::Clock& clock)
    : distributor_(std::move(distributor)), bridge_(std::move(bridge)), clock_(clock) {}

EventsRecorder::~EventsRecorder() {
  stop(std::nullopt);
  shutdown_.request_stop();
  // tasks_ waits for the collecting tasks as it goes, before the members they use.
}

bool EventsRecorder::IsRecording() const {
  std::shared_lock lock(recorderMutex_);
  return isRecording_;
}

base::Status EventsRecorder::StartRecording(std::chrono::nanoseconds timeout) {
  std::lock_guard control(controlMu_);
  if (isRecording_) return {};  // the running recording keeps its time-out
  auto recording = std::make_shared<Recording>(++lastNumber_, timeout);
  {
    // No sender holds the shared side now: with no recording running, every event drops at once.
    std::unique_lock lock(recorderMutex_);
    isRecording_ = true;
    current_ = recording;
  }
  tasks_.Start("Initializing Events Channel",
               [this, recording, shutdown = shutdown_.get_token()] { collect(recording, shutdown); });

  std::uint32_t code = 0;
  base::Status result = panicprotection::CallWithPanicProtectionReturnErrorOnPanic(
      [&] { code = bridge_->StartRecordingHIDEvents(); }, "Start Macro Recording", false);
  if (result && code != 0) result = base::Fail(base::Sprintf("Error code from startRecordingHIDEvents: %d", code));
  if (!result) {
    // The collecting task stays until its time-out, which then finds no recording of its own.
    recording->stopping.request_stop();
    std::unique_lock lock(recorderMutex_);
    isRecording_ = false;
    current_.reset();
  }
  base::LogDebug("Started event recording");
  return result;
}

void EventsRecorder::StopRecording() { stop(std::nullopt); }

void EventsRecorder::stop(std::optional<std::uint64_t> only) {
  std::lock_guard control(controlMu_);
  if (!isRecording_) return;
  std::shared_ptr<Recording> recording = current_;
  if (only && recording->number != *only) return;  // an older task's time-out
  // Senders waiting for room leave, and the library's thread is no longer held by us, so the
  // library can join it.
  recording->stopping.request_stop();
  (void)bridge_->StopRecordingHIDEvents();
  {
    std::unique_lock lock(recorderMutex_);
    panicprotection::CallWithPanicProtection([&] { (void)recording->eventsFromDriver.Close(); },
                                             "Closing events channel", false);
    isRecording_ = false;
    current_.reset();
  }
  base::LogDebug("Stopped event recording");
}

void EventsRecorder::EventReceived(const ::keyloom::DeviceEvent& event) {
  std::shared_lock lock(recorderMutex_);
  if (!isRecording_ || current_->stopping.stop_requested()) {
    ++dropped_;
    return;
  }
  // Waits while the queue is full, until the collecting task makes room or a stop begins.
  if (!current_->eventsFromDriver.Send(event, current_->stopping.get_token())) ++dropped_;
}

void EventsRecorder::send(const DeviceEventRecording& record) {
  distributor_->BroadcastToAllGroups(kRecordedDeviceEvent, record);
  ++recorded_;
}

void EventsRecorder::collect(const std::shared_ptr<Recording>& recording, std::stop_token shutdown) {
  std::uint64_t lastEventTimestamp = 0;
  std::uint32_t eventSequenceCount = 0;
  for (;;) {
    std::optional<::keyloom::DeviceEvent> event;
    bool closed = false, timedOut = false;
    // Each event re-arms the full time-out.
    base::Select(clock_)
        .Recv(recording->eventsFromDriver,
              [&](std::optional<::keyloom::DeviceEvent> e) {
                if (e) {
                  event = *e;
                } else {
                  closed = true;
                }
              })
        .After(recording->timeout, [&] { timedOut = true; })
        .Stop(shutdown, [&] { closed = true; })
        .Run();
    if (closed) return;
    if (timedOut) {
      distributor_->BroadcastToAllGroups(kStoppedDeviceEventRecording, base::JsonAny());
      stop(recording->number);
      return;
    }
    if (!event) return;

    if (event->Function == kKeyboardKey && event->Code >= kFirstUnrecordedKey) {
      ++dropped_;
      continue;
    }
    if (lastEventTimestamp != 0 && lastEventTimestamp < event->Timestamp) {
      send({kPause, 0, 0, static_cast<std::uint32_t>(event->Timestamp - lastEventTimestamp), 0, ++eventSequenceCount});
    }
    lastEventTimestamp = event->Timestamp;
    std::uint16_t code = event->Code;
    // The library reports a button as its bit; the macro wants its number, 1 to 8.
    if (event->Function == kMouseButton && code <= 0x80 && std::has_single_bit(code)) {
      code = static_cast<std::uint16_t>(std::countr_zero(code) + 1);
    }
    send({event->Function, event->Page, code, event->Data, event->Timestamp, ++eventSequenceCount});
  }
}

}  // namespace tova::keyloom
