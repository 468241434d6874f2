// The distributed notification centre: notices one program posts for any other of the user's
// programs to hear. Each notice has a name, an object and a user-information dictionary of
// integers, and is delivered at once.
//
// On Linux a notice is a D-Bus signal on the user's session bus, sent through sd-bus: object path
// "/distnotify/" + name, interface "distnotify." + name, member the object, and one argument, the
// dictionary as a{sv} with int32 values. Without a reachable session bus nothing is sent. Tests
// install the recording form.
//
// Threads: Post may be called from any thread; the session-bus form opens one connection per
// process on first use and serialises its sends.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::distnotify {

struct Notice {
  std::string name;
  std::string object;
  std::map<std::string, int32_t> userInfo;
  bool operator==(const Notice&) const = default;
};

class Center {
 public:
  virtual ~Center() = default;
  virtual void Post(const Notice& notice) = 0;
};

// Keeps every notice posted, for tests.
class RecordingCenter final : public Center {
 public:
  void Post(const Notice& notice) override;
  std::vector<Notice> Notices() const;

 private:
  mutable std::mutex m_;
  std::vector<Notice> notices_;
};

// The user's session bus (DBUS_SESSION_BUS_ADDRESS, else the default); sends nothing when the bus
// cannot be reached.
std::unique_ptr<Center> NewSessionBusCenter();

// The process's centre: the session-bus form unless a test installed another.
Center& DefaultCenter();
// Installs a centre (null restores the session-bus form); the caller keeps it alive meanwhile.
void SetCenterForTesting(Center* center);

}  // namespace platform::distnotify
