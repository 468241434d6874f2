// The notification server's back end. The bus thread only talks: it asks for the server's
// capabilities before each Notify, sends it, and forwards answers and signals, in the order
// they came, to a queue that Dispatch drains on the centre's thread. Everything the centre
// knows (what is shown where, who the server is) lives on the centre's thread.
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <set>

#include "lib/base/escape.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "platform/dbus/dbus.h"
#include "platform/dbus/handoff.h"
#include "platform/user_notifications/user_notifications.h"

namespace platform::user_notifications {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr uint64_t kCallTimeoutUsec = 5'000'000;

struct Event {
  enum Kind { kOwner, kShown, kFailed, kAction, kClosed, kBusRestarted } kind;
  std::string identifier{};  // kShown, kFailed
  std::string sender{};      // kOwner: the new owner; kShown, kAction, kClosed: who sent it
  uint32_t id = 0;           // the server's id
  std::string key{};         // kAction: the action; kFailed: why
  bool actions = true;     // kShown: the server takes actions
  bool noServer = false;   // kFailed: nobody serves the name
};

struct Shown {
  UserNotification notification;
  uint32_t serverId = 0;  // 0 until the server has answered
  std::string server{};   // the unique name that showed it
};

class DbusCenter;

// One delivery on its way through GetCapabilities and Notify (bus thread).
struct Pending {
  DbusCenter* center;
  std::string identifier, title, text;
  bool sound;
  bool actions = false;  // what the server's capabilities said
  sd_bus_slot* slot = nullptr;
};

class DbusCenter final : public Center {
 public:
  explicit DbusCenter(DbusOptions options) : options_(std::move(options)) {
    if (!options_.info) options_.info = [](const std::string& line) { base::LogInfo("%s", line); };
    if (!options_.bus) return;
    auto watch = dbus::NameWatch::Start(*options_.bus, kName, [this](const std::string& owner) {
      Push(Event{.kind = Event::kOwner, .sender = owner});
    });
    if (watch) watch_ = std::move(*watch);
    options_.bus->Run([this](sd_bus* b) { Listen(b); });
    // A bus that comes back carries no match of the old connection; the watch tells the server.
    // The old bus's server took its notifications with it, and the new server may have the same
    // unique name (a restarted daemon hands them out from the start again) and the same ids.
    reconnect_ = options_.bus->OnReconnect([this](sd_bus* b) {
      Push(Event{.kind = Event::kBusRestarted});
      Listen(b);
    });
  }

  ~DbusCenter() override {
    if (options_.bus) options_.bus->RemoveReconnect(reconnect_);
    watch_.reset();
    if (options_.bus) {
      options_.bus->Run([this](sd_bus*) {
        actionMatch_ = sd_bus_slot_unref(actionMatch_);
        closedMatch_ = sd_bus_slot_unref(closedMatch_);
        for (Pending* p : pending_) {
          sd_bus_slot_unref(p->slot);
          delete p;
        }
        pending_.clear();
      });
    }
  }

  void SetDelegate(Delegate* delegate) override { delegate_ = delegate; }

  void deliverNotification(UserNotification notification) override {
    if (notification.identifier.empty()) notification.identifier = base::Sprintf("notification-%d", ++next_);
    if (!options_.bus) return;  // nothing to show it on (said once, by whoever opened the bus)
    shown_.push_back(Shown{.notification = std::move(notification)});
    const UserNotification& n = shown_.back().notification;
    if (delegate_ != nullptr && !delegate_->shouldPresentNotification(n)) return;
    auto* p = new Pending{this, n.identifier, n.title, n.informativeText, n.defaultSound};
    options_.bus->Post([this, p](sd_bus* b) {
      pending_.insert(p);
      if (int r = sd_bus_call_method_async(b, &p->slot, kName, kPath, kInterface, "GetCapabilities", &DbusCenter::OnCapabilities,
                                           p, "");
          r < 0) {
        Push(Event{.kind = Event::kFailed, .identifier = p->identifier, .key = dbus::ErrorText(r)});
        Finish(p);
      }
    });
  }

  void removeDeliveredNotification(const std::string& identifier) override {
    auto it = Find(identifier);
    if (it == shown_.end()) return;
    if (it->serverId != 0 && it->server == owner_) Close(it->server, it->serverId);
    shown_.erase(it);
  }

  std::vector<UserNotification> deliveredNotifications() const override {
    std::vector<UserNotification> out;
    for (const auto& s : shown_) out.push_back(s.notification);
    return out;
  }

  int Fd() const override { return events_.Fd(); }

  void Dispatch() override {
    const std::deque<Event> events = events_.Take();
    for (auto& e : events) Handle(e);
  }

