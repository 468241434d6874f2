// The StatusNotifierItem back end on a private bus, with a watcher peer and a host peer that
// reads the menu as a tray would; the simulated item.
#include "platform/status_item/status_item.h"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/dbus/dbus.h"
#include "platform/dbus/testing/private_bus.h"
#include "platform/status_item/testing/fake_tray.h"

namespace platform::status_item {
namespace status_item_test {

namespace dbt = platform::dbus::testing;

using testing::FakeWatcher;
using testing::MenuNode;
using testing::TrayHost;

// The sizes of the tray's icon the launcher offers.
constexpr int kSizes[] = {16, 22, 24, 32, 48};

// The share of a pixmap's pixels that stand apart from a panel of grey `panel` (0 black, 255
// white) once drawn over it: a luminance difference of at least a quarter of the range.
double VisibleShare(int32_t w, int32_t h, const uint8_t* argb, double panel) {
  int visible = 0;
  for (int32_t i = 0; i < w * h; ++i) {
    const uint8_t* p = argb + 4 * i;
    const double a = p[0] / 255.0;
    const double luminance = 0.2126 * p[1] + 0.7152 * p[2] + 0.0722 * p[3];
    const double drawn = a * luminance + (1 - a) * panel;
    if (std::abs(drawn - panel) >= 255 / 4.0) ++visible;
  }
  return double(visible) / double(w * h);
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
    auto host = TrayHost::Start(*daemon_);
    ASSERT_TRUE(host);
    host_ = std::move(*host);
  }
  void TearDown() override {
    item_.reset();
    watcher_.reset();
    host_.reset();
    itemBus_.reset();
  }

  void StartWatcher() {
    watcher_.reset();
    auto watcher = FakeWatcher::Start(*daemon_);
    ASSERT_TRUE(watcher) << watcher.error().Text();
    watcher_ = std::move(*watcher);
  }

