// The driver host: what loads the drivers in this user-space form. It watches the HID interfaces
// the back end reports (beside the device library's HID layer, which forwards them), attaches a
// KVMouse or KVKeyboard to each interface that a personality names, and registers each attached
// driver in the user-client layer as "KVEHIDEventDriver" with its "ProductID", with
// KVEUserClient as its user client (connection type 0). Removal unregisters, stops and releases
// the driver.
//
// Only simulated interfaces get drivers (ForBackend answers null for any other back end): real
// devices keep their kernel's own drivers, and the user-client look-up finds nothing for them.
//
// Threading: DeviceMatched and DeviceRemoved come from the back end's thread, one at a time;
// attaching opens the interface there, so the reports an edit of the device file adds for a
// device it plugs reach its driver. mu_ (a leaf) guards the attachment table only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "driver/kext/kve_hid_event_driver.h"
#include "lib/base/timer.h"
#include "platform/hid/backend.h"
#include "platform/hid_event/hid_event_driver.h"
#include "platform/hid_event/system_input.h"
#include "platform/userclient/userclient.h"

namespace driver::kext {

inline constexpr char kDriverServiceClass[] = "KVEHIDEventDriver";
inline constexpr char kProductIDProperty[] = "ProductID";

enum class DriverClass { Mouse, Keyboard };

// A matching personality: the maker's interfaces of this product whose primary usage is this.
struct Personality {
  uint32_t productId;
  uint32_t usagePage;
  uint32_t usage;
  DriverClass driverClass;
};
extern const std::array<Personality, 4> kPersonalities;
// The personality that takes an interface, or null.
const Personality* MatchPersonality(const platform::hid::DeviceProperties& props);

class DriverHost final : public platform::hid::Listener {
 public:
  DriverHost(std::shared_ptr<platform::hid::Backend> backend, std::shared_ptr<platform::hid_event::SystemInput> system,
             base::Clock& clock = base::SystemClock());
  // Detaches every driver.
  ~DriverHost() override;
  DriverHost(const DriverHost&) = delete;
  DriverHost& operator=(const DriverHost&) = delete;

  // A host for the simulated back end, whose trace receives the drivers' events; null for any
  // other back end.
  static std::unique_ptr<DriverHost> ForBackend(const std::shared_ptr<platform::hid::Backend>& backend);

  void DeviceMatched(platform::hid::DeviceId id, const platform::hid::DeviceProperties& props) override;
  void DeviceRemoved(platform::hid::DeviceId id) override;

  size_t AttachedCount() const;
  // The driver attached to an interface, or null; valid until the interface is removed.
  KVEHIDEventDriver* DriverOf(platform::hid::DeviceId id) const;

 private:
  struct Attachment {
    std::unique_ptr<platform::hid_event::HIDInterface> iface;
    platform::hid_event::DriverRef<KVEHIDEventDriver> driver;
    platform::userclient::RegisteredService registration;
  };
  void Detach(Attachment& a);

  std::shared_ptr<platform::hid::Backend> backend_;
  std::shared_ptr<platform::hid_event::SystemInput> system_;
  base::Clock& clock_;
  mutable std::mutex mu_;
  std::map<platform::hid::DeviceId, Attachment> attached_;  // guarded by mu_
};

}  // namespace driver::kext