  void Shutdown() override {
    // What stays on the screen could be clicked with nobody listening any more.
    for (const auto& s : shown_) {
      if (s.serverId != 0 && s.server == owner_) Close(s.server, s.serverId);
    }
    shown_.clear();
    if (options_.bus) options_.bus->Run([](sd_bus* b) { (void)sd_bus_flush(b); });
  }

 private:
  // On the bus thread: the server's signals, on connection `b`.
  void Listen(sd_bus* b) {
    actionMatch_ = sd_bus_slot_unref(actionMatch_);
    closedMatch_ = sd_bus_slot_unref(closedMatch_);
    (void)sd_bus_match_signal(b, &actionMatch_, nullptr, kPath, kInterface, "ActionInvoked", &DbusCenter::OnAction, this);
    (void)sd_bus_match_signal(b, &closedMatch_, nullptr, kPath, kInterface, "NotificationClosed", &DbusCenter::OnClosed,
                              this);
  }

  std::vector<Shown>::iterator Find(const std::string& identifier) {
    return std::find_if(shown_.begin(), shown_.end(), [&](const Shown& s) { return s.notification.identifier == identifier; });
  }
  std::vector<Shown>::iterator FindServer(const std::string& sender, uint32_t id) {
    return std::find_if(shown_.begin(), shown_.end(), [&](const Shown& s) { return s.serverId == id && s.server == sender; });
  }

  void Close(const std::string& server, uint32_t id) {
    options_.bus->Post([server, id](sd_bus* b) {
      (void)sd_bus_call_method_async(b, nullptr, server.c_str(), kPath, kInterface, "CloseNotification", nullptr, nullptr,
                                     "u", id);
    });
  }

  void Handle(const Event& e) {
    switch (e.kind) {
      case Event::kOwner: {
        if (e.sender == owner_) return;
        // A server that went away or restarted took its notifications with it.
        std::erase_if(shown_, [&](const Shown& s) { return s.serverId != 0; });
        owner_ = e.sender;
        if (!owner_.empty()) noServerLogged_ = false;
        return;
      }
      case Event::kShown: {
        auto it = Find(e.identifier);
        if (it == shown_.end()) {
          // Removed while the server was still answering.
          if (e.sender == owner_) Close(e.sender, e.id);
          return;
        }
        if (e.sender != owner_) {
          shown_.erase(it);
          return;
        }
        it->serverId = e.id;
        it->server = e.sender;
        if (!e.actions && noActionsLogged_.insert(e.sender).second) {
          options_.info("desktop notification clicks off: the notification server takes no actions");
        }
        return;
      }
      case Event::kFailed: {
        if (auto it = Find(e.identifier); it != shown_.end()) shown_.erase(it);
        if (e.noServer && !noServerLogged_) {
          noServerLogged_ = true;
          options_.info("desktop notifications off: no notification server (" + e.key + ")");
        }
        return;
      }
      case Event::kAction: {
        if (e.sender != owner_ || e.key != "default") return;
        auto it = FindServer(e.sender, e.id);
        if (it == shown_.end()) return;
        const UserNotification copy = it->notification;  // the delegate may remove it
        if (delegate_ != nullptr) delegate_->didActivateNotification(copy, ActivationType::kContentsClicked);
        return;
      }
      case Event::kBusRestarted:
        std::erase_if(shown_, [&](const Shown& s) { return s.serverId != 0; });
        return;
      case Event::kClosed: {
        if (e.sender != owner_) return;
        if (auto it = FindServer(e.sender, e.id); it != shown_.end()) shown_.erase(it);
        return;
      }
    }
  }

  // ---- bus thread ----

  void Push(Event e) { events_.Push(std::move(e)); }

  void Finish(Pending* p) {
    pending_.erase(p);
    sd_bus_slot_unref(p->slot);
    delete p;
  }

