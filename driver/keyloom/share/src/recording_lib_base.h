// The platform-independent half of raw-input recording: the input callback and its delivery.
// The subclass watches the devices while a callback is installed.
//
// Threading: SetInputCallback runs on the caller's thread; NotifyInputListener on the recording
// thread. The callback pointer is replaced without a lock (an atomic, so that the recording
// thread reads a whole pointer); a replacement takes effect with the next event.
#pragma once

#include <atomic>

#include "driver/keyloom/share/inc/keyloom.h"

namespace driver::keyloom {

class RecordingLibBase {
 public:
  using Callback = KeyloomCallback;

  RecordingLibBase() = default;
  virtual ~RecordingLibBase() = default;
  RecordingLibBase(const RecordingLibBase&) = delete;
  RecordingLibBase& operator=(const RecordingLibBase&) = delete;

  virtual int Initialize() = 0;
  // A function starts recording (or replaces the function of a running recording); null stops.
  virtual void SetInputCallback(Callback fn) { inputCallback_ = fn; }
  // Calls the input callback, if any, synchronously.
  virtual void NotifyInputListener(DeviceEvent* event) {
    if (Callback fn = inputCallback_) fn(event);
  }

 protected:
  Callback inputCallback() const { return inputCallback_; }

  std::atomic<Callback> inputCallback_{nullptr};
};

}  // namespace driver::keyloom
