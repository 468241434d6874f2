// The fake watcher and the tray's host.
#include "platform/status_item/testing/fake_tray.h"

#include <systemd/sd-bus.h>

#include <functional>

namespace platform::status_item::testing {

namespace dbt = ::platform::dbus::testing;

// sd-bus checks a call against the "s" signature before Register runs, so the handler only sees
// messages holding one string. The userdata it gets is the pointer passed to AddObject in Start.
const sd_bus_vtable FakeWatcher::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", &FakeWatcher::Register, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// The object is added before the name is claimed: an item that registers as soon as the name gets
// an owner then finds the object there. On a failure the half-built watcher is destroyed and the
// error returned.
base::Result<std::unique_ptr<FakeWatcher>> FakeWatcher::Start(const dbt::PrivateBus& bus) {
  std::unique_ptr<FakeWatcher> w(new FakeWatcher());
  auto peer = dbt::Peer::Start(bus);
  if (!peer) return std::unexpected(peer.error());
  w->peer_ = std::move(*peer);
  if (auto st = w->peer_->AddObject("/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", kVtable, w.get()); !st) {
    return std::unexpected(st.error());
  }
  if (auto st = w->peer_->Claim("org.kde.StatusNotifierWatcher"); !st) return std::unexpected(st.error());
  return w;
}

// The peer goes first, while mu_ and registered_ still exist, because Register reaches both
// through the raw pointer given to AddObject.
FakeWatcher::~FakeWatcher() { peer_.reset(); }

// Returns a copy made under the lock, in order of arrival. An item that registers twice is listed
// twice, so a repeated registration can be counted.
std::vector<std::string> FakeWatcher::Registered() const {
  std::lock_guard g(mu_);
  return registered_;
}

int FakeWatcher::Register(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<FakeWatcher*>(userdata);
  const char* service = nullptr;
  if (int r = sd_bus_message_read(m, "s", &service); r < 0) return r;
  {
    std::lock_guard g(self->mu_);
    // The string belongs to the message; push_back makes a copy that outlives it.
    self->registered_.push_back(service);
  }
  return sd_bus_reply_method_return(m, "");
}

// Searches depth first, so a match inside an earlier child's submenu wins over a later sibling.
// The node itself is not tested. Labels are compared as sent, with "_" doubled: a row "a_b" is
// found as "a__b". The pointer stays good only while the tree is alive and unchanged.
const MenuNode* MenuNode::Find(const std::string& label) const {
  for (const MenuNode& c : children) {
    if (c.Label() == label) return &c;
    if (const MenuNode* below = c.Find(label)) return below;
  }
  return nullptr;
}

std::string MenuNode::Label() const {
  auto it = props.find("label");
  return it == props.end() ? "" : it->second;
}

namespace {

// Turns a variant into text by its inner signature: a boolean becomes "true" or "false", the int32
// 1 becomes "1", and an array of strings becomes "?as".
int ReadVariant(sd_bus_message* m, std::string* out) {
  char type = 0;
  const char* contents = nullptr;
  if (int r = sd_bus_message_peek_type(m, &type, &contents); r < 0) return r;
  if (int r = sd_bus_message_enter_container(m, 'v', contents); r < 0) return r;
  int r = 0;
  const std::string_view t = contents;
  if (t == "s") {
    const char* s = nullptr;
    r = sd_bus_message_read(m, "s", &s);
    if (r >= 0) *out = s;
  } else if (t == "b") {
    int b = 0;
    r = sd_bus_message_read(m, "b", &b);
    *out = b ? "true" : "false";
  } else if (t == "i") {
    int32_t i = 0;
    r = sd_bus_message_read(m, "i", &i);
    *out = std::to_string(i);
  } else {
    // The value must still be consumed, or leaving the container below would fail.
    r = sd_bus_message_skip(m, contents);
    *out = "?" + std::string(t);
  }
  if (r >= 0) r = sd_bus_message_exit_container(m);
  return r;
}

// Reads one (ia{sv}av) node and, by recursion, its subtree. Once r is negative every later step is
// skipped and that error is returned.
int ReadLayout(sd_bus_message* m, MenuNode* node) {
  int r = sd_bus_message_enter_container(m, 'r', "ia{sv}av");
  if (r >= 0) r = sd_bus_message_read(m, "i", &node->id);
  if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "{sv}");
  while (r >= 0) {
    r = sd_bus_message_enter_container(m, 'e', "sv");
    // 0 means the array has ended and reading goes on after the loop; a negative value is an
    // error.
    if (r <= 0) break;
    const char* name = nullptr;
    r = sd_bus_message_read(m, "s", &name);
    std::string value;
    if (r >= 0) r = ReadVariant(m, &value);
    if (r >= 0) node->props[name] = value;
    if (r >= 0) r = sd_bus_message_exit_container(m);
  }
  if (r >= 0) r = sd_bus_message_exit_container(m);
  if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "v");
  while (r >= 0) {
    r = sd_bus_message_enter_container(m, 'v', "(ia{sv}av)");
    if (r <= 0) break;
    node->children.emplace_back();
    // The recursion grows only the new child's own vector, so the pointer to it stays valid.
    r = ReadLayout(m, &node->children.back());
    if (r >= 0) r = sd_bus_message_exit_container(m);
  }
  if (r >= 0) r = sd_bus_message_exit_container(m);
  if (r >= 0) r = sd_bus_message_exit_container(m);
  return r;
}

