// The receiver of command-binding notices: the user client that registered for them. The
// playback task calls AsyncCallback once per command step, with the cached reference and one
// argument (the step's command id widened to 64 bits).
//
// AsyncCallback runs on the playback task while the driver holds its play-queue and settings
// locks: an implementation queues the notice and returns; it never blocks and never calls back
// into the driver.
#pragma once

#include <cstdint>
#include <span>

#include "driver/kext/macro_records.h"

namespace driver::kext {

class CommandClient {
 public:
  virtual ~CommandClient() = default;
  virtual void AsyncCallback(const AsyncReference& reference, std::span<const uint64_t> arguments) = 0;
};

}  // namespace driver::kext
