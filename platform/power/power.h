// The system's sleep and wake notices, as the device library needs them: "will sleep", which
// the system waits for (the acknowledgement is the handler's return), and "did wake".
//
// Back ends: logind over the system bus (a delay inhibitor held while awake, closed once the
// will-sleep handler has returned), a null one that never fires, and a simulated one for tests.
// The choice is made once, from KVE_POWER_BACKEND ("logind", the default, or "none").
//
// Threads: a source calls its handlers one at a time, on a thread of its own (the simulated one
// on the caller's); after Stop has returned no handler runs.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lib/base/error.h"

namespace platform::power {

inline constexpr const char* kEnvBackend = "KVE_POWER_BACKEND";

struct Handlers {
  std::function<void()> willSleep;  // the system goes to sleep once this has returned
  std::function<void()> didWake;
};

class Source {
 public:
  virtual ~Source() = default;
  // Starts delivering notices. An error leaves the source without notices.
  virtual base::Status Start(Handlers handlers) = 0;
  // Stops delivering and waits for a handler under way.
  virtual void Stop() = 0;
};

// Fires nothing.
std::unique_ptr<Source> NewNullSource();
// logind (org.freedesktop.login1) on the system bus; DBUS_SYSTEM_BUS_ADDRESS names another bus.
// Start fails when the bus or logind cannot be reached.
std::unique_ptr<Source> NewLogindSource();

// The source KVE_POWER_BACKEND chooses, already started with `handlers`. A logind that cannot be
// reached gives the null source and a note saying why (empty otherwise) for the caller's log.
struct Started {
  std::unique_ptr<Source> source;
  std::string note;
};
Started StartFromEnvironment(Handlers handlers);

// Notices on demand: Sleep runs the will-sleep handler on the caller's thread and counts the
// acknowledgement once it has returned; Wake runs the did-wake handler.
class SimSource final : public Source {
 public:
  base::Status Start(Handlers handlers) override;
  void Stop() override;
  void Sleep();
  void Wake();
  int Acknowledged() const { return acknowledged_; }

 private:
  Handlers handlers_;
  bool started_ = false;
  int acknowledged_ = 0;
};

}  // namespace platform::power
