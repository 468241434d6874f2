// The driver host: personalities, attaching and detaching drivers, their registration.
#include "driver/kext/driver_host.h"

#include "driver/kext/kv_keyboard.h"
#include "driver/kext/kv_mouse.h"
#include "driver/kext/kve_user_client.h"
#include "platform/hid/sim_backend.h"

#ifndef KVE_MAKER_VENDOR_ID
#define KVE_MAKER_VENDOR_ID 0x4B56
#endif

namespace driver::kext {

namespace hid = ::platform::hid;
namespace hid_event = ::platform::hid_event;
namespace uc = ::platform::userclient;

// The demo's mouse and keyboard, and the keyboard models that take the driver on interface 0 only.
const std::array<Personality, 4> kPersonalities = {{
    {0xB002, 1, 2, DriverClass::Mouse},
    {0xB001, 1, 6, DriverClass::Keyboard},
    {kInterface0KeyboardProductIds[0], 1, 6, DriverClass::Keyboard},
    {kInterface0KeyboardProductIds[1], 1, 6, DriverClass::Keyboard},
}};

const Personality* MatchPersonality(const hid::DeviceProperties& props) {
  if (props.vendorId != KVE_MAKER_VENDOR_ID) return nullptr;
  for (const auto& p : kPersonalities) {
    if (p.productId == props.productId && p.usagePage == props.primaryUsagePage && p.usage == props.primaryUsage) {
      return &p;
    }
  }
  return nullptr;
}

DriverHost::DriverHost(std::shared_ptr<hid::Backend> backend, std::shared_ptr<hid_event::SystemInput> system,
                       base::Clock& clock)
    : backend_(std::move(backend)), system_(std::move(system)), clock_(clock) {}

DriverHost::~DriverHost() {
  std::map<hid::DeviceId, Attachment> all;
  {
    std::lock_guard lock(mu_);
    all.swap(attached_);
  }
  for (auto& [id, a] : all) Detach(a);
}

std::unique_ptr<DriverHost> DriverHost::ForBackend(const std::shared_ptr<hid::Backend>& backend) {
  auto sim = std::dynamic_pointer_cast<hid::SimBackend>(backend);
  if (!sim) return nullptr;
  return std::make_unique<DriverHost>(backend, std::make_shared<hid_event::SimSystemInput>(sim));
}

void DriverHost::DeviceMatched(hid::DeviceId id, const hid::DeviceProperties& props) {
  const Personality* personality = MatchPersonality(props);
  if (!personality) return;
  Attachment a;
  a.iface = std::make_unique<hid_event::HIDInterface>(props, system_, backend_, id);
  if (personality->driverClass == DriverClass::Mouse) a.driver.reset(new KVMouse(clock_));
  else a.driver.reset(new KVKeyboard(clock_));
  int32_t score = 0;
  if (!a.driver->init() || !a.driver->probe(*a.iface, &score) || !a.driver->start(*a.iface)) return;
  a.registration = uc::RegisterService(kDriverServiceClass, {{kProductIDProperty, props.productId}}, a.driver.get(),
                                       [](uint32_t type) -> std::shared_ptr<uc::IOUserClient> {
                                         if (type != 0) return nullptr;
                                         return KVEUserClient::New();
                                       });
  std::lock_guard lock(mu_);
  attached_[id] = std::move(a);
}

void DriverHost::DeviceRemoved(hid::DeviceId id) {
  Attachment a;
  {
    std::lock_guard lock(mu_);
    auto it = attached_.find(id);
    if (it == attached_.end()) return;
    a = std::move(it->second);
    attached_.erase(it);
  }
  Detach(a);
}

// Unregistered first, so no user-client call is inside the driver when it stops.
void DriverHost::Detach(Attachment& a) {
  a.registration.Unregister();
  if (a.driver && a.iface) a.driver->stop(*a.iface);
  a.driver.reset();
  a.iface.reset();
}

KVEHIDEventDriver* DriverHost::DriverOf(hid::DeviceId id) const {
  std::lock_guard lock(mu_);
  auto it = attached_.find(id);
  return it == attached_.end() ? nullptr : it->second.driver.get();
}

size_t DriverHost::AttachedCount() const {
  std::lock_guard lock(mu_);
  return attached_.size();
}

}  // namespace driver::kext
