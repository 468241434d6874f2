// Test support: a notification server (org.freedesktop.Notifications) as a peer on a private
// bus, as much of it as a client uses: GetCapabilities (the capabilities given), Notify (kept,
// answered with ids counted from 1), CloseNotification (kept), and the user's side, ActionInvoked
// and NotificationClosed, emitted on demand. Destroying it (or Stop) is the server going away.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "platform/dbus/testing/private_bus.h"

namespace platform::user_notifications::testing {

class FakeNotificationServer {
 public:
  struct Note {
    uint32_t id = 0;
    std::string appName, summary, body;
    std::vector<std::string> actions;
    std::string appIcon;
    // The hints with text and boolean values ("true"/"false"); others are left out.
    std::map<std::string, std::string> hints;
  };

  static base::Result<std::unique_ptr<FakeNotificationServer>> Start(
      const ::platform::dbus::testing::PrivateBus& bus,
      std::vector<std::string> capabilities = {"actions", "body", "body-markup"});
  ~FakeNotificationServer();

  std::vector<Note> Notes() const;
  std::vector<uint32_t> Closes() const;
  // The user clicked action `key` of notification `id`, or the notification closed (reason 2:
  // dismissed by the user).
  base::Status Action(uint32_t id, const std::string& key);
  base::Status Closed(uint32_t id, uint32_t reason = 2);
  ::platform::dbus::testing::Peer& peer() { return *peer_; }

 private:
  FakeNotificationServer() = default;
  static int GetCapabilities(sd_bus_message* m, void* userdata, sd_bus_error*);
  static int Notify(sd_bus_message* m, void* userdata, sd_bus_error*);
  static int CloseNotification(sd_bus_message* m, void* userdata, sd_bus_error*);
  static const sd_bus_vtable kVtable[];

  std::vector<std::string> caps_;
  mutable std::mutex mu_;  // guards the three below (the peer's thread writes them)
  std::vector<Note> notes_;
  std::vector<uint32_t> closes_;
  uint32_t next_ = 0;
  std::unique_ptr<::platform::dbus::testing::Peer> peer_;  // last: it ends first
};

}  // namespace platform::user_notifications::testing
