// The configuration menu over fakes of its peers on a fake clock: what a rebuild sends, what a
// click does, and how rebuild requests and clicks are debounced.
#include "core/utils/taskbar_config_menu/taskbar_config_menu.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "core/utils/localization/localization.h"
#include "core/utils/taskbar_config_menu/core_devices_and_configs.h"
#include "lib/base/json.h"
#include "lib/base/log.h"

namespace core::utils::taskbar_config_menu {
namespace taskbar_config_menu_test {

using namespace std::chrono_literals;

// With no title set, or for a key other than kTitleKey, the lookup fails. Callbacks are just
// stored, and the tests run them to play a locale change.
class Texts final : public localization::ILocaleUtils {
 public:
  base::Result<std::string> GetLocalizedText(const std::string& key) override {
    std::lock_guard lock(mu);
    if (!title || key != kTitleKey) return base::Fail("no text");
    return *title;
  }
  void RegisterLocaleChangedCallback(std::function<void()> fn) override {
    std::lock_guard lock(mu);
    callbacks.push_back(std::move(fn));
  }
  std::mutex mu;
  std::optional<std::string> title = "Device configurations";
  std::vector<std::function<void()>> callbacks;
};

// Every peer at once; each call is one line of `calls`, and each menu sent is kept.
class Peers final : public deviceProvider, public configService, public clientNotifier, public menuSink, public guidGenerator,
                    public batteryCache {
 public:
  // The call is recorded before the failure is decided, so a failed list still shows up in `calls`
  // and `rebuiltAt`.
  base::Result<std::vector<DeviceData>> GetDevices() override {
    std::lock_guard lock(mu);
    calls.push_back("GetDevices");
    if (clock) rebuiltAt.push_back(clock->Now());
    changed.notify_all();
    if (devicesFail) return base::Fail("database locked");
    return devices;
  }
  // Adds no line to `calls`, so the expected sequences in the tests leave it out. An unknown
  // device id gets an empty list, since operator[] creates one.
  base::Result<std::vector<ConfigData>> GetConfigsForDevice(std::int64_t id) override {
    std::lock_guard lock(mu);
    if (id == configsFailFor) return base::Fail("no configurations");
    return configs[id];
  }
  base::Status DeployConfig(const std::string& id) override { return Call("DeployConfig " + id, deployFails); }
  base::Status SwitchConfigEvent(std::int64_t device, const std::string& id) override {
    return Call("SwitchConfigEvent " + std::to_string(device) + " " + id, false);
  }
  base::Status LoadoutAddOrUpdateDeviceConfigToActive(std::int64_t device, const std::string& id) override {
    return Call("LoadoutAddOrUpdateDeviceConfigToActive " + std::to_string(device) + " " + id, false);
  }
  // The text is kept even when the sink is set to fail, so a test can read the uuids of a menu
  // that was refused. It shows in `menus` and not in `calls`.
  base::Status SetContextMenuJSON(const std::string& json) override {
    std::lock_guard lock(mu);
    menus.push_back(json);
    changed.notify_all();
    if (sinkFails) return base::Fail("hub down");
    return {};
  }
  // Counts up from "u1" and never resets, so no two items of one test share a uuid, even across
  // rebuilds.
  std::string NewGuid() override {
    std::lock_guard lock(mu);
    return "u" + std::to_string(++guids);
  }
  std::pair<std::int64_t, bool> GetBatteryPercentage(std::int64_t pid, std::int64_t secondary) override {
    std::lock_guard lock(mu);
    // The secondary id is looked up just when the first is 0. A nonzero first id without a level
    // gives unknown.
    auto it = levels.find(pid ? pid : secondary);
    if (it == levels.end()) return {0, false};
    return {it->second, true};
  }

  // Records the line before failing, so a refused deploy can still be seen and waited for.
  base::Status Call(std::string line, bool fail) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(line));
    changed.notify_all();
    if (fail) return base::Fail("refused");
    return {};
  }
  // Waits (in real time) until `n` menus were sent.
  bool WaitForMenus(size_t n) {
    std::unique_lock lock(mu);
    // The ten seconds are a limit, not a delay: the wait ends as soon as the count is reached, and
    // a timeout returns false so that the test fails instead of hanging.
    return changed.wait_for(lock, 10s, [&] { return menus.size() >= n; });
  }
  bool WaitForCalls(size_t n) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, 10s, [&] { return calls.size() >= n; });
  }
  contextmenu::ContextMenuPayload LastMenu() {
    std::lock_guard lock(mu);
    contextmenu::ContextMenuPayload p;
    // A non-fatal check, since a fatal assertion cannot be used in a function that returns a
    // value. With no menu an empty payload is returned.
    EXPECT_FALSE(menus.empty());
    if (!menus.empty()) {
      EXPECT_TRUE(base::JsonUnmarshal(menus.back(), p));
    }
    return p;
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
  size_t Menus() {
    std::lock_guard lock(mu);
    return menus.size();
  }

  std::mutex mu;
  std::condition_variable changed;
  std::vector<DeviceData> devices;
  std::map<std::int64_t, std::vector<ConfigData>> configs;
  std::map<std::int64_t, std::int64_t> levels;
  std::vector<std::string> calls, menus;
  base::Clock* clock = nullptr;
  std::vector<base::Clock::TimePoint> rebuiltAt;  // fake time of each device list, when `clock` is set
  // Matches none of the device ids used in these tests, so no configuration list fails by default.
  std::int64_t configsFailFor = -1;
  bool devicesFail = false, deployFails = false, sinkFails = false;
  int guids = 0;
};

