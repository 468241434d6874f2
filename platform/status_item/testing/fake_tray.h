// Test support: the desktop's tray as peers on a private bus. FakeWatcher owns
// org.kde.StatusNotifierWatcher and keeps every item that registers (destroying it is the
// watcher going away); TrayHost reads an item's menu over com.canonical.dbusmenu and clicks it,
// as a tray's host does.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "platform/dbus/testing/private_bus.h"

namespace platform::status_item::testing {

class FakeWatcher {
 public:
  static base::Result<std::unique_ptr<FakeWatcher>> Start(const ::platform::dbus::testing::PrivateBus& bus);
  ~FakeWatcher();
  // The service names items registered with, in order.
  std::vector<std::string> Registered() const;

 private:
  FakeWatcher() = default;
  static int Register(sd_bus_message* m, void* userdata, sd_bus_error*);
  static const sd_bus_vtable kVtable[];
  mutable std::mutex mu_;
  std::vector<std::string> registered_;  // guarded by mu_
  std::unique_ptr<::platform::dbus::testing::Peer> peer_;  // last: it ends first
};

// One menu row as a host reads it: its id, its properties (values written out: strings as
// they are, booleans "true"/"false", integers in decimal) and its children.
struct MenuNode {
  int32_t id = 0;
  std::map<std::string, std::string> props;
  std::vector<MenuNode> children;
  // The first row below this one (itself excluded), depth first, whose label is `label`.
  const MenuNode* Find(const std::string& label) const;
  std::string Label() const;
};

class TrayHost {
 public:
  static base::Result<std::unique_ptr<TrayHost>> Start(const ::platform::dbus::testing::PrivateBus& bus);
  // The whole menu of the item at `service` (GetLayout of the root, every level), and its
  // revision.
  base::Result<MenuNode> Menu(const std::string& service, uint32_t* revision = nullptr);
  // A click on row `id` (dbusmenu's "clicked" event).
  base::Status Click(const std::string& service, int32_t id);
  // A click on the icon itself (Activate).
  base::Status Activate(const std::string& service);
  ::platform::dbus::testing::Peer& peer() { return *peer_; }

 private:
  std::unique_ptr<::platform::dbus::testing::Peer> peer_;
};

}  // namespace platform::status_item::testing
