// The fake notification server.
#include "platform/user_notifications/testing/fake_server.h"

#include <systemd/sd-bus.h>

#include <cstdlib>

namespace platform::user_notifications::testing {

namespace dbt = ::platform::dbus::testing;

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// sd-bus checks a call's arguments against these signatures before it runs the handler, so each
// handler must read the same types in the same order.
const sd_bus_vtable FakeNotificationServer::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetCapabilities", "", "as", &FakeNotificationServer::GetCapabilities, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", &FakeNotificationServer::Notify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CloseNotification", "u", "", &FakeNotificationServer::CloseNotification, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ActionInvoked", "us", 0),
    SD_BUS_SIGNAL("NotificationClosed", "uu", 0),
    SD_BUS_VTABLE_END,
};

base::Result<std::unique_ptr<FakeNotificationServer>> FakeNotificationServer::Start(const dbt::PrivateBus& bus,
                                                                                     std::vector<std::string> capabilities) {
  std::unique_ptr<FakeNotificationServer> s(new FakeNotificationServer());
  s->caps_ = std::move(capabilities);
  auto peer = dbt::Peer::Start(bus);
  if (!peer) return std::unexpected(peer.error());
  s->peer_ = std::move(*peer);
  // The raw pointer becomes the handlers' userdata; returning the unique_ptr moves ownership but
  // leaves the object at the same address. The object goes up before the name is claimed, so a
  // client that sees the name owned can call it at once.
  if (auto st = s->peer_->AddObject(kPath, kInterface, kVtable, s.get()); !st) return std::unexpected(st.error());
  if (auto st = s->peer_->Claim("org.freedesktop.Notifications"); !st) return std::unexpected(st.error());
  return s;
}

// The peer goes first, while the lists and the mutex that its handlers use still exist.
FakeNotificationServer::~FakeNotificationServer() { peer_.reset(); }

std::vector<FakeNotificationServer::Note> FakeNotificationServer::Notes() const {
  std::lock_guard g(mu_);
  return notes_;
}

std::vector<uint32_t> FakeNotificationServer::Closes() const {
  std::lock_guard g(mu_);
  return closes_;
}

// The id is not checked against the notes, so a test can also send a click for a notification
// never shown.
base::Status FakeNotificationServer::Action(uint32_t id, const std::string& key) {
  return peer_->Emit(kPath, kInterface, "ActionInvoked", [&](sd_bus_message* m) { return sd_bus_message_append(m, "us", id, key.c_str()); });
}

base::Status FakeNotificationServer::Closed(uint32_t id, uint32_t reason) {
  return peer_->Emit(kPath, kInterface, "NotificationClosed", [&](sd_bus_message* m) { return sd_bus_message_append(m, "uu", id, reason); });
}

int FakeNotificationServer::GetCapabilities(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<FakeNotificationServer*>(userdata);
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(m, &reply);
  // After the first failure r stays negative and the later steps are skipped; the unref still
  // runs, and accepts null.
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "s");
  for (const auto& c : self->caps_) {
    if (r >= 0) r = sd_bus_message_append(reply, "s", c.c_str());
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int FakeNotificationServer::Notify(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<FakeNotificationServer*>(userdata);
  const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
  uint32_t replaces = 0;
  // The strings point into the message and are valid only as long as it is. The replaced id is
  // read to get past it; each call gets a new id regardless.
  if (int r = sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body); r < 0) return r;
  Note note{0, app, summary, body, {}, icon, {}};
  char** actions = nullptr;
  if (int r = sd_bus_message_read_strv(m, &actions); r < 0) return r;
  // read_strv hands over both the array and its strings, so each string is freed after use and the
  // array after the loop. An empty list may come back as null.
  for (char** a = actions; a && *a; ++a) {
    note.actions.push_back(*a);
    std::free(*a);
  }
  std::free(actions);
  if (int r = sd_bus_message_enter_container(m, 'a', "{sv}"); r < 0) return r;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (int r = sd_bus_message_read(m, "s", &key); r < 0) return r;
    const char* type = nullptr;
    (void)sd_bus_message_peek_type(m, nullptr, &type);
    // The peeked type is that of the variant's contents: suppress-sound sent as boolean 1 is
    // stored as "true". Other types are skipped, because a container can't be left with unread
    // contents.
    if (type != nullptr && std::string_view(type) == "s") {
      const char* text = nullptr;
      if (sd_bus_message_read(m, "v", "s", &text) >= 0) note.hints[key] = text;
    } else if (type != nullptr && std::string_view(type) == "b") {
      int flag = 0;
      if (sd_bus_message_read(m, "v", "b", &flag) >= 0) note.hints[key] = flag ? "true" : "false";
    } else {
      (void)sd_bus_message_skip(m, "v");
    }
    (void)sd_bus_message_exit_container(m);
  }
  (void)sd_bus_message_exit_container(m);
  // The note is stored before the reply leaves, so a client that has its id will find it in
  // Notes().
  std::lock_guard g(self->mu_);
  note.id = ++self->next_;
  self->notes_.push_back(note);
  return sd_bus_reply_method_return(m, "u", note.id);
}

int FakeNotificationServer::CloseNotification(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<FakeNotificationServer*>(userdata);
  uint32_t id = 0;
  if (int r = sd_bus_message_read(m, "u", &id); r < 0) return r;
  {
    // Only records the request: no NotificationClosed signal follows unless the test calls Closed.
    std::lock_guard g(self->mu_);
    self->closes_.push_back(id);
  }
  return sd_bus_reply_method_return(m, "");
}

}  // namespace platform::user_notifications::testing
