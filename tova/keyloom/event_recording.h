// The macro event recorder: while the user records a macro in the client, the raw keyboard and
// mouse events of the input library are numbered, pauses between them measured, and each record
// broadcast as "recordedDeviceEvent" to all groups of relay "local". A recording ends by request,
// or by itself once its time-out passes without input, which alone broadcasts
// "stoppedDeviceEventRecording".
//
// Records are the user's keystrokes, passwords among them: they are broadcast and counted, never
// logged.
//
// Threading and locks. `EventReceived` runs on the library's recording thread (and on request
// tasks of the administrator's route); each recording has one collecting task, the only reader
// of its queue, which also owns the recording's last time stamp and sequence count. Lock order:
// `controlMu_` (serialises whole starts and stops), then `recorderMutex_` (shared: a sender
// putting an event into the queue; exclusive: installing, closing and clearing the recording).
// A stop first marks its recording as stopping, which releases senders waiting on a full queue
// and makes later events drop at once, then clears the library's raw-input slot (the library
// joins its recording thread, which can no longer be held by the recorder), and only then takes
// the exclusive side to close the queue. An event that arrives while no recording runs, or
// while one is stopping, is dropped at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/sync.h"
#include "lib/base/timer.h"
#include "shared/event_distribution/event_distributor.h"
#include "shared/panicprotection/guarded_tasks.h"
#include "shared/types/keyloom/device_event.h"
#include "tova/keyloom/keyloom.h"

namespace tova::keyloom {

inline constexpr std::string_view kRecordedDeviceEvent = "recordedDeviceEvent";
inline constexpr std::string_view kStoppedDeviceEventRecording = "stoppedDeviceEventRecording";

// The record sent per event: the event's five fields and its number in the recording.
struct DeviceEventRecording {
  std::uint8_t Function = 0;
  std::uint8_t Page = 0;
  std::uint16_t Code = 0;
  std::uint32_t Data = 0;
  std::uint32_t Timestamp = 0;
  std::uint32_t EventNum = 0;
  bool operator==(const DeviceEventRecording&) const = default;
  static base::JsonFields JsonDecl();
};

// What the input listener sees of the recorder.
class eventReceiver {
 public:
  virtual ~eventReceiver() = default;
  // Queues one raw event of the running recording; never fails, waits only while the queue is
  // full and the recording runs.
  virtual void EventReceived(const ::keyloom::DeviceEvent& event) = 0;
};

// What the main API's handlers see of it.
class IEventsRecorder : public eventReceiver {
 public:
  // Starts a recording that ends after `timeout` without input (0: right away); a start while
  // one runs does nothing and succeeds. A library code other than 0 is the error "Error code
  // from startRecordingHIDEvents: <code>".
  virtual base::Status StartRecording(std::chrono::nanoseconds timeout) = 0;
  // Ends the running recording, broadcasting nothing; does nothing when none runs.
  virtual void StopRecording() = 0;
};

class EventsRecorder final : public IEventsRecorder {
 public:
  // Records go to `distributor`'s all groups; the raw-input slot is switched through `bridge`;
  // time-outs are measured on `clock`.
  EventsRecorder(std::shared_ptr<event_distribution::IEventDistributor> distributor, std::shared_ptr<IKeyloom> bridge,
                 base::Clock& clock = base::SystemClock());
  // Stops a running recording and waits for every collecting task.
  ~EventsRecorder() override;
  EventsRecorder(const EventsRecorder&) = delete;
  EventsRecorder& operator=(const EventsRecorder&) = delete;

  base::Status StartRecording(std::chrono::nanoseconds timeout) override;
  void StopRecording() override;
  void EventReceived(const ::keyloom::DeviceEvent& event) override;

  bool IsRecording() const;
  // Collecting tasks not yet ended.
  std::int64_t CollectingTasks() const { return tasks_.Running(); }
  // Records broadcast, and events dropped (no recording, a stop under way, or a key code of 232
  // or more), since the recorder was made.
  std::uint64_t Recorded() const { return recorded_; }
  std::uint64_t Dropped() const { return dropped_; }

 private:
  struct Recording;
  // Ends the running recording; with `only`, just when it is that recording.
  void stop(std::optional<std::uint64_t> only);
  void collect(const std::shared_ptr<Recording>& recording, std::stop_token shutdown);
  void send(const DeviceEventRecording& record);

  std::shared_ptr<event_distribution::IEventDistributor> distributor_;
  std::shared_ptr<IKeyloom> bridge_;
  base::Clock& clock_;
  std::mutex controlMu_;                  // before recorderMutex_
  std::uint64_t lastNumber_ = 0;          // guarded by controlMu_
  mutable base::RWMutex recorderMutex_;
  bool isRecording_ = false;              // written under both locks, read under either
  std::shared_ptr<Recording> current_;    // written under both locks, read under either
  std::atomic<std::uint64_t> recorded_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::stop_source shutdown_;             // ends the collecting tasks when the recorder goes
  panicprotection::GuardedTasks tasks_;   // last: its destructor waits before the rest goes
};

// The route's seconds as the recorder's duration: a negative count is 0, a huge one saturates.
std::chrono::nanoseconds RecordingTimeout(std::int64_t seconds);

}  // namespace tova::keyloom