  static bool NoServer(const sd_bus_error* e) {
    return sd_bus_error_has_name(e, SD_BUS_ERROR_SERVICE_UNKNOWN) || sd_bus_error_has_name(e, SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
           sd_bus_error_has_name(e, "org.freedesktop.DBus.Error.ServiceUnknown") ||
           sd_bus_error_has_name(e, "org.freedesktop.DBus.Error.Spawn.ServiceNotFound");
  }

  static int OnCapabilities(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* p = static_cast<Pending*>(userdata);
    DbusCenter* self = p->center;
    p->slot = sd_bus_slot_unref(p->slot);
    if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
      self->Push(Event{.kind = Event::kFailed, .identifier = p->identifier, .key = dbus::ErrorText(-EIO, e), .noServer = NoServer(e)});
      self->Finish(p);
      return 0;
    }
    bool markup = false, actions = false;
    if (sd_bus_message_enter_container(m, 'a', "s") > 0) {
      const char* cap = nullptr;
      while (sd_bus_message_read(m, "s", &cap) > 0) {
        if (std::string_view(cap) == "body-markup") markup = true;
        if (std::string_view(cap) == "actions") actions = true;
      }
    }
    const std::string body = markup ? base::html::EscapeString(p->text) : p->text;
    sd_bus* b = sd_bus_message_get_bus(m);
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(b, &call, kName, kPath, kInterface, "Notify");
    if (r >= 0) {
      r = sd_bus_message_append(call, "susss", self->options_.appName.c_str(), 0u, self->options_.appIcon.c_str(),
                                p->title.c_str(), body.c_str());
    }
    if (r >= 0) {
      r = actions ? sd_bus_message_append(call, "as", 2, "default", self->options_.actionLabel.c_str())
                  : sd_bus_message_append(call, "as", 0);
    }
    // Servers play their default sound unless told not to.
    if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{sv}");
    if (r >= 0 && !self->options_.desktopEntry.empty()) {
      r = sd_bus_message_append(call, "{sv}", "desktop-entry", "s", self->options_.desktopEntry.c_str());
    }
    if (r >= 0 && !p->sound) r = sd_bus_message_append(call, "{sv}", "suppress-sound", "b", 1);
    if (r >= 0) r = sd_bus_message_close_container(call);
    if (r >= 0) r = sd_bus_message_append(call, "i", -1);
    p->actions = actions;
    if (r >= 0) r = sd_bus_call_async(b, &p->slot, call, &DbusCenter::OnNotified, p, kCallTimeoutUsec);
    sd_bus_message_unref(call);
    if (r < 0) {
      self->Push(Event{.kind = Event::kFailed, .identifier = p->identifier, .key = dbus::ErrorText(r)});
      self->Finish(p);
    }
    return 0;
  }

  static int OnNotified(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* p = static_cast<Pending*>(userdata);
    DbusCenter* self = p->center;
    p->slot = sd_bus_slot_unref(p->slot);
    uint32_t id = 0;
    if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
      self->Push(Event{.kind = Event::kFailed, .identifier = p->identifier, .key = dbus::ErrorText(-EIO, e), .noServer = NoServer(e)});
    } else if (sd_bus_message_read(m, "u", &id) < 0 || id == 0) {
      self->Push(Event{.kind = Event::kFailed, .identifier = p->identifier, .key = "Notify gave no id"});
    } else {
      const char* sender = sd_bus_message_get_sender(m);
      self->Push(Event{.kind = Event::kShown, .identifier = p->identifier, .sender = sender ? sender : "", .id = id, .actions = p->actions});
    }
    self->Finish(p);
    return 0;
  }

  static int OnAction(sd_bus_message* m, void* userdata, sd_bus_error*) {
    uint32_t id = 0;
    const char* key = nullptr;
    if (sd_bus_message_read(m, "us", &id, &key) < 0) return 0;
    const char* sender = sd_bus_message_get_sender(m);
    static_cast<DbusCenter*>(userdata)->Push(Event{.kind = Event::kAction, .sender = sender ? sender : "", .id = id, .key = key});
    return 0;
  }

  static int OnClosed(sd_bus_message* m, void* userdata, sd_bus_error*) {
    uint32_t id = 0, reason = 0;
    if (sd_bus_message_read(m, "uu", &id, &reason) < 0) return 0;
    const char* sender = sd_bus_message_get_sender(m);
    static_cast<DbusCenter*>(userdata)->Push(Event{.kind = Event::kClosed, .sender = sender ? sender : "", .id = id});
    return 0;
  }

  DbusOptions options_;
  // The centre's thread.
  Delegate* delegate_ = nullptr;
  std::vector<Shown> shown_;
  std::string owner_;  // the server's unique name as last reported; "" none
  std::set<std::string> noActionsLogged_;
  bool noServerLogged_ = false;
  int next_ = 0;
  std::unique_ptr<dbus::NameWatch> watch_;
  dbus::Handoff<Event> events_;  // from the bus thread
  // The bus thread.
  sd_bus_slot* actionMatch_ = nullptr;
  sd_bus_slot* closedMatch_ = nullptr;
  int reconnect_ = 0;
  std::set<Pending*> pending_;
};

}  // namespace

std::unique_ptr<Center> NewDbusCenter(DbusOptions options) { return std::make_unique<DbusCenter>(std::move(options)); }

}  // namespace platform::user_notifications
