// The StatusNotifierItem back end: the item and its dbusmenu menu, served on the bus thread.
// The menu as the host sees it (ids, revision) and the tool tip live on the bus thread; clicks,
// activations and INFO lines go through a queue to the item's own thread.
#include <png.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>

#include "lib/base/file.h"
#include "lib/base/log.h"
#include "platform/dbus/dbus.h"
#include "platform/dbus/handoff.h"
#include "platform/status_item/status_item.h"

namespace platform::status_item {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
// Hosts learn this path from the item's "Menu" property, so the property and the object registered
// in Publish must use the same constant.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

struct Pixmap {
  int32_t width = 0, height = 0;
  std::string argb;  // ARGB32 in network byte order, as the item's pixmaps are sent
};

// The PNG at `path` as a pixmap; none (width 0) when it cannot be read.
Pixmap ReadPixmap(const std::string& path) {
  // `out` stays at width 0 until the whole picture is decoded, which is how ReadPixmaps recognises
  // a failure at any step.
  Pixmap out;
  auto bytes = base::ReadFile(path);
  if (!bytes) return out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes->data(), bytes->size())) return out;
  // Set between the two libpng calls: the second converts whatever the file holds to this format,
  // and PNG_IMAGE_SIZE depends on it. A 22x22 icon needs 22 * 22 * 4 = 1936 bytes.
  image.format = PNG_FORMAT_ARGB;
  std::string pixels(PNG_IMAGE_SIZE(image), '\0');
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return out;
  }
  out.width = int32_t(image.width);
  out.height = int32_t(image.height);
  out.argb = std::move(pixels);  // PNG_FORMAT_ARGB is A, R, G, B bytes: network order already
  return out;
}

// Keeps the order of `paths` and drops the unreadable ones, so indices of the two lists need not
// match.
std::vector<Pixmap> ReadPixmaps(const std::vector<std::string>& paths) {
  std::vector<Pixmap> out;
  for (const std::string& path : paths) {
    if (Pixmap p = ReadPixmap(path); p.width > 0) out.push_back(std::move(p));
  }
  return out;
}

