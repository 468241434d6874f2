// The display source: the screensaver services on the session bus. Each service's owner is
// followed (platform/dbus's NameWatch); a new owner is asked GetActive, and its ActiveChanged
// signals count only when they come from that owner, so no other client of the session can
// blank the lights. The display is off while either service is active; the handler hears of
// changes of that only, so a desktop that serves both names (and signals on both) gives one
// notice.
#include <array>
#include <mutex>

#include "platform/dbus/dbus.h"
#include "platform/power/power.h"

namespace platform::power {

namespace {

struct Service {
  const char* name;
  const char* path;
};
constexpr std::array<Service, 2> kServices = {{
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
}};

class ScreenSaverSource final : public DisplaySource {
 public:
  ~ScreenSaverSource() override { Stop(); }

  base::Status Start(std::function<void(bool off)> changed) override {
    if (bus_) return base::Fail("already started");
    changed_ = std::move(changed);
    auto bus = dbus::Bus::Open(dbus::Kind::kSession);
    if (!bus) return base::Fail("session bus: " + bus.error().Text());
    bus_ = std::move(*bus);
    base::Status st;
    bus_->Run([&](sd_bus* b) {
      for (std::size_t i = 0; i < kServices.size() && st; ++i) {
        states_[i].self = this;
        states_[i].index = i;
        // No sender in the rule: the owner is compared here, against the watch's answer.
        if (int r = sd_bus_match_signal(b, &states_[i].match, nullptr, nullptr, kServices[i].name, "ActiveChanged",
                                        &ScreenSaverSource::OnActiveChanged, &states_[i]);
            r < 0) {
          st = base::Fail("ActiveChanged match: " + dbus::ErrorText(r));
        }
      }
    });
    if (!st) {
      Stop();
      return st;
    }
    for (std::size_t i = 0; i < kServices.size(); ++i) {
      auto watch = dbus::NameWatch::Start(*bus_, kServices[i].name, [this, i](const std::string& owner) { OnOwner(i, owner); });
      if (!watch) {
        Stop();
        return base::Fail(watch.error());
      }
      watches_[i] = std::move(*watch);
    }
    return {};
  }

  void Stop() override {
    for (auto& w : watches_) w.reset();
    if (bus_) {
      bus_->Run([this](sd_bus*) {
        for (auto& s : states_) {
          s.match = sd_bus_slot_unref(s.match);
          s.query = sd_bus_slot_unref(s.query);
        }
      });
      bus_.reset();
    }
  }

 private:
  struct State {
    ScreenSaverSource* self = nullptr;
    std::size_t index = 0;
    std::string owner;  // the name's owner's unique name; "" for none
    bool active = false;
    sd_bus_slot* match = nullptr;
    sd_bus_slot* query = nullptr;  // a GetActive under way
  };

  // Bus thread, from here on.
  void OnOwner(std::size_t i, const std::string& owner) {
    State& s = states_[i];
    s.owner = owner;
    s.query = sd_bus_slot_unref(s.query);
    s.active = false;
    if (!owner.empty()) {
      bus_->Post([this, i, owner](sd_bus* b) {
        State& st = states_[i];
        if (st.owner != owner) return;
        st.query = sd_bus_slot_unref(st.query);
        (void)sd_bus_call_method_async(b, &st.query, owner.c_str(), kServices[i].path, kServices[i].name, "GetActive",
                                       &ScreenSaverSource::OnGetActive, &st, "");
      });
    }
    Combine();
  }

  static int OnGetActive(sd_bus_message* reply, void* data, sd_bus_error*) {
    auto* s = static_cast<State*>(data);
    s->query = sd_bus_slot_unref(s->query);
    if (sd_bus_message_is_method_error(reply, nullptr)) return 0;  // not served at that path: signals still count
    if (s->owner.empty() || s->owner != (sd_bus_message_get_sender(reply) ? sd_bus_message_get_sender(reply) : "")) return 0;
    int active = 0;
    if (sd_bus_message_read(reply, "b", &active) < 0) return 0;
    s->active = active != 0;
    s->self->Combine();
    return 0;
  }

  static int OnActiveChanged(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* s = static_cast<State*>(data);
    const char* sender = sd_bus_message_get_sender(m);
    if (s->owner.empty() || !sender || s->owner != sender) return 0;
    int active = 0;
    if (sd_bus_message_read(m, "b", &active) < 0) return 0;
    s->active = active != 0;
    s->self->Combine();
    return 0;
  }

  void Combine() {
    bool off = false;
    for (const auto& s : states_) off = off || s.active;
    if (off == off_) return;
    off_ = off;
    if (changed_) changed_(off);
  }

  std::function<void(bool)> changed_;
  std::unique_ptr<dbus::Bus> bus_;
  std::array<std::unique_ptr<dbus::NameWatch>, kServices.size()> watches_;
  std::array<State, kServices.size()> states_{};  // bus thread
  bool off_ = false;                              // bus thread: the display counts as on at first
};

class NullDisplaySource final : public DisplaySource {
 public:
  base::Status Start(std::function<void(bool)>) override { return {}; }
  void Stop() override {}
};

}  // namespace

std::unique_ptr<DisplaySource> NewScreenSaverSource() { return std::make_unique<ScreenSaverSource>(); }
std::unique_ptr<DisplaySource> NewNullDisplaySource() { return std::make_unique<NullDisplaySource>(); }

}  // namespace platform::power
