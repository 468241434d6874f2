/*
 * Tests the device store: looking devices up, updating and resetting them, linking them to users,
 * choosing which child variant a device is presented as, and remembering its keyboard layout. A
 * shared fixture seeds three devices with their physical parts, children and templates, and user
 * links are added by the tests that need them. A user's view of a device is assembled from these
 * tables, so most expectations trace back to the seed rows. Connection state is held as a product
 * id, where 0 means not connected.
 */
#include "core/db/devices.h"

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "core/db/configurations.h"
#include "core/db/tests/store_fixture.h"

namespace core::db {
namespace core_db_devices_test {

using ::testing::ElementsAre;

// Device 1 (product 4660) connects through a receiver (4661) and a cable (4662); device 2 has no
// physical devices; device 3 is hidden. Child 7 of device 1 is a variant, child 8 its default.
class DeviceStore : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so without this check
    // the inserts would run against a database that never opened.
    if (HasFatalFailure()) return;
    // The feature list of device 1 holds an object, then the number 5, then another object, to
    // show where reading stops. Device 2 holds text that is not JSON.
    Exec(R"(INSERT INTO devices(id, product_id, name, full_name, type, connected_product_id, settings,
              undeployedsettings, global_device_settings)
            VALUES (1, 4660, 'demo_kb', 'Demo Keyboard', 0, 4661, '{"f":1}',
              '{"supportedSubAppFeatures":[{"subAppName":"mixer","subAppMode":"full","features":["eq"]},5,{"subAppName":"late"}]}',
              '{"g":1}'),
                   (2, 4700, 'demo_mouse', 'Demo Mouse', 1, 0, '', 'not json', ''),
                   (3, 4800, 'hidden_one', 'Hidden', 13, 0, '', '{}', ''))");
    Exec("UPDATE devices SET hidden = 1 WHERE id = 3");
    // The receiver's update flag is 2, neither 0 nor 1, to show that flags are compared with 1 and
    // not merely tested for non-zero.
    Exec(R"(INSERT INTO physical_devices(product_id, name, firmware_version, fw_update_required, fw_incompatible,
              bootloader_product_id, bootloader_mode, priority)
            VALUES (4661, 'receiver', '1.2.3', 2, 1, 9000, 1, 3), (4662, 'cable', '1.2.4', 1, 0, 9001, 0, 1))");
    Exec(R"(INSERT INTO devices_to_physical_devices VALUES (4660, 4661), (4660, 4662))");
    Exec(R"(INSERT INTO child_devices(id, parent_device_id, name, full_name, is_default)
            VALUES (7, 1, 'variant', 'Demo Keyboard Variant', 0), (8, 1, 'base', 'Demo Keyboard Base', 1))");
    Exec(R"(INSERT INTO wireless_device_information VALUES (4661, 'receiver', 4662, 2, 'dongle'))");
    // 'other' gets no per-device row, so it must not appear among device 1's templates.
    Exec(R"(INSERT INTO lighting_templates(id, englishLabel) VALUES ('wave', 'Wave'), ('other', 'Other'))");
    Exec(R"(INSERT INTO lighting_templates_per_device VALUES ('wave', 1))");
  }
  // Adds a visible link and insists that it is new, so calling it twice for the same pair fails.
  // An ASSERT in here returns from this helper but not from the calling test.
  static void Link(int64_t user, int64_t device) {
    auto had = AddDeviceToUserReturnHadIt(user, device, false);
    ASSERT_TRUE(had) << had.error().Text();
    ASSERT_FALSE(*had);
  }
};

