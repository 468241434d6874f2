// A fake screensaver on a private session bus (platform/dbus/testing): one peer serving
// GetActive and emitting ActiveChanged(b) under one or both service names (a GNOME desktop owns
// both from one connection and signals on each). Impostor emits the signals from a connection
// that owns no name. Signals of one peer arrive in the order sent; those of different
// connections may not.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "platform/dbus/testing/private_bus.h"

namespace platform::power::testing {

inline constexpr const char* kFreedesktopScreenSaver = "org.freedesktop.ScreenSaver";
inline constexpr const char* kGnomeScreenSaver = "org.gnome.ScreenSaver";

class FakeScreenSaver {
 public:
  // Serves each of `services` (the two above) at its usual path, answering GetActive with `active`.
  static base::Result<std::unique_ptr<FakeScreenSaver>> Start(const dbus::testing::PrivateBus& bus,
                                                              const std::vector<std::string>& services,
                                                              bool active = false);
  ~FakeScreenSaver();
  // Sets the state and emits ActiveChanged under each name.
  base::Status SetActive(bool active);
  // The same for one of the names only (each name keeps a state of its own).
  base::Status SetActive(const std::string& service, bool active);
  // GetActive calls answered so far (all names). Signals sent after an answer arrive after it.
  int GetActiveCalls() const;
  // Emits ActiveChanged(active) for each name's interface from another connection.
  base::Status Impostor(bool active);

 private:
  struct Impl;
  explicit FakeScreenSaver(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::power::testing
