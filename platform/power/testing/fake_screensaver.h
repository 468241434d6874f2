// A fake screensaver on a private session bus (platform/dbus/testing): one peer serving
// GetActive and emitting ActiveChanged(b) under one service name, freedesktop's or GNOME's.
// Several may share a bus; Impostor emits the signal from a connection that owns no name.
#pragma once

#include <memory>
#include <string>

#include "lib/base/error.h"
#include "platform/dbus/testing/private_bus.h"

namespace platform::power::testing {

inline constexpr const char* kFreedesktopScreenSaver = "org.freedesktop.ScreenSaver";
inline constexpr const char* kGnomeScreenSaver = "org.gnome.ScreenSaver";

class FakeScreenSaver {
 public:
  // Serves `service` (one of the two above) at its usual path, answering GetActive with `active`.
  static base::Result<std::unique_ptr<FakeScreenSaver>> Start(const dbus::testing::PrivateBus& bus,
                                                              const std::string& service, bool active = false);
  ~FakeScreenSaver();
  // Sets the state and emits ActiveChanged.
  base::Status SetActive(bool active);
  // Emits ActiveChanged(active) for this service's interface from another connection.
  base::Status Impostor(bool active);

 private:
  struct Impl;
  explicit FakeScreenSaver(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::power::testing