TEST_F(DeviceStore, LookUpsDeriveConnectedAndReadFirmwareFlagsAsExactlyOne) {
  auto d = FindDeviceById(1);
  ASSERT_TRUE(d) << d.error().Text();
  // Connected follows from the connected product id: 4661 gives 1 here, and 0 gives 0 for device 2
  // below.
  EXPECT_EQ(d->Connected, 1);
  EXPECT_EQ(d->ConnectedProductId, 4661);
  ASSERT_EQ(d->PhysicalDevices.size(), 2u);
  const domains::PhysicalDevice& receiver = d->PhysicalDevices[0];
  // 4661 in decimal is 0x1235.
  EXPECT_EQ(receiver.HexProductId, "0x1235");
  EXPECT_FALSE(receiver.Firmware.UpdateRequired) << "2 is not 1";
  EXPECT_TRUE(receiver.Firmware.Incompatible);
  EXPECT_TRUE(receiver.BootloaderMode);
  EXPECT_EQ(receiver.Priority, 3);
  EXPECT_TRUE(d->PhysicalDevices[1].Firmware.UpdateRequired);
  EXPECT_EQ(FindDeviceById(2)->Connected, 0);

  auto single = FindPhysicalDeviceByProductId(4661);
  ASSERT_TRUE(single);
  EXPECT_TRUE(single->HexProductId.empty()) << "only a device's list carries the hex id";
  EXPECT_EQ(FindPhysicalDeviceByBootloaderPId(9001)->ProductId, 4662);
  EXPECT_EQ(FindPhysicalDeviceByProductId(1).error().Text(), "physical device not found");
  EXPECT_TRUE(FindDeviceByName("nope").error().Is(ErrDeviceNotFound()));
  EXPECT_EQ(FindDeviceByName("demo_mouse")->Id, 2);
  EXPECT_EQ(FindDeviceByProductId(4660)->Id, 1);
  EXPECT_EQ(FindDeviceByConnectedProductId(4661)->Id, 1);
  // The cable is found through the link table, even though device 1 is currently connected by its
  // receiver.
  EXPECT_EQ(FindDevicesByPhysicalDeviceProductId(4662)->size(), 1u);
  EXPECT_EQ(GetConnectedDevices()->size(), 1u);
  EXPECT_EQ(GetWirelessDeviceInfoByConnectedProductId(4661)->ReceiverName, "dongle");
  EXPECT_TRUE(GetWirelessDeviceInfoByConnectedProductId(1).error().Is(ErrNoRows()));
  EXPECT_EQ(*FactorySettingsForDevice(1), "{\"f\":1}");
  EXPECT_EQ(*FactoryGlobalDeviceSettingsForDevice(1), "{\"g\":1}");
  EXPECT_TRUE(FactorySettingsForDevice(99).error().Is(ErrNoRows()));
}

TEST_F(DeviceStore, ResetAndUpdatesWriteOnlyTheirColumns) {
  domains::PhysicalDevice p = *FindPhysicalDeviceByProductId(4662);
  p.Firmware.Version = "2.0";
  p.Firmware.UpdateInProgress = true;
  p.CachedTypeId = 200;
  // The update leaves the name alone, so this change must be gone when the row is read back.
  p.Name = "not written";
  ASSERT_TRUE(UpdatePhysicalDevice(p));
  p = *FindPhysicalDeviceByProductId(4662);
  EXPECT_EQ(p.Firmware.Version, "2.0");
  EXPECT_TRUE(p.Firmware.UpdateInProgress);
  EXPECT_EQ(p.CachedTypeId, 200);
  EXPECT_EQ(p.Name, "cable");

  domains::Device d = *FindDeviceById(2);
  // Connected itself is not touched here; storing a non-zero product id is enough for the next
  // read to report 1.
  d.ConnectedProductId = 4700;
  d.SecondaryConnectedProductId = 4701;
  d.IsApplicationDeployDisabled = true;
  ASSERT_TRUE(UpdateDevice(d));
  d = *FindDeviceById(2);
  EXPECT_EQ(d.Connected, 1);
  EXPECT_TRUE(d.IsApplicationDeployDisabled);

  ASSERT_TRUE(ResetAllDevices());
  auto all = GetAllExistingDevices();
  ASSERT_TRUE(all);
  for (const domains::Device& x : *all) {
    EXPECT_EQ(x.Connected, 0) << x.Name;
    EXPECT_EQ(x.SecondaryConnectedProductId, 0) << x.Name;
  }
  // Each of these three flags was true before the reset, two from the seed rows and one from the
  // update above, so reading false proves that the reset wrote them.
  EXPECT_FALSE(FindPhysicalDeviceByProductId(4661)->BootloaderMode);
  EXPECT_FALSE(FindPhysicalDeviceByProductId(4662)->Firmware.UpdateInProgress);
  EXPECT_FALSE(FindPhysicalDeviceByProductId(4661)->Firmware.Incompatible);
}

TEST_F(DeviceStore, ListCompletionNamesTypesAndReadsSupportedFeatures) {
  auto all = GetAllExistingDevices();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  const domains::Device& kb = (*all)[0];
  EXPECT_EQ(kb.DeviceTypeName, "Keyboard");
  // Reading stops at the first entry that is not an object, so 'mixer' is kept and 'late', which
  // follows the 5, is never reached.
  ASSERT_EQ(kb.SupportedSubAppFeatures.size(), 1u) << "the walk ends at the number";
  EXPECT_EQ(kb.SupportedSubAppFeatures[0].SubAppName, "mixer");
  EXPECT_THAT(kb.SupportedSubAppFeatures[0].Features, ElementsAre("eq"));
  EXPECT_EQ(kb.WirelessDeviceInfo.TransmitterPid, 4661);
  EXPECT_EQ((*all)[1].DeviceTypeName, "Mouse");
  EXPECT_TRUE((*all)[1].SupportedSubAppFeatures.empty()) << "undecodable settings give none";
  EXPECT_EQ((*all)[2].DeviceTypeName, "") << "type 13 has no name";
  EXPECT_EQ(domains::DeviceTypeName(12), "Microphone");
  EXPECT_EQ(domains::DeviceTypeName(-1), "");
}