// dbusmenu reads "_" as the mnemonic's mark; "__" is a "_" shown.
std::string MenuLabel(const std::string& label) {
  // "a_b" becomes "a__b"; other characters pass unchanged.
  std::string out;
  for (char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// What the bus thread hands to the item's thread. It carries copies, so the receiver never looks
// into the bus thread's `nodes_`. `row` is filled for a click only, `text` for an info line only.
struct Event {
  enum Kind { kActivate, kClick, kInfo } kind;
  MenuRow row{};
  std::string text{};
};

// One entry of the flattened menu tree. Children are ids to look up in `nodes_`, not rows.
struct Node {
  MenuRow row;  // children moved out into `children`
  std::vector<int32_t> children;
};

// Calls from outside are posted to the bus thread, where the sd-bus callbacks run as well, so the
// menu and tool tip need no lock. In the other direction the callbacks only push an Event, and
// Dispatch runs the handlers on the thread that calls it.
class SniStatusItem final : public StatusItem {
 public:
  explicit SniStatusItem(SniOptions options)
      : options_(std::move(options)), pixmaps_(ReadPixmaps(options_.iconPaths)) {
    // Dispatch calls `info` without testing it, so an empty one is replaced here.
    if (!options_.info) options_.info = [](const std::string& line) { base::LogInfo("%s", line); };
    // The root has to exist before any menu is set, because a host may ask for the layout of id 0
    // as soon as the item is served.
    nodes_[0] = Node{};
    if (!options_.bus) return;
    options_.bus->Run([this](sd_bus* b) { Publish(b); });
    // A bus that comes back knows nothing of the item: it is served and named again there, and the
    // watch's new owner brings the registration.
    reconnect_ = options_.bus->OnReconnect([this](sd_bus* b) { Publish(b); });
    // Publish clears the name when it fails. There is then nothing to register with a watcher, so
    // none is watched.
    if (name_.empty()) return;
    auto watch = dbus::NameWatch::Start(*options_.bus, kWatcher, [this](const std::string& owner) { OnWatcher(owner); });
    if (watch) watch_ = std::move(*watch);
  }

  ~SniStatusItem() override {
    // The order matters: first nothing may publish again, then no watcher may start a new
    // registration, and only then are the slots dropped. The other way round, a late callback
    // could create a slot that refers to a dead object.
    if (options_.bus) options_.bus->RemoveReconnect(reconnect_);
    watch_.reset();
    if (options_.bus) {
      // The slots carry `this` as their callback data and belong to the bus thread, so they are
      // released there. Dropping `registerSlot_` also cancels a registration still waiting for its
      // reply.
      options_.bus->Run([this](sd_bus* b) {
        itemSlot_ = sd_bus_slot_unref(itemSlot_);
        menuSlot_ = sd_bus_slot_unref(menuSlot_);
        registerSlot_ = sd_bus_slot_unref(registerSlot_);
        if (!name_.empty()) (void)sd_bus_release_name(b, name_.c_str());
      });
    }
  }

  // Stored without a lock and read by Dispatch, so it belongs on the thread that dispatches.
  void SetHandlers(Handlers handlers) override { handlers_ = std::move(handlers); }

  // The rows are moved into the posted task and out of it again, which is why the lambda is
  // mutable. Without a bus they are dropped.
  void SetMenu(std::vector<MenuRow> rows) override {
    if (!options_.bus) return;
    options_.bus->Post([this, rows = std::move(rows)](sd_bus* b) mutable {
      // Fresh ids for every row: a click on an older menu's row finds nothing.
      nodes_.clear();
      // The clear removed the root as well; GetLayout would refuse id 0 without it.
      nodes_[0] = Node{};
      nodes_[0].children = AddRows(std::move(rows));
      // Raised before the signal so that the signal and the next GetLayout carry the same number.
      // The signal's 0 names the root: the whole menu is to be fetched anew. The first menu is
      // revision 2, as the count starts at 1.
      ++revision_;
      (void)sd_bus_emit_signal(b, kMenuPath, kMenuInterface, "LayoutUpdated", "ui", revision_, int32_t(0));
    });
  }

  void SetToolTip(const std::string& text) override {
    if (!options_.bus) return;
    // The comparison is made on the bus thread because `toolTip_` lives there. An unchanged text
    // sends no signal, so callers may set it as often as they like.
    options_.bus->Post([this, text](sd_bus* b) {
      if (text == toolTip_) return;
      toolTip_ = text;
      (void)sd_bus_emit_signal(b, kItemPath, kItemInterface, "NewToolTip", "");
    });
  }

  int Fd() const override { return events_.Fd(); }

  void Dispatch() override {
    // Takes the whole queue first and runs the handlers on the local copy, so what a handler
    // causes to be queued waits for the next Dispatch.
    const std::deque<Event> events = events_.Take();
    for (const auto& e : events) {
      switch (e.kind) {
        case Event::kActivate:
          // Handlers may be unset; the event is then simply used up.
          if (handlers_.activate) handlers_.activate();
          break;
        case Event::kClick:
          if (handlers_.clicked) handlers_.clicked(e.row);
          break;
        case Event::kInfo:
          options_.info(e.text);
          break;
      }
    }
  }

 private:
  // ---- bus thread ----

  void Push(Event e) { events_.Push(std::move(e)); }

  // Serves the item and its menu on `b` under the item's name.
  void Publish(sd_bus* b) {
    // On a reconnect these still belong to the old bus. sd_bus_slot_unref accepts null and returns
    // null, so one line both releases and clears.
    itemSlot_ = sd_bus_slot_unref(itemSlot_);
    menuSlot_ = sd_bus_slot_unref(menuSlot_);
    registerSlot_ = sd_bus_slot_unref(registerSlot_);
    // Process 4242 gets "org.kde.StatusNotifierItem-4242-1".
    name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    // Both objects are served before the name is requested, so whoever sees the name finds them
    // there. `this` becomes the userdata of every callback in the two tables. After the first
    // failure the remaining steps are skipped and `r` keeps its code.
    int r = sd_bus_add_object_vtable(b, &itemSlot_, kItemPath, kItemInterface, kItemVtable, this);
    if (r >= 0) r = sd_bus_add_object_vtable(b, &menuSlot_, kMenuPath, kMenuInterface, kMenuVtable, this);
    // With flags 0 the request fails when another connection owns the name, instead of waiting in
    // its queue.
    if (r >= 0) r = sd_bus_request_name(b, name_.c_str(), 0);
    if (r < 0) {
      Push(Event{.kind = Event::kInfo, .text = "tray icon off: " + name_ + ": " + dbus::ErrorText(r)});
      // An empty name marks the item as off: the constructor then sets no watch and the destructor
      // releases no name.
      name_.clear();
    }
  }

  // Numbers a level depth first and returns the ids of that level only. A row A with child B,
  // followed by a row C, get 1, 2 and 3 on a fresh item: the call returns {1, 3} and A's node
  // lists {2}.
  std::vector<int32_t> AddRows(std::vector<MenuRow> rows) {
    std::vector<int32_t> ids;
    for (auto& row : rows) {
      const int32_t id = nextId_++;
      ids.push_back(id);
      // Taken out before the row is stored, so a row kept in `nodes_`, and the copy a click hands
      // out, has no children of its own.
      std::vector<MenuRow> children = std::move(row.children);
      row.children.clear();
      nodes_[id].row = std::move(row);
      nodes_[id].children = AddRows(std::move(children));
    }
    return ids;
  }

  // Called with the watcher's current owner, or an empty string when there is none.
  void OnWatcher(const std::string& owner) {
    if (owner.empty()) {
      if (!noWatcherLogged_) {
        // Never reset: a watcher that comes and goes is reported missing at most once in the
        // item's life.
        noWatcherLogged_ = true;
        Push(Event{.kind = Event::kInfo,
                   .text = "tray icon off: no StatusNotifierWatcher on the session bus; it shows once a tray starts"});
      }
      return;
    }
    // A new watcher knows nothing of us: register with every owner it gets.
    options_.bus->Run([this, owner](sd_bus* b) {
      // A call to an earlier owner may still be pending; dropping its slot cancels it, so only the
      // newest registration can report back.
      registerSlot_ = sd_bus_slot_unref(registerSlot_);
      (void)sd_bus_call_method_async(b, &registerSlot_, owner.c_str(), kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
                                     &SniStatusItem::OnRegistered, this, "s", name_.c_str());
    });
  }

  static int OnRegistered(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<SniStatusItem*>(userdata);
    // The call is done, so its slot is given up here and not left for the next registration or the
    // destructor.
    self->registerSlot_ = sd_bus_slot_unref(self->registerSlot_);
    // Only a refusal is reported; success stays silent. The item goes on being served either way,
    // and a new watcher owner brings another attempt.
    if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
      self->Push(Event{.kind = Event::kInfo, .text = "tray icon off: the StatusNotifierWatcher refused it: " + dbus::ErrorText(-EIO, e)});
    }
    return 0;
  }

  // An empty list is dbusmenu's way of asking for all properties.
  static bool Wanted(const std::vector<std::string>& names, const char* name) {
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
  }

  // The item's dbusmenu properties; only those that differ from dbusmenu's defaults.
  static int AppendProperties(sd_bus_message* m, int32_t id, const Node& node, const std::vector<std::string>& names) {
    // A plain enabled row sends just its label. The host takes a property that is left out as the
    // default, so "enabled" is sent only when false and the toggle pair only when checked, even if
    // the host asked for them by name.
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    const MenuRow& row = node.row;
    // The root has no row behind it; all it says is that it has a submenu.
    if (id == 0) {
      if (r >= 0 && Wanted(names, "children-display")) r = sd_bus_message_append(m, "{sv}", "children-display", "s", "submenu");
    } else if (row.separator) {
      if (r >= 0 && Wanted(names, "type")) r = sd_bus_message_append(m, "{sv}", "type", "s", "separator");
    } else {
      if (r >= 0 && Wanted(names, "label")) r = sd_bus_message_append(m, "{sv}", "label", "s", MenuLabel(row.label).c_str());
      if (r >= 0 && !row.enabled && Wanted(names, "enabled")) r = sd_bus_message_append(m, "{sv}", "enabled", "b", 0);
      if (r >= 0 && row.checked && Wanted(names, "toggle-type")) r = sd_bus_message_append(m, "{sv}", "toggle-type", "s", "checkmark");
      if (r >= 0 && row.checked && Wanted(names, "toggle-state")) r = sd_bus_message_append(m, "{sv}", "toggle-state", "i", 1);
      if (r >= 0 && !row.iconName.empty() && Wanted(names, "icon-name")) {
        r = sd_bus_message_append(m, "{sv}", "icon-name", "s", row.iconName.c_str());
      }
      if (r >= 0 && !node.children.empty() && Wanted(names, "children-display")) {
        r = sd_bus_message_append(m, "{sv}", "children-display", "s", "submenu");
      }
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  }

  // Writes one item as (id, properties, children) and calls itself for the children. `depth` is
  // the number of levels below the item: 0 gives the item alone, 1 adds its children with empty
  // lists of their own, a negative value gives the whole tree.
  int AppendLayout(sd_bus_message* m, int32_t id, int depth, const std::vector<std::string>& names) const {
    // `at` throws on an unknown id. GetLayout checks the parent beforehand, and child ids come
    // from AddRows, which stores a node for each.
    const Node& node = nodes_.at(id);
    int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
    if (r >= 0) r = sd_bus_message_append(m, "i", id);
    if (r >= 0) r = AppendProperties(m, id, node, names);
    // Opened even at depth 0, because the reply's signature requires the array, if only an empty
    // one.
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
    if (depth != 0) {
      for (int32_t child : node.children) {
        // The type cannot contain itself in D-Bus, so each child is wrapped in a variant.
        if (r >= 0) r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
        // A negative depth is passed on as -1 and so never counts up or down to the 0 that would
        // stop it.
        if (r >= 0) r = AppendLayout(m, child, depth < 0 ? -1 : depth - 1, names);
        if (r >= 0) r = sd_bus_message_close_container(m);
      }
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  }

  // Reads the next string array from `m`, so it must be called at its place in the signature. The
  // result code goes to `*r`, as the return value is the list.
  static std::vector<std::string> ReadNames(sd_bus_message* m, int* r) {
    std::vector<std::string> names;
    char** strv = nullptr;
    *r = sd_bus_message_read_strv(m, &strv);
    // sd-bus allocates both the array and each string for the caller; the strings are freed while
    // they are copied, the array after the loop. A null array is passed over.
    for (char** s = strv; s && *s; ++s) {
      names.emplace_back(*s);
      free(*s);
    }
    free(strv);
    return names;
  }

  // Creates the reply, lets `fill` append to it and sends it. If `fill` fails the partly written
  // reply is dropped unsent, and the negative code returned from the handler makes sd-bus answer
  // with an error.
  static int Reply(sd_bus_message* m, const std::function<int(sd_bus_message*)>& fill) {
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = fill(reply);
    // With a null bus the message goes out on the connection it was created for.
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  // Whether a click on `id` counts, and then hands it over.
  bool Clicked(int32_t id) {
    // The return value says whether the id is known, not whether the click was passed on: a
    // disabled row or a separator gives true and queues nothing. Ids from an earlier menu are gone
    // from the map and give false.
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return false;
    const MenuRow& row = it->second.row;
    // A row with a submenu opens it; some hosts still send its click.
    if (id != 0 && !row.separator && row.enabled && row.reportsClick && it->second.children.empty()) {
      // The row is copied into the event, as a SetMenu may rebuild `nodes_` before the item's
      // thread gets to it.
      Push(Event{.kind = Event::kClick, .row = row});
    }
    return true;
  }

  // ---- com.canonical.dbusmenu ----

  static int GetLayout(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    // The userdata is the `this` that Publish gave with the table.
    auto* self = static_cast<SniStatusItem*>(userdata);
    int32_t parent = 0, depth = -1;
    if (int r = sd_bus_message_read(m, "ii", &parent, &depth); r < 0) return r;
    int r = 0;
    const auto names = ReadNames(m, &r);
    if (r < 0) return r;
    // Tested before the reply is built, since AppendLayout would throw on an unknown id.
    if (!self->nodes_.contains(parent)) return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", parent);
    return Reply(m, [&](sd_bus_message* reply) {
      // The revision goes first, so the host can match this layout with the LayoutUpdated signal
      // it received.
      int r2 = sd_bus_message_append(reply, "u", self->revision_);
      if (r2 >= 0) r2 = self->AppendLayout(reply, parent, depth, names);
      return r2;
    });
  }

  static int GetGroupProperties(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<SniStatusItem*>(userdata);
    const int32_t* ids = nullptr;
    size_t size = 0;
    if (int r = sd_bus_message_read_array(m, 'i', reinterpret_cast<const void**>(&ids), &size); r < 0) return r;
    // `ids` points into the message's own memory and `size` counts bytes: 12 bytes are 3 ids.
    std::vector<int32_t> wanted(ids, ids + size / sizeof(int32_t));
    int r = 0;
    const auto names = ReadNames(m, &r);
    if (r < 0) return r;
    return Reply(m, [&](sd_bus_message* reply) {
      int r2 = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
      for (int32_t id : wanted) {
        auto it = self->nodes_.find(id);
        // Unknown ids are left out without an error, so the reply can hold fewer entries than were
        // asked for.
        if (it == self->nodes_.end()) continue;
        if (r2 >= 0) r2 = sd_bus_message_open_container(reply, 'r', "ia{sv}");
        if (r2 >= 0) r2 = sd_bus_message_append(reply, "i", id);
        if (r2 >= 0) r2 = AppendProperties(reply, id, it->second, names);
        if (r2 >= 0) r2 = sd_bus_message_close_container(reply);
      }
      if (r2 >= 0) r2 = sd_bus_message_close_container(reply);
      return r2;
    });
  }

  // Unlike AppendProperties this answers defaults outright, since the caller waits for a value: an
  // unchecked row gives toggle-type "" and toggle-state -1.
  static int GetProperty(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<SniStatusItem*>(userdata);
    int32_t id = 0;
    const char* name = nullptr;
    if (int r = sd_bus_message_read(m, "is", &id, &name); r < 0) return r;
    auto it = self->nodes_.find(id);
    if (it == self->nodes_.end()) return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", id);
    const MenuRow& row = it->second.row;
    const std::string n = name;
    return Reply(m, [&](sd_bus_message* reply) {
      if (n == "label") return sd_bus_message_append(reply, "v", "s", MenuLabel(row.label).c_str());
      if (n == "enabled") return sd_bus_message_append(reply, "v", "b", int(row.enabled));
      if (n == "visible") return sd_bus_message_append(reply, "v", "b", 1);
      if (n == "type") return sd_bus_message_append(reply, "v", "s", row.separator ? "separator" : "standard");
      if (n == "toggle-type") return sd_bus_message_append(reply, "v", "s", row.checked ? "checkmark" : "");
      if (n == "toggle-state") return sd_bus_message_append(reply, "v", "i", row.checked ? 1 : -1);
      if (n == "icon-name") return sd_bus_message_append(reply, "v", "s", row.iconName.c_str());
      if (n == "children-display") {
        // The root answers "submenu" even while the menu has no rows.
        return sd_bus_message_append(reply, "v", "s", it->second.children.empty() && id != 0 ? "" : "submenu");
      }
      // An unknown property name becomes an error reply through Reply.
      return -EINVAL;
    });
  }

  // Only "clicked" has an effect; other events are acknowledged and ignored. The event's data and
  // timestamp are not read, and an unknown id still gets the empty reply.
  static int MenuEvent(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<SniStatusItem*>(userdata);
    int32_t id = 0;
    const char* eventId = nullptr;
    if (int r = sd_bus_message_read(m, "is", &id, &eventId); r < 0) return r;
    if (std::strcmp(eventId, "clicked") == 0) (void)self->Clicked(id);
    return sd_bus_reply_method_return(m, "");
  }

  static int MenuEventGroup(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<SniStatusItem*>(userdata);
    std::vector<int32_t> unknown;
    if (int r = sd_bus_message_enter_container(m, 'a', "(isvu)"); r < 0) return r;
    for (;;) {
      // Returns 0 once the array has no further struct, which ends the loop.
      int r = sd_bus_message_enter_container(m, 'r', "isvu");
      if (r < 0) return r;
      if (r == 0) break;
      int32_t id = 0;
      const char* eventId = nullptr;
      uint32_t timestamp = 0;
      if ((r = sd_bus_message_read(m, "is", &id, &eventId)) < 0) return r;
      // The event's data is not used, but the read position has to get past it to reach the
      // timestamp and leave the struct.
      if ((r = sd_bus_message_skip(m, "v")) < 0) return r;
      if ((r = sd_bus_message_read(m, "u", &timestamp)) < 0) return r;
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
      // Collects the ids to report as not found, whatever the event was. If only id 1 exists,
      // "clicked" on 1 and 99 and "hovered" on 98 give {99, 98}, and the click on 1 is queued.
      if (std::strcmp(eventId, "clicked") == 0 ? !self->Clicked(id) : !self->nodes_.contains(id)) unknown.push_back(id);
    }
    return Reply(m, [&](sd_bus_message* reply) {
      // The array is appended in one piece, so its length is given in bytes; with no unknown ids
      // it is sent empty.
      return sd_bus_message_append_array(reply, 'i', unknown.data(), unknown.size() * sizeof(int32_t));
    });
  }

  // The answer false tells the host that its layout is current: each SetMenu already announces the
  // new one by signal.
  static int AboutToShow(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "b", 0); }

  static int AboutToShowGroup(sd_bus_message* m, void*, sd_bus_error*) {
    // The two zeros are element counts, giving two empty arrays: no updates needed and no ids in
    // error.
    return sd_bus_reply_method_return(m, "aiai", 0, 0);
  }

  static int GetRevisionlessU(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                              sd_bus_error*) {
    if (std::strcmp(property, "Version") == 0) return sd_bus_message_append(reply, "u", 3u);
    return -EINVAL;
  }

  static int GetMenuString(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                           sd_bus_error*) {
    if (std::strcmp(property, "TextDirection") == 0) return sd_bus_message_append(reply, "s", "ltr");
    // The getter serves two properties in kMenuVtable, so what is not TextDirection is Status.
    return sd_bus_message_append(reply, "s", "normal");  // Status
  }

  static int GetEmptyStrv(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "as", 0);
  }

  // ---- org.kde.StatusNotifierItem ----

  static int GetItemString(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
                           sd_bus_error*) {
    auto* self = static_cast<SniStatusItem*>(userdata);
    const std::string p = property;
    // Properties without a branch below, such as the overlay and attention icon names, are
    // answered with this empty string.
    const char* value = "";
    if (p == "Category") value = "ApplicationStatus";
    else if (p == "Id") value = self->options_.id.c_str();
    else if (p == "Title") value = self->options_.title.c_str();
    else if (p == "Status") value = "Active";
    else if (p == "IconName") value = self->options_.iconName.c_str();
    else if (p == "IconThemePath") value = self->options_.iconThemePath.c_str();
    return sd_bus_message_append(reply, "s", value);
  }

  // Null stands for no pictures. The array is opened and closed in any case, as the property has
  // to carry a value of its type.
  static int AppendPixmaps(sd_bus_message* reply, const std::vector<Pixmap>* pixmaps) {
    int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
    for (size_t i = 0; r >= 0 && pixmaps != nullptr && i < pixmaps->size(); ++i) {
      const Pixmap& pixmap = (*pixmaps)[i];
      r = sd_bus_message_open_container(reply, 'r', "iiay");
      if (r >= 0) r = sd_bus_message_append(reply, "ii", pixmap.width, pixmap.height);
      // The byte length is width * height * 4, as ReadPixmap left it.
      if (r >= 0) r = sd_bus_message_append_array(reply, 'y', pixmap.argb.data(), pixmap.argb.size());
      if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  }

  static int GetPixmap(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
                       sd_bus_error*) {
    auto* self = static_cast<SniStatusItem*>(userdata);
    // The overlay and attention pixmaps share this getter and come out empty.
    return AppendPixmaps(reply, std::strcmp(property, "IconPixmap") == 0 ? &self->pixmaps_ : nullptr);
  }

  static int GetToolTip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* self = static_cast<SniStatusItem*>(userdata);
    // The four parts are icon name, icon pixmaps, title and text. The first two are left empty;
    // the title is fixed by the options, and only the text changes.
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r >= 0) r = sd_bus_message_append(reply, "s", "");
    if (r >= 0) r = AppendPixmaps(reply, nullptr);
    if (r >= 0) r = sd_bus_message_append(reply, "ss", self->options_.title.c_str(), self->toolTip_.c_str());
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  }

  static int GetWindowId(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "i", 0);
  }
  static int GetItemIsMenu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 1);
  }
  static int GetMenuPath(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "o", kMenuPath);
  }

  static int Activate(sd_bus_message* m, void* userdata, sd_bus_error*) {
    // Runs on the bus thread, so the handler is not called here but left to Dispatch. The click's
    // screen coordinates are not read.
    static_cast<SniStatusItem*>(userdata)->Push(Event{.kind = Event::kActivate});
    return sd_bus_reply_method_return(m, "");
  }
  // The menu is the host's to show (ItemIsMenu); the wheel and the middle button do nothing.
  static int Ignore(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

  // sd-bus keeps a pointer to the table and does not copy it, so it has static storage. The
  // signatures must agree with what the handlers read and append. Without
  // SD_BUS_VTABLE_UNPRIVILEGED sd-bus would turn away ordinary callers.
  static constexpr sd_bus_vtable kMenuVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("Version", "u", &SniStatusItem::GetRevisionlessU, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("TextDirection", "s", &SniStatusItem::GetMenuString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Status", "s", &SniStatusItem::GetMenuString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("IconThemePath", "as", &SniStatusItem::GetEmptyStrv, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", &SniStatusItem::GetLayout, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", &SniStatusItem::GetGroupProperties, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("GetProperty", "is", "v", &SniStatusItem::GetProperty, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Event", "isvu", "", &SniStatusItem::MenuEvent, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", &SniStatusItem::MenuEventGroup, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("AboutToShow", "i", "b", &SniStatusItem::AboutToShow, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", &SniStatusItem::AboutToShowGroup, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
      SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
      SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
      SD_BUS_VTABLE_END,
  };

  // ToolTip is the only property here without the CONST flag, since SetToolTip changes it while
  // the item is served and announces it with NewToolTip. A property that becomes changeable has to
  // lose the flag too, or clients may keep the old value.
  static constexpr sd_bus_vtable kItemVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("Category", "s", &SniStatusItem::GetItemString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Id", "s", &SniStatusItem::GetItemString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Title", "s", &SniStatusItem::GetItemString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Status", "s", &SniStatusItem::GetItemString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("WindowId", "i", &SniStatusItem::GetWindowId, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("IconName", "s", &SniStatusItem::GetItemString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("IconThemePath", "s", &SniStatusItem::GetItemString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("IconPixmap", "a(iiay)", &SniStatusItem::GetPixmap, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("OverlayIconName", "s", &SniStatusItem::GetItemString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", &SniStatusItem::GetPixmap, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("AttentionIconName", "s", &SniStatusItem::GetItemString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", &SniStatusItem::GetPixmap, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("AttentionMovieName", "s", &SniStatusItem::GetItemString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", &SniStatusItem::GetToolTip, 0, 0),
      SD_BUS_PROPERTY("ItemIsMenu", "b", &SniStatusItem::GetItemIsMenu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Menu", "o", &SniStatusItem::GetMenuPath, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_METHOD("ContextMenu", "ii", "", &SniStatusItem::Ignore, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Activate", "ii", "", &SniStatusItem::Activate, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("SecondaryActivate", "ii", "", &SniStatusItem::Ignore, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Scroll", "is", "", &SniStatusItem::Ignore, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("NewTitle", "", 0),
      SD_BUS_SIGNAL("NewIcon", "", 0),
      SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
      SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
      SD_BUS_SIGNAL("NewToolTip", "", 0),
      SD_BUS_SIGNAL("NewStatus", "s", 0),
      SD_BUS_VTABLE_END,
  };

  // Has to stay before `pixmaps_`: members are initialised in the order they are declared, and the
  // pixmaps are read from these options' paths.
  SniOptions options_;
  const std::vector<Pixmap> pixmaps_;  // in the order given
  std::string name_;  // the item's bus name; "" when it has none (set on the bus thread)
  // The handle from OnReconnect, which the destructor gives back to RemoveReconnect.
  int reconnect_ = 0;
  // The item's thread.
  Handlers handlers_;
  std::unique_ptr<dbus::NameWatch> watch_;
  dbus::Handoff<Event> events_;  // from the bus thread
  // The bus thread.
  std::map<int32_t, Node> nodes_;  // the menu as sent last; 0 the root
  uint32_t revision_ = 1;
  // Not reset by SetMenu, which keeps old ids from matching new rows; 0 is taken by the root.
  int32_t nextId_ = 1;
  std::string toolTip_;
  bool noWatcherLogged_ = false;
  // Each slot keeps its registration or pending call alive; releasing it ends that. Publish and
  // the destructor's task drop all three together.
  sd_bus_slot* itemSlot_ = nullptr;
  sd_bus_slot* menuSlot_ = nullptr;
  sd_bus_slot* registerSlot_ = nullptr;
};

}  // namespace

std::unique_ptr<StatusItem> NewSniStatusItem(SniOptions options) { return std::make_unique<SniStatusItem>(std::move(options)); }

std::vector<std::string> HicolorPixmapPaths(const std::string& themePath, const std::string& iconName) {
  std::vector<std::pair<int, std::string>> found;
  std::error_code ec;
  // With an error code in place of exceptions, a missing theme directory gives no entries and so
  // an empty result.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(themePath) / "hicolor", ec)) {
    const std::string dir = entry.path().filename().string();
    int size = 0, height = 0;
    char x = 0;
    std::istringstream in(dir);
    // Accepts names of the form NxN that end right there. "22x22" passes; "scalable" has no
    // number, "48x32" is not square and "22x22@2" has text left over.
    if (!(in >> size >> x >> height) || x != 'x' || size != height || !in.eof() || size <= 0) continue;
    const auto file = entry.path() / "apps" / (iconName + ".png");
    if (std::filesystem::is_regular_file(file, ec)) found.emplace_back(size, file.string());
  }
  // Sorts by the number, smallest first, so 22x22 comes before 128x128, which the order of the
  // names would reverse.
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& [size, path] : found) out.push_back(std::move(path));
  return out;
}

// ---- the simulated item ----

void SimStatusItem::SetMenu(std::vector<MenuRow> rows) {
  menu_ = std::move(rows);
  ++updates_;
}

// `path` holds one index per menu level: {2, 0} is the first child of the third row. An index past
// the end of its level gives false.
bool SimStatusItem::Click(const std::vector<size_t>& path) {
  const std::vector<MenuRow>* level = &menu_;
  const MenuRow* row = nullptr;
  for (size_t i : path) {
    if (i >= level->size()) return false;
    row = &(*level)[i];
    level = &row->children;
  }
  // The conditions for handing over a click are those of the real item, but here a row that takes
  // none gives false. An empty path leaves `row` null and is refused as well.
  if (row == nullptr || row->separator || !row->enabled || !row->reportsClick || !row->children.empty()) return false;
  // The handler gets a copy because it may call SetMenu, which would destroy the row it was given.
  MenuRow copy = *row;
  copy.children.clear();
  if (handlers_.clicked) handlers_.clicked(copy);
  // True means the row accepts clicks, even when no handler is set.
  return true;
}

void SimStatusItem::Activate() {
  if (handlers_.activate) handlers_.activate();
}

}  // namespace platform::status_item
