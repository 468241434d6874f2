// The StatusNotifierItem back end on a private bus, with a watcher peer and a host peer that
// reads the menu as a tray would; the simulated item.
#include "platform/status_item/status_item.h"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/dbus/dbus.h"
#include "platform/dbus/testing/private_bus.h"

namespace platform::status_item {
namespace status_item_test {

namespace dbt = platform::dbus::testing;

// org.kde.StatusNotifierWatcher, as much as an item uses.
struct FakeWatcher {
  static int Register(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeWatcher*>(userdata);
    const char* service = nullptr;
    if (int r = sd_bus_message_read(m, "s", &service); r < 0) return r;
    {
      std::lock_guard g(self->mu);
      self->registered.push_back(service);
    }
    return sd_bus_reply_method_return(m, "");
  }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", &FakeWatcher::Register, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  std::vector<std::string> Registered() {
    std::lock_guard g(mu);
    return registered;
  }
  std::mutex mu;
  std::vector<std::string> registered;
};

// One menu row as a host reads it: its properties (values written out) and its children.
struct Seen {
  int32_t id = 0;
  std::map<std::string, std::string> props;
  std::vector<Seen> children;
};

int ReadVariant(sd_bus_message* m, std::string* out) {
  char type = 0;
  const char* contents = nullptr;
  if (int r = sd_bus_message_peek_type(m, &type, &contents); r < 0) return r;
  if (int r = sd_bus_message_enter_container(m, 'v', contents); r < 0) return r;
  int r = 0;
  if (std::string_view(contents) == "s") {
    const char* s = nullptr;
    r = sd_bus_message_read(m, "s", &s);
    *out = s;
  } else if (std::string_view(contents) == "b") {
    int b = 0;
    r = sd_bus_message_read(m, "b", &b);
    *out = b ? "true" : "false";
  } else if (std::string_view(contents) == "i") {
    int32_t i = 0;
    r = sd_bus_message_read(m, "i", &i);
    *out = std::to_string(i);
  } else {
    r = sd_bus_message_skip(m, contents);
    *out = std::string("?") + contents;
  }
  if (r >= 0) r = sd_bus_message_exit_container(m);
  return r;
}

int ReadLayout(sd_bus_message* m, Seen* seen) {
  int r = sd_bus_message_enter_container(m, 'r', "ia{sv}av");
  if (r >= 0) r = sd_bus_message_read(m, "i", &seen->id);
  if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "{sv}");
  while (r >= 0) {
    r = sd_bus_message_enter_container(m, 'e', "sv");
    if (r <= 0) break;
    const char* name = nullptr;
    r = sd_bus_message_read(m, "s", &name);
    std::string value;
    if (r >= 0) r = ReadVariant(m, &value);
    seen->props[name] = value;
    if (r >= 0) r = sd_bus_message_exit_container(m);
  }
  if (r >= 0) r = sd_bus_message_exit_container(m);
  if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "v");
  while (r >= 0) {
    r = sd_bus_message_enter_container(m, 'v', "(ia{sv}av)");
    if (r <= 0) break;
    seen->children.emplace_back();
    r = ReadLayout(m, &seen->children.back());
    if (r >= 0) r = sd_bus_message_exit_container(m);
  }
  if (r >= 0) r = sd_bus_message_exit_container(m);
  if (r >= 0) r = sd_bus_message_exit_container(m);
  return r;
}

class StatusItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bus = dbt::PrivateBus::Start();
    ASSERT_TRUE(bus) << bus.error().Text();
    daemon_ = std::move(*bus);
    auto client = daemon_->Connect();
    ASSERT_TRUE(client);
    itemBus_ = std::shared_ptr<dbus::Bus>(std::move(*client));
    auto host = dbt::Peer::Start(*daemon_);
    ASSERT_TRUE(host);
    host_ = std::move(*host);
  }
  void TearDown() override {
    item_.reset();
    watcherPeer_.reset();
    host_.reset();
    itemBus_.reset();
  }

  void StartWatcher() {
    watcherPeer_.reset();
    watcher_ = std::make_unique<FakeWatcher>();
    auto peer = dbt::Peer::Start(*daemon_);
    ASSERT_TRUE(peer);
    watcherPeer_ = std::move(*peer);
    ASSERT_TRUE(watcherPeer_->AddObject("/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", FakeWatcher::kVtable,
                                        watcher_.get()));
    ASSERT_TRUE(watcherPeer_->Claim("org.kde.StatusNotifierWatcher"));
  }

  void MakeItem() {
    item_ = NewSniStatusItem({.bus = itemBus_, .title = "Kelvara", .iconPath = KV_STATUS_ITEM_ICON,
                              .info = [this](const std::string& l) { info_.push_back(l); }});
    item_->SetHandlers({.activate = [this] { ++activations_; }, .clicked = [this](const MenuRow& r) { clicks_.push_back(r); }});
  }

  bool Pump(const std::function<bool()>& done) {
    return dbt::WaitUntil([&] {
      struct pollfd p{item_->Fd(), POLLIN, 0};
      if (::poll(&p, 1, 5) > 0) item_->Dispatch();
      return done();
    });
  }

  std::string Name() const { return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1"; }

  // A call from the host to the item; `fill` adds the arguments, `read` reads the answer.
  void Call(const char* path, const char* interface, const char* member, const std::function<int(sd_bus_message*)>& fill,
            const std::function<int(sd_bus_message*)>& read) {
    host_->bus().Run([&](sd_bus* b) {
      sd_bus_message* call = nullptr;
      sd_bus_message* reply = nullptr;
      sd_bus_error error = SD_BUS_ERROR_NULL;
      int r = sd_bus_message_new_method_call(b, &call, Name().c_str(), path, interface, member);
      if (r >= 0 && fill) r = fill(call);
      if (r >= 0) r = sd_bus_call(b, call, 0, &error, &reply);
      EXPECT_GE(r, 0) << member << ": " << dbus::ErrorText(r, &error);
      if (r >= 0 && read) {
        EXPECT_GE(read(reply), 0) << member;
      }
      sd_bus_error_free(&error);
      sd_bus_message_unref(call);
      sd_bus_message_unref(reply);
    });
  }

  Seen Layout(uint32_t* revision = nullptr) {
    Seen root;
    Call("/MenuBar", "com.canonical.dbusmenu", "GetLayout",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "iias", 0, -1, 0); },
         [&](sd_bus_message* m) {
           uint32_t rev = 0;
           int r = sd_bus_message_read(m, "u", &rev);
           if (revision) *revision = rev;
           return r < 0 ? r : ReadLayout(m, &root);
         });
    return root;
  }

  void Click(int32_t id) {
    Call("/MenuBar", "com.canonical.dbusmenu", "Event",
         [&](sd_bus_message* m) { return sd_bus_message_append(m, "isvu", id, "clicked", "s", "", 0u); }, nullptr);
  }

  std::unique_ptr<dbt::PrivateBus> daemon_;
  std::shared_ptr<dbus::Bus> itemBus_;
  std::unique_ptr<dbt::Peer> host_, watcherPeer_;
  std::unique_ptr<FakeWatcher> watcher_;
  std::unique_ptr<StatusItem> item_;
  std::vector<std::string> info_;
  std::vector<MenuRow> clicks_;
  int activations_ = 0;
};