// One method call from the host, on its bus thread.
base::Status Call(dbt::Peer& peer, const std::string& service, const char* path, const char* interface, const char* member,
                  const std::function<int(sd_bus_message*)>& fill, const std::function<int(sd_bus_message*)>& read) {
  base::Status st;
  // The lambda writes to st by reference, so this relies on Run finishing it before returning.
  peer.bus().Run([&](sd_bus* b) {
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(b, &call, service.c_str(), path, interface, member);
    if (r >= 0 && fill) r = fill(call);
    // A timeout of 0 selects sd-bus's default.
    if (r >= 0) r = sd_bus_call(b, call, 0, &error, &reply);
    if (r < 0) {
      st = base::Fail(std::string(member) + ": " + ::platform::dbus::ErrorText(r, &error));
    } else if (read) {
      if (int rr = read(reply); rr < 0) st = base::Fail(std::string(member) + " answer: " + ::platform::dbus::ErrorText(rr));
    }
    // These accept unset values, so every path ends here, whichever step failed.
    sd_bus_error_free(&error);
    sd_bus_message_unref(call);
    sd_bus_message_unref(reply);
  });
  return st;
}

}  // namespace

base::Result<std::unique_ptr<TrayHost>> TrayHost::Start(const dbt::PrivateBus& bus) {
  auto peer = dbt::Peer::Start(bus);
  if (!peer) return std::unexpected(peer.error());
  auto host = std::make_unique<TrayHost>();
  host->peer_ = std::move(*peer);
  return host;
}

base::Result<MenuNode> TrayHost::Menu(const std::string& service, uint32_t* revision) {
  MenuNode root;
  auto st = Call(*peer_, service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                 [](sd_bus_message* m) { return sd_bus_message_append(m, "iias", 0, -1, 0); },
                 [&](sd_bus_message* m) {
                   uint32_t rev = 0;
                   int r = sd_bus_message_read(m, "u", &rev);
                   // Set to 0 if the read failed, but left untouched if the call itself did.
                   if (revision) *revision = rev;
                   return r < 0 ? r : ReadLayout(m, &root);
                 });
  if (!st) return std::unexpected(st.error());
  return root;
}

base::Status TrayHost::Click(const std::string& service, int32_t id) {
  return Call(*peer_, service, "/MenuBar", "com.canonical.dbusmenu", "Event",
              [&](sd_bus_message* m) { return sd_bus_message_append(m, "isvu", id, "clicked", "s", "", 0u); }, nullptr);
}

base::Status TrayHost::Activate(const std::string& service) {
  return Call(*peer_, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
              [](sd_bus_message* m) { return sd_bus_message_append(m, "ii", 0, 0); }, nullptr);
}

}  // namespace platform::status_item::testing