TEST_F(DeviceStore, UserViewShowsTheOptimisedChildUnlessItIsTheDefault) {
  Link(1, 1);
  Link(1, 2);
  ASSERT_TRUE(CreateMutableConfiguration("Default", 1, 1, 1, "{}", "{}", 0, "0", "", 0));
  auto d = UserDevice(1, 1);
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_EQ(d->DisplayName, "Demo Keyboard");
  EXPECT_TRUE(d->FirstPlugin) << "a new link is a first plug-in";
  EXPECT_EQ(d->ConfigurationMetadata.size(), 1u);
  EXPECT_EQ(d->ChildDevices.size(), 2u);
  ASSERT_EQ(d->LightingTemplates.size(), 1u);
  EXPECT_EQ(d->LightingTemplates[0].EnglishLabel, "Wave");
  EXPECT_TRUE(d->DeviceTypeName.empty()) << "no list completion for a single device";
  EXPECT_EQ(d->WirelessDeviceInfo.ReceiverName, "dongle");
  EXPECT_GT(d->FirstConnectionTime.value.Unix(), 1'600'000'000) << "the insert stamps the link";

  ASSERT_TRUE(OptimizeForChildDevice(1, 7));
  EXPECT_EQ(UserDevice(1, 1)->DisplayName, "Demo Keyboard Variant");
  auto meta = UserDevicesMetadata(1);
  ASSERT_TRUE(meta);
  ASSERT_EQ(meta->size(), 2u);
  EXPECT_EQ((*meta)[0].DisplayName, "Demo Keyboard Variant");
  // This is the version of the receiver, not the cable's 1.2.4. The mouse has no physical device
  // to ask, hence N/A.
  EXPECT_EQ((*meta)[0].FWVersion, "1.2.3");
  EXPECT_EQ((*meta)[1].FWVersion, "N/A");
  // Child 8 is marked as the default, so choosing it brings back the device's own name rather than
  // 'Demo Keyboard Base'.
  ASSERT_TRUE(OptimizeForChildDevice(1, 8));
  EXPECT_EQ(UserDevice(1, 1)->DisplayName, "Demo Keyboard") << "the default child keeps the device's name";
  EXPECT_EQ((*UserDevicesMetadata(1))[0].DisplayName, "Demo Keyboard");

  auto visible = userDevicesHelper(1, kVisibleUserDevicesClause);
  ASSERT_TRUE(visible);
  ASSERT_EQ(visible->size(), 2u);
  // The list helper fills in the type name, which the single-device read above leaves empty.
  EXPECT_EQ((*visible)[0].DeviceTypeName, "Keyboard");
  ASSERT_TRUE(ClearFirstPluginForDevice(1));
  EXPECT_FALSE(UserDevice(1, 1)->FirstPlugin);
}

TEST_F(DeviceStore, HiddenLinksAndBadTimesAreReported) {
  // The last argument hides the link. A hidden link makes the single-device read report the device
  // as not found, yet the unfiltered list still returns it.
  ASSERT_TRUE(AddDeviceToUserReturnHadIt(1, 2, true));
  EXPECT_EQ(UserDevice(1, 2).error().Text(), "device not found: 2");
  EXPECT_EQ(userDevicesHelper(1, kAllUserDevicesClause)->size(), 1u);
  EXPECT_TRUE(userDevicesHelper(1, kVisibleUserDevicesClause)->empty());
  // February has no 30th day and a day has no hour 99. One such value fails the whole list instead
  // of dropping the row.
  Exec("UPDATE users_devices SET first_connection_time = '2024-02-30 99:00:00'");
  EXPECT_FALSE(userDevicesHelper(1, kAllUserDevicesClause)) << "a time that does not parse fails the query";
  Exec("UPDATE users_devices SET first_connection_time = '2024-02-03 04:05:06'");
  auto d = userDevicesHelper(1, kAllUserDevicesClause);
  ASSERT_TRUE(d);
  EXPECT_EQ(base::FormatRFC3339((*d)[0].FirstConnectionTime.value), "2024-02-03T04:05:06Z");
}

TEST_F(DeviceStore, LinkingTwiceAndRacingLinksLeaveOneRow) {
  auto first = AddDeviceToUserReturnHadIt(1, 1, false);
  ASSERT_TRUE(first);
  EXPECT_FALSE(*first);
  // The result says whether the link was there before the call, so the second call answers true
  // and changes nothing.
  EXPECT_TRUE(*AddDeviceToUserReturnHadIt(1, 1, false));
  EXPECT_TRUE(*DoesUserHaveDevice(1, 1));
  EXPECT_FALSE(*DoesUserHaveDevice(2, 1));

  // Many tasks link one new device at once: each answers without error, one row remains.
  std::atomic<int> failures{0};
  std::vector<std::thread> tasks;
  // Each thread races on two tables, so a separate check followed by an insert could produce a
  // duplicate or a constraint error. Failures are tallied in an atomic and asserted after the
  // joins, which also keep the captured locals alive while the threads use them.
  for (int i = 0; i < 8; ++i) {
    tasks.emplace_back([&] {
      if (!AddDeviceToUserReturnHadIt(5, 2, false)) ++failures;
      if (!AddOrSetLayoutIdForDevice(2, 4)) ++failures;
    });
  }
  for (auto& t : tasks) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Count("select count(*) from users_devices where user_id = 5"), 1);
  EXPECT_EQ(Count("select count(*) from layout_ids where device_id = 2"), 1);
}