  void MakeItem() {
    std::vector<std::string> icons;
    for (int size : kSizes) icons.push_back(std::string(KV_ICON_PNG_DIR) + "/com.kelvara.Tova-" + std::to_string(size) + ".png");
    icons.push_back("/nonexistent/icon.png");  // left out
    item_ = NewSniStatusItem({.bus = itemBus_,
                              .title = "Kelvara",
                              .iconName = "com.kelvara.Tova",
                              .iconThemePath = "/opt/kelvara/share/icons",
                              .iconPaths = icons,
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

  MenuNode Layout(uint32_t* revision = nullptr) {
    auto menu = host_->Menu(Name(), revision);
    EXPECT_TRUE(menu) << menu.error().Text();
    return menu ? *menu : MenuNode{};
  }

  void Click(int32_t id) { ASSERT_TRUE(host_->Click(Name(), id)); }

  std::unique_ptr<dbt::PrivateBus> daemon_;
  std::shared_ptr<dbus::Bus> itemBus_;
  std::unique_ptr<TrayHost> host_;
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

TEST_F(StatusItemTest, AfterTheBusRestartsTheItemIsServedAndRegisteredAgain) {
  StartWatcher();
  MakeItem();
  item_->SetMenu({{.label = "Quit", .tag = 1}});
  ASSERT_TRUE(dbt::WaitUntil([&] { return watcher_->Registered().size() == 1; }));
  // The session's bus restarts, and the tray with it.
  daemon_->Stop();
  watcher_.reset();
  host_.reset();
  ASSERT_TRUE(daemon_->Restart());
  auto host = TrayHost::Start(*daemon_);
  ASSERT_TRUE(host);
  host_ = std::move(*host);
  StartWatcher();
  ASSERT_TRUE(dbt::WaitUntil([&] { return watcher_->Registered().size() == 1; }));
  EXPECT_EQ(watcher_->Registered()[0], Name());
  // Its name and menu are there again, and a click reaches the item.
  const MenuNode menu = Layout();
  const MenuNode* quit = menu.Find("Quit");
  ASSERT_NE(quit, nullptr);
  Click(quit->id);
  ASSERT_TRUE(Pump([&] { return clicks_.size() == 1; }));
  EXPECT_EQ(clicks_[0].tag, 1);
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
  const MenuNode root = Layout();
  using Props = std::map<std::string, std::string>;
  EXPECT_EQ(root.props, (Props{{"children-display", "submenu"}}));
  ASSERT_EQ(root.children.size(), 3u);
  const MenuNode& sub = root.children[0];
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
    host_->peer().bus().Run([&](sd_bus* b) {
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

  host_->peer().bus().Run([&](sd_bus* b) {
    uint32_t version = 0;
    int isMenu = 0;
    EXPECT_GE(sd_bus_get_property_trivial(b, Name().c_str(), "/MenuBar", "com.canonical.dbusmenu", "Version", nullptr, 'u',
                                          &version), 0);
    EXPECT_EQ(version, 3u);
    EXPECT_GE(sd_bus_get_property_trivial(b, Name().c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                          "ItemIsMenu", nullptr, 'b', &isMenu), 0);
    EXPECT_TRUE(isMenu);
    // The theme icon, with the folder that holds it for a tray whose theme path lacks it.
    for (auto [property, want] : {std::pair{"IconName", "com.kelvara.Tova"}, {"IconThemePath", "/opt/kelvara/share/icons"}}) {
      char* value = nullptr;
      EXPECT_GE(sd_bus_get_property_string(b, Name().c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", property,
                                           nullptr, &value), 0) << property;
      EXPECT_STREQ(value, want) << property;
      std::free(value);
    }
    // A pixmap for each size, each one seen on a dark panel as on a light one.
    sd_bus_message* reply = nullptr;
    ASSERT_GE(sd_bus_get_property(b, Name().c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap",
                                  nullptr, &reply, "a(iiay)"), 0);
    std::vector<int32_t> sizes;
    ASSERT_GE(sd_bus_message_enter_container(reply, 'a', "(iiay)"), 0);
    while (sd_bus_message_enter_container(reply, 'r', "iiay") > 0) {
      int32_t w = 0, h = 0;
      const void* bytes = nullptr;
      size_t size = 0;
      ASSERT_GE(sd_bus_message_read(reply, "ii", &w, &h), 0);
      ASSERT_GE(sd_bus_message_read_array(reply, 'y', &bytes, &size), 0);
      EXPECT_EQ(w, h);
      ASSERT_EQ(size, size_t(w) * size_t(h) * 4);
      sizes.push_back(w);
      const auto* argb = static_cast<const uint8_t*>(bytes);
      EXPECT_GE(VisibleShare(w, h, argb, 0), 0.4) << w << " px on a dark panel";
      EXPECT_GE(VisibleShare(w, h, argb, 255), 0.4) << w << " px on a light panel";
      sd_bus_message_exit_container(reply);
    }
    EXPECT_EQ(sizes, (std::vector<int32_t>{std::begin(kSizes), std::end(kSizes)}));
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
  const MenuNode old = Layout();
  const int32_t day = old.children[0].children[0].id;

  Click(old.children[0].children[1].id);  // disabled
  Click(old.children[0].children[2].id);  // reports no clicks
  Click(old.children[0].id);              // a submenu's own row
  Click(day);
  ASSERT_TRUE(Pump([&] { return !clicks_.empty(); }));
  ASSERT_EQ(clicks_.size(), 1u);
  EXPECT_EQ(clicks_[0].key, "glim");
  EXPECT_EQ(clicks_[0].uuid, "u-day");

  // The same menu again: new ids and a new revision, announced by LayoutUpdated; the old ids
  // are stale.
  struct Announced {
    std::mutex mu;
    std::vector<uint32_t> revisions;
  } announced;
  sd_bus_slot* match = nullptr;
  host_->peer().bus().Run([&](sd_bus* b) {
    ASSERT_GE(sd_bus_match_signal(
                  b, &match, nullptr, "/MenuBar", "com.canonical.dbusmenu", "LayoutUpdated",
                  [](sd_bus_message* m, void* userdata, sd_bus_error*) {
                    auto* seen = static_cast<Announced*>(userdata);
                    uint32_t revision = 0;
                    int32_t parent = -1;
                    if (sd_bus_message_read(m, "ui", &revision, &parent) >= 0 && parent == 0) {
                      std::lock_guard g(seen->mu);
                      seen->revisions.push_back(revision);
                    }
                    return 0;
                  },
                  &announced),
              0);
  });
  item_->SetMenu(menu);
  uint32_t second = 0;
  ASSERT_TRUE(dbt::WaitUntil([&] { return Layout(&second).children.size() == 2 && second != first; }));
  ASSERT_TRUE(dbt::WaitUntil([&] {
    std::lock_guard g(announced.mu);
    return announced.revisions == std::vector<uint32_t>{second};
  }));
  host_->peer().bus().Run([&](sd_bus*) { sd_bus_slot_unref(match); });
  const MenuNode now = Layout();
  EXPECT_NE(now.children[0].children[0].id, day);
  Click(day);
  Click(now.children[1].id);
  ASSERT_TRUE(Pump([&] { return clicks_.size() == 2; }));
  EXPECT_EQ(clicks_[1].tag, -1);

  ASSERT_TRUE(host_->Activate(Name()));
  ASSERT_TRUE(Pump([&] { return activations_ == 1; }));
  EXPECT_EQ(clicks_.size(), 2u);
}

// The pixmaps of a theme folder: the hicolor theme's square sizes holding the icon, smallest first.
TEST(HicolorPixmapPaths, TakesTheSquareSizesThatHoldTheIcon) {
  char tmpl[] = "/tmp/hicolor-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path root = tmpl;
  for (const char* file : {"hicolor/32x32/apps/x.png", "hicolor/16x16/apps/x.png", "hicolor/scalable/apps/x.svg",
                           "hicolor/22x22/apps/other.png", "hicolor/24x22/apps/x.png", "hicolor/8x8x/apps/x.png",
                           "Adwaita/48x48/apps/x.png"}) {
    std::filesystem::create_directories((root / file).parent_path());
    std::ofstream(root / file) << "png";
  }
  EXPECT_EQ(HicolorPixmapPaths(root.string(), "x"),
            (std::vector<std::string>{(root / "hicolor/16x16/apps/x.png").string(), (root / "hicolor/32x32/apps/x.png").string()}));
  EXPECT_TRUE(HicolorPixmapPaths((root / "none").string(), "x").empty());
  std::filesystem::remove_all(root);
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
