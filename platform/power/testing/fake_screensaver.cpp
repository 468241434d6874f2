// The fake screensaver: a peer with GetActive and ActiveChanged under each name it serves.
#include "platform/power/testing/fake_screensaver.h"

#include <atomic>

namespace platform::power::testing {

namespace dbt = platform::dbus::testing;

struct FakeScreenSaver::Impl {
  struct Served {
    std::string name, path;
    std::atomic<bool> active{false};
    std::atomic<int>* calls = nullptr;
  };
  std::vector<std::unique_ptr<Served>> served;
  std::atomic<int> getActiveCalls{0};
  std::unique_ptr<dbt::Peer> peer;
  std::unique_ptr<dbt::Peer> impostor;

  static int GetActive(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* s = static_cast<Served*>(userdata);
    const int r = sd_bus_reply_method_return(m, "b", int(s->active.load()));
    ++*s->calls;
    return r;
  }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("GetActive", "", "b", &Impl::GetActive, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("ActiveChanged", "b", 0),
      SD_BUS_VTABLE_END,
  };

  static base::Status Emit(dbt::Peer& from, const Served& s, bool active) {
    return from.Emit(s.path, s.name, "ActiveChanged",
                     [active](sd_bus_message* m) { return sd_bus_message_append(m, "b", int(active)); });
  }
};

FakeScreenSaver::FakeScreenSaver(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FakeScreenSaver::~FakeScreenSaver() = default;

base::Result<std::unique_ptr<FakeScreenSaver>> FakeScreenSaver::Start(const dbt::PrivateBus& bus,
                                                                      const std::vector<std::string>& services,
                                                                      bool active) {
  auto impl = std::make_unique<Impl>();
  for (const auto& service : services) {
    auto s = std::make_unique<Impl::Served>();
    s->name = service;
    s->path = "/" + service;
    for (auto& c : s->path) {
      if (c == '.') c = '/';
    }
    s->active = active;
    s->calls = &impl->getActiveCalls;
    impl->served.push_back(std::move(s));
  }
  auto peer = dbt::Peer::Start(bus);
  if (!peer) return std::unexpected(peer.error());
  impl->peer = std::move(*peer);
  auto impostor = dbt::Peer::Start(bus);
  if (!impostor) return std::unexpected(impostor.error());
  impl->impostor = std::move(*impostor);
  for (const auto& s : impl->served) {
    if (auto st = impl->peer->AddObject(s->path, s->name, Impl::kVtable, s.get()); !st) return std::unexpected(st.error());
    if (auto st = impl->peer->Claim(s->name); !st) return std::unexpected(st.error());
  }
  return std::unique_ptr<FakeScreenSaver>(new FakeScreenSaver(std::move(impl)));
}

base::Status FakeScreenSaver::SetActive(bool active) {
  for (const auto& s : impl_->served) {
    s->active = active;
    if (auto st = Impl::Emit(*impl_->peer, *s, active); !st) return st;
  }
  return {};
}

base::Status FakeScreenSaver::SetActive(const std::string& service, bool active) {
  for (const auto& s : impl_->served) {
    if (s->name != service) continue;
    s->active = active;
    return Impl::Emit(*impl_->peer, *s, active);
  }
  return base::Fail("not served: " + service);
}

int FakeScreenSaver::GetActiveCalls() const { return impl_->getActiveCalls.load(); }

base::Status FakeScreenSaver::Impostor(bool active) {
  for (const auto& s : impl_->served) {
    if (auto st = Impl::Emit(*impl_->impostor, *s, active); !st) return st;
  }
  return {};
}

}  // namespace platform::power::testing