class ConfigMenu : public ::testing::Test {
 protected:
  // The debug level is needed because the invalid battery level is logged with LogDebug, which a
  // higher threshold would drop.
  void SetUp() override { base::DefaultLogger().AddFilter("config menu test", base::LogLevel::kDebug, log_); }
  void TearDown() override {
    // Destroying the menu first joins its task, so nothing is still running a rebuild or click
    // when the log filter goes.
    menu_.reset();
    base::DefaultLogger().RemoveFilter("config menu test");
  }
  void Build() {
    // One Peers object stands in for six services, which puts their calls in a single ordered
    // list. Building again in the same test replaces the previous menu, while its callback stays
    // registered in texts_.
    menu_ = New({.dp = peers_, .cs = peers_, .fn = peers_, .cm = peers_, .guid = peers_, .battery = peers_, .locale = texts_,
                 .clock = &clock_});
  }
  // A rebuild at once, as a locale change makes it.
  contextmenu::ContextMenuPayload Rebuild() {
    // The callbacks run on the test's own thread, so the menu is there when they return and no
    // wait is needed. Callbacks of menus built earlier find their weak pointer expired, which is
    // why the count rises by exactly one.
    const size_t before = peers_->Menus();
    for (const auto& fn : texts_->callbacks) fn();
    EXPECT_EQ(peers_->Menus(), before + 1);
    return peers_->LastMenu();
  }
  // A rebuild through the debouncer, once it has run: whatever fell due before has run too, so
  // the calls seen so far are all there will be of it.
  contextmenu::ContextMenuPayload Settle() {
    // The count is read before the request, so the wait below cannot be met by an older menu.
    const size_t before = peers_->Menus();
    menu_->Update();
    // Exactly the quiet time is enough, because Run treats a request as due when the time equals
    // its due time.
    clock_.Advance(250ms);
    EXPECT_TRUE(peers_->WaitForMenus(before + 1));
    return peers_->LastMenu();
  }
  bool Logged(const std::string& line) {
    // Flushed first so that lines logged just before are in the recording when it is searched.
    base::DefaultLogger().Flush();
    for (const auto& m : log_->Messages())
      if (m == line) return true;
    return false;
  }

  base::FakeClock clock_;
  std::shared_ptr<Peers> peers_ = std::make_shared<Peers>();
  std::shared_ptr<Texts> texts_ = std::make_shared<Texts>();
  std::shared_ptr<base::RecordingLogWriter> log_ = std::make_shared<base::RecordingLogWriter>();
  std::shared_ptr<service> menu_;
};

DeviceData Device(std::int64_t id, std::string name, std::int64_t pid, bool connected = true, bool hidden = false) {
  return {.ID = id, .Name = std::move(name), .Hidden = hidden, .Connected = connected, .ConnectedProductId = pid};
}