TEST_F(StatusItemTest, RegistersWithALateWatcherAndAgainWithARestartedOne) {
  MakeItem();
  // No watcher: said once, nothing registered.
  ASSERT_TRUE(Pump([&] { return info_.size() == 1; }));
  EXPECT_EQ(info_[0].rfind("tray icon off: no StatusNotifierWatcher", 0), 0u) << info_[0];

  StartWatcher();
  ASSERT_TRUE(dbt::WaitUntil([&] { return watcher_->Registered().size() == 1; }));
  EXPECT_EQ(watcher_->Registered()[0], Name());

  StartWatcher();  // a restart: the new watcher knows nothing of the item
  ASSERT_TRUE(dbt::WaitUntil([&] { return watcher_->Registered().size() == 1; }));
  EXPECT_EQ(watcher_->Registered()[0], Name());
  // The gap between the two watchers was said no second time (anything said is queued by now).
  struct pollfd p{item_->Fd(), POLLIN, 0};
  if (::poll(&p, 1, 0) > 0) item_->Dispatch();
  EXPECT_EQ(info_.size(), 1u);
}

TEST_F(StatusItemTest, TheHostReadsRowsAsDbusmenuPropertiesAndTheItemsOwnProperties) {
  StartWatcher();
  MakeItem();
  item_->SetMenu({
      {.label = "Glim_configs",
       .children = {{.label = "Day", .checked = true, .key = "k", .uuid = "1"},
                    {.label = "Night", .key = "k", .uuid = "2"},
                    {.label = "Off", .enabled = false},
                    {.label = "Title", .reportsClick = false},
                    {.label = "90% Mouse", .iconName = "battery-full", .children = {{.label = "Cfg"}}}}},
      {.separator = true},
      {.label = "Open", .tag = 1},
  });
  uint32_t revision = 0;
  ASSERT_TRUE(dbt::WaitUntil([&] { return !Layout(&revision).children.empty(); }));
  const Seen root = Layout();
  using Props = std::map<std::string, std::string>;
  EXPECT_EQ(root.props, (Props{{"children-display", "submenu"}}));
  ASSERT_EQ(root.children.size(), 3u);
  const Seen& sub = root.children[0];
  EXPECT_EQ(sub.props, (Props{{"label", "Glim__configs"}, {"children-display", "submenu"}}));
  EXPECT_EQ(root.children[1].props, (Props{{"type", "separator"}}));
  EXPECT_EQ(root.children[2].props, (Props{{"label", "Open"}}));
  const std::vector<Props> rows = {
      {{"label", "Day"}, {"toggle-type", "checkmark"}, {"toggle-state", "1"}},
      {{"label", "Night"}},
      {{"label", "Off"}, {"enabled", "false"}},
      {{"label", "Title"}},
      {{"label", "90% Mouse"}, {"icon-name", "battery-full"}, {"children-display", "submenu"}},
  };
  ASSERT_EQ(sub.children.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(sub.children[i].props, rows[i]) << i;
  ASSERT_EQ(sub.children[4].children.size(), 1u);

  item_->SetToolTip("Recording");
  std::string toolTip;
  ASSERT_TRUE(dbt::WaitUntil([&] {
    host_->bus().Run([&](sd_bus* b) {
      sd_bus_message* reply = nullptr;
      if (sd_bus_get_property(b, Name().c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip", nullptr,
                              &reply, "(sa(iiay)ss)") >= 0) {
        const char *icon = nullptr, *title = nullptr, *text = nullptr;
        sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss");
        sd_bus_message_read(reply, "s", &icon);
        sd_bus_message_skip(reply, "a(iiay)");
        if (sd_bus_message_read(reply, "ss", &title, &text) >= 0) toolTip = std::string(title) + "|" + text;
      }
      sd_bus_message_unref(reply);
    });
    return toolTip == "Kelvara|Recording";
  }));

  host_->bus().Run([&](sd_bus* b) {
    uint32_t version = 0;
    int isMenu = 0;
    EXPECT_GE(sd_bus_get_property_trivial(b, Name().c_str(), "/MenuBar", "com.canonical.dbusmenu", "Version", nullptr, 'u',
                                          &version), 0);
    EXPECT_EQ(version, 3u);
    EXPECT_GE(sd_bus_get_property_trivial(b, Name().c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                          "ItemIsMenu", nullptr, 'b', &isMenu), 0);
    EXPECT_TRUE(isMenu);
    sd_bus_message* reply = nullptr;
    ASSERT_GE(sd_bus_get_property(b, Name().c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap",
                                  nullptr, &reply, "a(iiay)"), 0);
    int32_t w = 0, h = 0;
    const void* bytes = nullptr;
    size_t size = 0;
    sd_bus_message_enter_container(reply, 'a', "(iiay)");
    sd_bus_message_enter_container(reply, 'r', "iiay");
    sd_bus_message_read(reply, "ii", &w, &h);
    sd_bus_message_read_array(reply, 'y', &bytes, &size);
    EXPECT_EQ(w, 22);
    EXPECT_EQ(h, 22);
    EXPECT_EQ(size, size_t(22 * 22 * 4));
    sd_bus_message_unref(reply);
  });
}

TEST_F(StatusItemTest, AClickGivesKeyAndUuidAndAStaleOrDeadRowGivesNothing) {
  StartWatcher();
  MakeItem();
  std::vector<MenuRow> menu = {
      {.label = "Configs",
       .children = {{.label = "Day", .key = "glim", .uuid = "u-day"},
                    {.label = "Off", .enabled = false, .key = "glim", .uuid = "u-off"},
                    {.label = "Title", .reportsClick = false, .key = "glim", .uuid = "u-title"}}},
      {.label = "Quit", .tag = -1},
  };
  item_->SetMenu(menu);
  uint32_t first = 0;
  ASSERT_TRUE(dbt::WaitUntil([&] { return !Layout(&first).children.empty(); }));
  const Seen old = Layout();
  const int32_t day = old.children[0].children[0].id;

  Click(old.children[0].children[1].id);  // disabled
  Click(old.children[0].children[2].id);  // reports no clicks
  Click(old.children[0].id);              // a submenu's own row
  Click(day);
  ASSERT_TRUE(Pump([&] { return !clicks_.empty(); }));
  ASSERT_EQ(clicks_.size(), 1u);
  EXPECT_EQ(clicks_[0].key, "glim");
  EXPECT_EQ(clicks_[0].uuid, "u-day");

  // The same menu again: new ids and a new revision; the old ids are stale.
  item_->SetMenu(menu);
  uint32_t second = 0;
  ASSERT_TRUE(dbt::WaitUntil([&] { return Layout(&second).children.size() == 2 && second != first; }));
  const Seen now = Layout();
  EXPECT_NE(now.children[0].children[0].id, day);
  Click(day);
  Click(now.children[1].id);
  ASSERT_TRUE(Pump([&] { return clicks_.size() == 2; }));
  EXPECT_EQ(clicks_[1].tag, -1);

  Call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
       [](sd_bus_message* m) { return sd_bus_message_append(m, "ii", 0, 0); }, nullptr);
  ASSERT_TRUE(Pump([&] { return activations_ == 1; }));
  EXPECT_EQ(clicks_.size(), 2u);
}

TEST(SimStatusItem, ClicksFollowTheRowsRules) {
  SimStatusItem item;
  std::vector<std::string> got;
  item.SetHandlers({.activate = nullptr, .clicked = [&](const MenuRow& r) { got.push_back(r.uuid); }});
  item.SetMenu({{.label = "M", .children = {{.label = "a", .uuid = "a"}, {.label = "b", .enabled = false, .uuid = "b"}}},
                {.separator = true}});
  EXPECT_TRUE(item.Click({0, 0}));
  EXPECT_FALSE(item.Click({0, 1}));
  EXPECT_FALSE(item.Click({1}));
  EXPECT_FALSE(item.Click({0}));
  EXPECT_FALSE(item.Click({0, 5}));
  EXPECT_EQ(got, (std::vector<std::string>{"a"}));
}

}  // namespace status_item_test
}  // namespace platform::status_item