TEST_F(DeviceStore, OptimisingByName) {
  Link(1, 1);
  EXPECT_TRUE(OptimizeForChildDeviceFromName(1, "nope", true).error().Is(ErrChildDeviceNotFound()));
  // Nothing is chosen yet, so the call takes effect even without force.
  ASSERT_TRUE(OptimizeForChildDeviceFromName(1, "variant", false));
  EXPECT_EQ(UserDevice(1, 1)->OptimizedFor, 7);
  ASSERT_TRUE(OptimizeForChildDeviceFromName(1, "base", false));
  EXPECT_EQ(UserDevice(1, 1)->OptimizedFor, 7) << "without force a set value stays";
  ASSERT_TRUE(OptimizeForChildDeviceFromName(1, "base", true));
  EXPECT_EQ(UserDevice(1, 1)->OptimizedFor, 8);

  // 'base' is child 8, which the forced call just set, so the status is false. The status form has
  // no force argument and still replaces 8 with 7 below.
  auto same = OptimizeForChildDeviceFromNameWithStatusReturn(1, "base");
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same) << "the current child's name changes nothing";
  auto changed = OptimizeForChildDeviceFromNameWithStatusReturn(1, "variant");
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  EXPECT_EQ(UserDevice(1, 1)->OptimizedFor, 7);
  // Device 2 has neither a link nor a child of that name, and the missing link is the error that
  // comes back.
  EXPECT_TRUE(OptimizeForChildDeviceFromNameWithStatusReturn(2, "variant").error().Is(ErrNoRows()))
      << "a device without a link";
  EXPECT_EQ(ChildDevice(99).error().Text(), "Child device not found");
}

TEST_F(DeviceStore, LayoutFallbacks) {
  auto missing = LayoutIdForDevice(1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "No layout_id entry for device 1");
  // The plain read reports a missing row as an error. This one stores layout 0 for the device and
  // returns it, so the same plain read succeeds on the next line.
  EXPECT_EQ(*MustGetLayoutIdForDevice(1), 0);
  EXPECT_EQ(*LayoutIdForDevice(1), 0) << "the row with layout 0 was left";
  ASSERT_TRUE(AddOrSetLayoutIdForDevice(1, 3));
  EXPECT_EQ(*MustGetLayoutIdForDevice(1), 3);

  // Init writes only when the device has no layout row and returns whether it wrote. Device 1
  // already has layout 3, so 9 is ignored; product 4700 has none, so 5 is stored.
  auto init = InitLayoutIdForProduct(4660, 9);
  ASSERT_TRUE(init);
  EXPECT_FALSE(*init) << "a device with a row keeps it";
  EXPECT_EQ(*LayoutIdForProduct(4660), 3);
  init = InitLayoutIdForProduct(4700, 5);
  ASSERT_TRUE(init);
  EXPECT_TRUE(*init);
  // Unlike Init, this overwrites the 5. Product 4700 is device 2, so the value is visible by
  // device id as well.
  ASSERT_TRUE(AddOrSetLayoutIdForProduct(4700, 6));
  EXPECT_EQ(*LayoutIdForDevice(2), 6);
  EXPECT_TRUE(LayoutIdForProduct(1).error().Is(ErrDeviceNotFound()));
}

}  // namespace core_db_devices_test
}  // namespace core::db