TEST_F(ConfigMenu, RebuildListsConnectedVisibleDevicesByNameWithBatteryAndConfigurations) {
  // The levels sit on both sides of most thresholds: 90 gives bitmap 1 and 89 gives 2, 40 gives 3
  // and 39 gives 4, 10 gives 4 and 9 gives 5. The values 101 and -1 lie just outside the valid
  // range, and the empty level means that none is known. Those three show the bare name and bitmap
  // 0.
  struct Level {
    std::optional<std::int64_t> level;
    std::string text;
    std::int64_t bitmap;
  } levels[] = {
      {95, "95% Pad", 1}, {90, "90% Pad", 1}, {89, "89% Pad", 2}, {40, "40% Pad", 3}, {39, "39% Pad", 4},
      {10, "10% Pad", 4}, {9, "9% Pad", 5},   {0, "0% Pad", 5},   {101, "Pad", 0},    {-1, "Pad", 0},
      {std::nullopt, "Pad", 0},
  };
  Build();
  for (const auto& l : levels) {
    SCOPED_TRACE(l.text);
    peers_->devices = {Device(5, "Pad", 0x500)};
    // Cleared each round, so the case without a level does not see the one before it.
    peers_->levels.clear();
    if (l.level) peers_->levels[0x500] = *l.level;
    auto menu = Rebuild();
    ASSERT_EQ(menu.Item.Children->size(), 1u);
    const auto& item = menu.Item.Children->at(0);
    EXPECT_EQ(item.Text, l.text);
    EXPECT_EQ(item.Style.MenuBitmap, l.bitmap);
  }
  EXPECT_TRUE(Logged("Invalid battery level for device 5 in taskbar update: 101%"));

  // Sorted by name in byte order; hidden and disconnected devices left out; the secondary
  // product id's level when the first has none.
  peers_->devices = {Device(1, "mouse", 0x100), Device(2, "Mouse", 0x200), Device(3, "Keyboard", 0x300, false),
                     Device(4, "Headset", 0x400, true, true), Device(6, "Base", 0)};
  // Index 4 is "Base", whose first product id is 0, so the fake looks up 0x600 and finds 50. No
  // other device listed here has a level, so their names stand alone.
  peers_->devices[4].SecondaryConnectedProductId = 0x600;
  peers_->levels = {{0x600, 50}};
  peers_->configs[2] = {{"c-a", "Default", true}, {"c-b", "FPS", false}};
  auto menu = Rebuild();
  EXPECT_EQ(menu.Key, "taskbar_config_menu");
  EXPECT_EQ(menu.Item.Text, "Device configurations");
  // Five devices less the disconnected "Keyboard" and the hidden "Headset" leave three.
  ASSERT_EQ(menu.Item.Children->size(), 3u);
  // The order follows the device name and not the shown text, so "50% Base" is first because
  // "Base" sorts before "Mouse".
  EXPECT_EQ(menu.Item.Children->at(0).Text, "50% Base");
  EXPECT_EQ(menu.Item.Children->at(1).Text, "Mouse");
  EXPECT_EQ(menu.Item.Children->at(2).Text, "mouse");
  // A device without configurations has an empty list; a configuration item none at all.
  ASSERT_TRUE(menu.Item.Children->at(2).Children.has_value());
  EXPECT_TRUE(menu.Item.Children->at(2).Children->empty());
  const auto& configs = *menu.Item.Children->at(1).Children;
  ASSERT_EQ(configs.size(), 2u);
  EXPECT_EQ(configs[0].Text, "Default");
  EXPECT_TRUE(configs[0].Style.Checkmark);
  EXPECT_FALSE(configs[1].Style.Checkmark);
  EXPECT_FALSE(configs[0].Children.has_value());
  // Looks at the raw text because the parsed record alone would not show that the key is written
  // with a null value.
  EXPECT_TRUE(peers_->menus.back().find(R"("children":null)") != std::string::npos);
  // A failed configuration list leaves that device without configurations.
  peers_->configsFailFor = 2;
  // Index 1 is still "Mouse", the device with id 2: its configurations are gone but the item
  // remains.
  EXPECT_TRUE(Rebuild().Item.Children->at(1).Children->empty());
  EXPECT_TRUE(Logged("GetConfigsForDevice 2: no configurations"));
}

