// The fake screensaver: a peer with GetActive and ActiveChanged.
#include "platform/power/testing/fake_screensaver.h"

#include <atomic>

namespace platform::power::testing {

namespace dbt = platform::dbus::testing;

// The state one fake answers from, and its two bus connections. `active` is atomic because a
// GetActive answer may read it while a test stores a new value. The peers are declared last, so
// they are destroyed first, before the state that the handler reaches through its userdata
// pointer.
struct FakeScreenSaver::Impl {
  std::string service, path;
  std::atomic<bool> active{false};
  std::unique_ptr<dbt::Peer> peer;
  std::unique_ptr<dbt::Peer> impostor;

  // `userdata` is the Impl given to AddObject. The "b" type takes an int through the variable
  // arguments, hence the conversion.
  static int GetActive(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    return sd_bus_reply_method_return(m, "b", int(self->active.load()));
  }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("GetActive", "", "b", &Impl::GetActive, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("ActiveChanged", "b", 0),
      SD_BUS_VTABLE_END,
  };
};

FakeScreenSaver::FakeScreenSaver(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FakeScreenSaver::~FakeScreenSaver() = default;

// The path is the name with its dots turned into slashes: "org.gnome.ScreenSaver" is served at
// "/org/gnome/ScreenSaver".
base::Result<std::unique_ptr<FakeScreenSaver>> FakeScreenSaver::Start(const dbt::PrivateBus& bus,
                                                                      const std::string& service, bool active) {
  auto impl = std::make_unique<Impl>();
  impl->service = service;
  impl->path = "/" + service;
  for (auto& c : impl->path) {
    if (c == '.') c = '/';
  }
  impl->active = active;
  auto peer = dbt::Peer::Start(bus);
  if (!peer) return std::unexpected(peer.error());
  impl->peer = std::move(*peer);
  auto impostor = dbt::Peer::Start(bus);
  if (!impostor) return std::unexpected(impostor.error());
  impl->impostor = std::move(*impostor);
  // The object keeps a raw pointer to Impl. It stays good when `impl` is moved below, since only
  // the owner changes, not the address.
  if (auto st = impl->peer->AddObject(impl->path, service, Impl::kVtable, impl.get()); !st) return std::unexpected(st.error());
  // Claimed last, so that whoever sees the name finds the object behind it.
  if (auto st = impl->peer->Claim(service); !st) return std::unexpected(st.error());
  return std::unique_ptr<FakeScreenSaver>(new FakeScreenSaver(std::move(impl)));
}

base::Status FakeScreenSaver::SetActive(bool active) {
  // Stored before the signal goes out, so a listener that answers it with GetActive reads the new
  // state. The signal is sent even when the state is unchanged.
  impl_->active = active;
  return impl_->peer->Emit(impl_->path, impl_->service, "ActiveChanged",
                           [active](sd_bus_message* m) { return sd_bus_message_append(m, "b", int(active)); });
}

// Leaves `active` alone, so GetActive goes on answering the real state whatever this signal says.
base::Status FakeScreenSaver::Impostor(bool active) {
  return impl_->impostor->Emit(impl_->path, impl_->service, "ActiveChanged",
                               [active](sd_bus_message* m) { return sd_bus_message_append(m, "b", int(active)); });
}

}  // namespace platform::power::testing
