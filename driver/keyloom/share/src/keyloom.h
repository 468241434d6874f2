// The library's one object behind the C interface: it owns the listener (which carries the
// trigger and shortcut tables) and the recorder, walks command packets and installs callbacks.
//
// Threading: the hub calls in from its own threads; Initialize is serialised, the tables guard
// themselves, and callback slots are replaced without a lock (see ut_listener_base.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "driver/keyloom/share/inc/keyloom.h"
#include "driver/keyloom/share/src/recording_lib_base.h"
#include "driver/keyloom/share/src/ut_listener_base.h"

namespace platform::hid_manager {
class System;
}

namespace driver::keyloom {

// One chunk of a command packet; payload points into the caller's packet.
struct DeviceChunk {
  uint32_t commandId = 0;
  uint32_t length = 0;
  const uint8_t* payload = nullptr;
};

class Keyloom {
 public:
  // The process-wide instance, made on first use and destroyed at process exit; it makes the
  // process-wide listener and recorder over the HID system the environment chooses.
  static Keyloom& Instance();
  // An instance over a given listener and recorder, which the caller keeps (tests).
  Keyloom(UTListenerBase* listener, RecordingLibBase* recorder);
  ~Keyloom();
  Keyloom(const Keyloom&) = delete;
  Keyloom& operator=(const Keyloom&) = delete;

  int32_t Initialize();
  // The packet's chunks in order; see keyloom.h for the rules. Initialises first if needed.
  int32_t SendCommand(uint32_t flag, const uint8_t* data, uint32_t length);
  int32_t HandleUnivTrig(const DeviceChunk& chunk);
  int32_t SetCallback(uint32_t type, KeyloomCallback fn);

 private:
  Keyloom() = default;
  void EnsureInitialized();

  const bool processWide_ = true;
  std::mutex initMutex_;
  std::atomic<bool> initialized_{false};
  UTListenerBase* listener_ = nullptr;
  RecordingLibBase* recorder_ = nullptr;
  std::shared_ptr<platform::hid_manager::System> system_;  // process-wide instance only
};

// Runs an export's body: an exception that escapes it becomes KEYLOOM_EXCEPTION.
template <class F>
int32_t Guard(F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return KEYLOOM_EXCEPTION;
  }
}

}  // namespace driver::keyloom