TEST_F(ConfigMenu, TitlesOfAMenuWithoutDevices) {
  struct Case {
    std::optional<std::string> title;
    std::string shown;
  } cases[] = {{"Konfigurationen", "Konfigurationen"}, {std::nullopt, "Drevon configs"},
                 // A locale without the text gives an empty one: as a failed lookup.
                 {"", "Drevon configs"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    // Set before Build, because the constructor reads the title and a debounced rebuild does not
    // read it again.
    texts_->title = c.title;
    // Emptied so that waiting for one menu means the one of this round.
    peers_->menus.clear();
    Build();
    menu_->Update();
    clock_.Advance(250ms);
    ASSERT_TRUE(peers_->WaitForMenus(1));
    auto menu = peers_->LastMenu();
    EXPECT_EQ(menu.Item.Text, c.shown);
    EXPECT_TRUE(menu.Item.Children.has_value() && menu.Item.Children->empty());
  }
  // A locale change reads the title again and rebuilds at once.
  texts_->title = "Configurações";
  // Three menus were built in the loop, so three callbacks run here, but just the last menu is
  // alive to rebuild.
  EXPECT_EQ(Rebuild().Item.Text, "Configurações");
  EXPECT_TRUE(Logged("Error getting localized text for key deviceConfig.taskbar.configMenuTitle"));
}

TEST_F(ConfigMenu, TwoRebuildRequestsAHundredMillisecondsApartGiveOneRebuildAfterTheSecond) {
  Build();
  peers_->clock = &clock_;
  const auto start = clock_.Now();
  menu_->Update();
  clock_.Advance(100ms);
  menu_->Update();
  // Brings the time to 349 ms. The first request was due at 250 ms, but the second, made at 100
  // ms, moved that to 350 ms, so nothing may run yet.
  clock_.Advance(249ms);
  clock_.Advance(1ms);
  ASSERT_TRUE(peers_->WaitForMenus(1));
  // The recorded fake time would be earlier than 350 ms had the first request kept its own due
  // time.
  EXPECT_EQ(peers_->rebuiltAt.front() - start, 350ms);
  Settle();
  // One menu for the two requests and one for Settle. A second rebuild left over from the pair
  // would make three.
  EXPECT_EQ(peers_->Menus(), 2u);
}

TEST_F(ConfigMenu, AClickDeploysTellsTheClientAndTheActiveProfile) {
  peers_->devices = {Device(2, "Mouse", 0x200)};
  peers_->configs[2] = {{"c-a", "Default", true}, {"c-b", "FPS", false}};
  Build();
  auto menu = Rebuild();
  // The root and a device item are no configurations.
  menu_->OnClick(menu.Item.UUID);
  // The click and the rebuild fall due together and the click runs first, so a wrong deploy would
  // stand in `calls` before this GetDevices. The menu is read again because the rebuild gave its
  // items new uuids.
  menu = Settle();
  menu_->OnClick(menu.Item.Children->at(0).UUID);
  menu = Settle();
  menu_->OnClick(menu.Item.Children->at(0).Children->at(1).UUID);
  clock_.Advance(250ms);
  // Six lines are three GetDevices, from Rebuild and the two Settle calls, and the three steps of
  // the one click that names a configuration.
  ASSERT_TRUE(peers_->WaitForCalls(6));
  EXPECT_EQ(peers_->Calls(), (std::vector<std::string>{"GetDevices", "GetDevices", "GetDevices", "DeployConfig c-b",
                                                       "SwitchConfigEvent 2 c-b", "LoadoutAddOrUpdateDeviceConfigToActive 2 c-b"}));

  // A failed deploy goes no further.
  peers_->calls.clear();
  peers_->deployFails = true;
  // The uuid is still good, since the previous click deployed without causing a rebuild in these
  // fakes.
  menu_->OnClick(menu.Item.Children->at(0).Children->at(1).UUID);
  clock_.Advance(250ms);
  ASSERT_TRUE(peers_->WaitForCalls(1));
  // The rebuild runs after the click has finished on the same task, so a notification wrongly sent
  // after the failed deploy would already be in the list.
  Settle();
  EXPECT_EQ(peers_->Calls(), (std::vector<std::string>{"DeployConfig c-b", "GetDevices"}));
  EXPECT_TRUE(Logged("DeployConfig c-b: refused"));
}

TEST_F(ConfigMenu, AClickFollowedByARebuildRequestDeploysOnceThenRebuilds) {
  peers_->devices = {Device(2, "Mouse", 0x200)};
  peers_->configs[2] = {{"c-a", "Default", true}, {"c-b", "FPS", false}};
  Build();
  const std::string fps = Rebuild().Item.Children->at(0).Children->at(1).UUID;
  const std::vector<std::string> clickThenRebuild{"DeployConfig c-b", "SwitchConfigEvent 2 c-b",
                                                  "LoadoutAddOrUpdateDeviceConfigToActive 2 c-b", "GetDevices"};
  peers_->calls.clear();

  // Due one after the other.
  menu_->OnClick(fps);
  clock_.Advance(100ms);
  menu_->Update();
  // The time is now 250 ms, when the click is due. The rebuild was asked for at 100 ms and is due
  // at 350 ms.
  clock_.Advance(150ms);
  // Waiting for the click's three calls before moving the clock keeps the two requests apart;
  // otherwise both could be found due in one pass.
  ASSERT_TRUE(peers_->WaitForCalls(3));
  clock_.Advance(100ms);
  ASSERT_TRUE(peers_->WaitForMenus(2));
  EXPECT_EQ(peers_->Calls(), clickThenRebuild);

  // Due at once: the click first.
  const std::string again = peers_->LastMenu().Item.Children->at(0).Children->at(1).UUID;
  peers_->calls.clear();
  menu_->OnClick(again);
  clock_.Advance(100ms);
  menu_->Update();
  // One jump passes both due times, 250 ms and 350 ms after the click, so the order comes from Run
  // and not from the clock.
  clock_.Advance(1s);
  ASSERT_TRUE(peers_->WaitForMenus(3));
  EXPECT_EQ(peers_->Calls(), clickThenRebuild);
}

TEST_F(ConfigMenu, OnlyTheMenuBuiltLastAnswersClicks) {
  peers_->devices = {Device(2, "Mouse", 0x200)};
  peers_->configs[2] = {{"c-a", "Default", true}};
  Build();
  const std::string first = Rebuild().Item.Children->at(0).Children->at(0).UUID;
  // A failed device list sends nothing and keeps the maps of the menu shown.
  peers_->devicesFail = true;
  // The callbacks are run directly because Rebuild expects one more menu, and a failed device list
  // sends none.
  for (const auto& fn : texts_->callbacks) fn();
  EXPECT_EQ(peers_->Menus(), 1u);
  EXPECT_TRUE(Logged("GetDevices: database locked"));
  peers_->calls.clear();
  menu_->OnClick(first);
  clock_.Advance(250ms);
  // The uuid from the earlier menu still leads to a deploy and both notifications, which shows
  // that its maps were kept.
  ASSERT_TRUE(peers_->WaitForCalls(3));
  EXPECT_EQ(peers_->Calls().front(), "DeployConfig c-a");

  // A menu the hub refused still replaces the maps: the earlier uuid is stale.
  peers_->devicesFail = false;
  peers_->sinkFails = true;
  // The fake keeps the refused text, so the new uuid can be read although the sink reported an
  // error.
  const std::string second = Rebuild().Item.Children->at(0).Children->at(0).UUID;
  EXPECT_NE(second, first);
  EXPECT_TRUE(Logged("SetContextMenuJSON: hub down"));
  peers_->calls.clear();
  menu_->OnClick(first);
  clock_.Advance(250ms);
  // The stale click has run by the time this rebuild finishes, and it adds no line to `calls`.
  const std::string third = Settle().Item.Children->at(0).Children->at(0).UUID;
  menu_->OnClick(third);
  clock_.Advance(250ms);
  ASSERT_TRUE(peers_->WaitForCalls(4));
  // One GetDevices and a single deploy: the three click lines come from `third`, and `first` left
  // no trace.
  EXPECT_EQ(peers_->Calls(), (std::vector<std::string>{"GetDevices", "DeployConfig c-a", "SwitchConfigEvent 2 c-a",
                                                       "LoadoutAddOrUpdateDeviceConfigToActive 2 c-a"}));
}

// The core's records as the menu reads them: full names, flags, and the user id refreshed at
// each device list only.
class Records final : public userProvider, public coreRecords {
 public:
  // Recorded before the failure is decided, so the final list also shows refreshes that failed.
  base::Result<std::int64_t> GetCurrentUserID() override {
    calls.push_back("GetCurrentUserID");
    if (userFails) return base::Fail("hub down");
    return user;
  }
  base::Result<std::vector<domains::Device>> UserDevices(std::int64_t userId) override {
    // The user id is part of the line, which lets the test tell a cached user from a refreshed
    // one.
    calls.push_back("UserDevices " + std::to_string(userId));
    domains::Device d;
    d.Id = 2;
    d.Name = "kelvara_demo_mouse";
    // Differs from Name, so the test can tell which of the two fields becomes the menu's name.
    d.FullName = "Kelvara Demo Mouse";
    d.Connected = 1;
    d.ConnectedProductId = 0x4B56B002;
    d.SecondaryConnectedProductId = 7;
    d.HideInTaskbarContextMenu = true;
    return std::vector<domains::Device>{d};
  }
  base::Result<std::vector<domains::Configuration>> ConfigurationsForDevice(std::int64_t userId, std::int64_t deviceId) override {
    calls.push_back("ConfigurationsForDevice " + std::to_string(userId) + " " + std::to_string(deviceId));
    domains::Configuration c;
    c.Id = "c-1";
    c.Name = "Default";
    c.Active = 1;
    return std::vector<domains::Configuration>{c};
  }
  base::Status DeployConfiguration(const std::string& id, std::int64_t userId) override {
    calls.push_back("DeployConfiguration " + id + " " + std::to_string(userId));
    return {};
  }
  std::vector<std::string> calls;
  std::int64_t user = 3;
  bool userFails = false;
};

TEST(CoreDevicesAndConfigs, MapsTheRecordsAndReusesTheUserWhileValid) {
  auto records = std::make_shared<Records>();
  // The same object serves as user provider and as records, so the order of calls across both
  // interfaces can be checked in one list.
  coreDevicesAndConfigs core(records, records);
  // Before any device list, the user is asked for.
  ASSERT_TRUE(core.DeployConfig("c-1"));
  // Asks for the user again although the deploy before it already cached a valid id.
  auto devices = core.GetDevices();
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 1u);
  const auto& d = devices->front();
  EXPECT_EQ(d.ID, 2);
  EXPECT_EQ(d.Name, "Kelvara Demo Mouse");
  EXPECT_TRUE(d.Hidden);
  EXPECT_TRUE(d.Connected);
  EXPECT_EQ(d.ConnectedProductId, 0x4B56B002);
  EXPECT_EQ(d.SecondaryConnectedProductId, 7);
  // The user changes to 4, but the configurations below are still read for user 3, because the
  // cached id holds until the next device list.
  records->user = 4;
  auto configs = core.GetConfigsForDevice(2);
  ASSERT_TRUE(configs);
  EXPECT_EQ(configs->front().ID, "c-1");
  EXPECT_TRUE(configs->front().Active);
  ASSERT_TRUE(core.GetDevices());
  // The failed refresh makes GetDevices fail without reading any device records, and user 4 from
  // the call before stays cached for the deploy that follows.
  records->userFails = true;
  EXPECT_FALSE(core.GetDevices());
  ASSERT_TRUE(core.DeployConfig("c-1"));  // the last valid user
  EXPECT_EQ(records->calls, (std::vector<std::string>{"GetCurrentUserID", "DeployConfiguration c-1 3", "GetCurrentUserID",
                                                      "UserDevices 3", "ConfigurationsForDevice 3 2", "GetCurrentUserID",
                                                      "UserDevices 4", "GetCurrentUserID", "DeployConfiguration c-1 4"}));
}

}  // namespace taskbar_config_menu_test
}  // namespace core::utils::taskbar_config_menu
