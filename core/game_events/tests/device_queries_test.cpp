// Device queries over the fixture devices, and the mapping cache fed by device binding.
#include "core/game_events/device_queries.h"

#include <functional>

#include "core/game_events/tests/game_events_testing.h"

namespace core::game_events {
namespace device_queries_test {

using testing::GameEventsTest;
using testing::kHeadset;
using testing::kKeyboard;
using testing::kPlain;
using testing::kUnsupported;

// The empty fixture gives these tests their own suite name while GameEventsTest does the set-up.
// The tests connect devices by hand, because SetUp leaves them all disconnected.
class DeviceQueriesTest : public GameEventsTest {};

// In these masks a set bit means there is nothing left to handle for that kind, and a clear bit
// marks a kind the device can show. With all four bits set the mask is 15. The keyboard clears
// lighting (1), giving 14, and the headset clears tactile (2), giving 13.
TEST_F(DeviceQueriesTest, InitialBitSetsClearOnlyWhatADeviceCanShow) {
  ConnectKeyboardAndHeadset();
  Connect(kPlain, 3, 13);
  EXPECT_EQ(getInitialEventBitmaskForProductId(kKeyboard), 14);  // lighting only
  EXPECT_EQ(getInitialEventBitmaskForProductId(kHeadset), 13);   // 15 minus tactile
  // No is-rgb-device: handled for every kind, although it vibrates.
  ::testing::internal::CaptureStdout();
  // The query does not pass the failure on to its caller. It prints the error and falls back to
  // 15, so the output has to be captured around this call.
  EXPECT_EQ(getInitialEventBitmaskForProductId(kPlain), 15);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("error calling is-rgb-device function: "), std::string::npos);
}

// The dispatcher's bit sets take a device function written as a plain value without calling it;
// they still follow a function redefined afterwards, a body that must be run, and the locks.
TEST_F(DeviceQueriesTest, DispatchBitSetsFollowRedefinedDeviceFunctionsAndLocks) {
  ConnectKeyboardAndHeadset();
  auto decl = core::device::support::GetDeviceWithPIDUnsafe(kKeyboard);
  ASSERT_TRUE(decl);
  // An ASSERT inside this lambda leaves the lambda only, so the test would go on after a failed
  // redefinition.
  auto redefine = [&](const std::string& body) {
    ASSERT_TRUE(parenth::ParseAndEvalAllInEnvironment("(define (is-rgb-device) " + body + ")", decl->Env.get()));
  };
  // The declaration belongs to the runtime that all tests of the program share, so a changed
  // is-rgb-device would leak into later tests. The destructor puts #t back even when an ASSERT
  // returns early.
  struct Restore {
    std::function<void()> fn;
    ~Restore() { fn(); }
  } restore{[&] { redefine("#t"); }};
  // Builds the expected list from the one-device query, in the order of the connected ids, so the
  // bulk result must agree in both order and values.
  auto expected = [] {
    std::vector<std::pair<std::uint32_t, std::int64_t>> out;
    for (std::uint32_t id : GetConnectedGameIntegrationDeviceIds(false)) {
      out.emplace_back(id, getInitialEventBitmaskForProductId(id));
    }
    return out;
  };
  auto keyboardBits = [] {
    for (const auto& [id, bits] : GetInitialEventBitmasks()) {
      if (id == kKeyboard) return bits;
    }
    // Stands for a keyboard missing from the list. It cannot be mistaken for a mask, as those used
    // here lie between 0 and 15.
    return std::int64_t{-1};
  };
  EXPECT_EQ(GetInitialEventBitmasks(), expected());
  EXPECT_EQ(keyboardBits(), 14);
  // Lighting is the only kind the keyboard shows, so losing it turns 14 into 15.
  redefine("#f");
  EXPECT_EQ(keyboardBits(), 15);
  redefine("(not #f)");  // run, not read
  EXPECT_EQ(keyboardBits(), 14);
  redefine("1");  // a plain value that is not the boolean true
  EXPECT_EQ(keyboardBits(), 15);
  // A failing body is reported as the query reports it.
  redefine("(no-such-function-here)");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(keyboardBits(), 15);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("error calling is-rgb-device function: "), std::string::npos);
  redefine("#t");
  EXPECT_EQ(GetInitialEventBitmasks(), expected());
  // A locked device is left out of the list altogether instead of being listed with a full mask,
  // hence -1. Restore puts back only the function, so the lock is released by hand below.
  TemporaryLock(kKeyboard);
  EXPECT_EQ(keyboardBits(), -1);
  UnlockTemporaryLock(kKeyboard);
  EXPECT_EQ(keyboardBits(), 14);
}

TEST_F(DeviceQueriesTest, GameIntegrationDevicesFollowInterfaceFlagAndLocks) {
  ConnectKeyboardAndHeadset();
  Connect(kUnsupported, 4, 14);
  Connect(kPlain, 3, 13, /*bootloader=*/true);
  EXPECT_EQ(IsGameIntegrationDevice(kUnsupported), false);
  EXPECT_EQ(IsGameIntegrationDevice(kPlain), false);  // bootloader: nothing evaluated
  // An id that no device has is answered with false, not with an error.
  EXPECT_EQ(IsGameIntegrationDevice(0x0BAD0BAD), false);
  // In the runtime's order, without the others.
  std::vector<std::uint32_t> both;
  // The order comes from the runtime and is not fixed here, so the expected list is filtered from
  // it. The size check below keeps two empty lists from passing as equal.
  for (std::uint32_t id : testing::DeviceRuntime().service->ConnectedDeviceIds()) {
    if (id == kKeyboard || id == kHeadset) both.push_back(id);
  }
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(GetConnectedGameIntegrationDeviceIds(false), both);
  TemporaryLock(kKeyboard);
  EXPECT_EQ(GetConnectedGameIntegrationDeviceIds(false), (std::vector<std::uint32_t>{kHeadset}));
  // Passing true keeps locked devices in the result, and passing false drops them.
  EXPECT_EQ(GetConnectedGameIntegrationDeviceIds(true), both);
  UnlockTemporaryLock(kKeyboard);
  EXPECT_EQ(getConnectedGameIntegrationRgbPerZoneDeviceIds(), (std::vector<std::uint32_t>{kKeyboard}));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(getConnectedGameIntegrationRgbCompositeZoneDeviceIds(), (std::vector<std::uint32_t>{kHeadset}));
  // The keyboard's composite answer is 1: not a boolean, so false, and said so.
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("returning false because data was nil or not a boolean"),
            std::string::npos);
}

TEST_F(DeviceQueriesTest, TypedAnswersAndTheirNeutralForms) {
  ConnectKeyboardAndHeadset();
  EXPECT_EQ(GetDeviceTypesForProductId(kKeyboard), (std::vector<std::string>{"keyboard", "rgb-per-key-zones"}));
  EXPECT_EQ(GetMainLightingTypeForProductId(kKeyboard), std::string("per-key"));
  // A missing function gives an empty optional here, whereas a zone count falls back to 0.
  EXPECT_FALSE(GetMainLightingTypeForProductId(kHeadset).has_value());  // no such function
  // 272146433 is 0x1038A001, the keyboard's id: the headset names the keyboard as its main device.
  EXPECT_EQ(GetMainProductIdForDevice(kHeadset), 272146433);

  ::testing::internal::CaptureStdout();
  // The first part of the pair is the count and the second an optional error. Both zeros below
  // look alike in the count; only the second part tells a wrong type (no error) from a failed call
  // (error set).
  EXPECT_EQ(NumberOfLightingZonesForDevice(kKeyboard).first, 100);
  auto tactile = NumberOfTactileZonesForDevice(kKeyboard);  // a float counts as no count
  EXPECT_EQ(tactile.first, 0);
  EXPECT_FALSE(tactile.second.has_value());
  auto screens = NumberOfScreenZonesForDevice(kKeyboard);  // the function fails
  EXPECT_EQ(screens.first, 0);
  EXPECT_TRUE(screens.second.has_value());
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("returning 0 because data was nil or not an integer"), std::string::npos) << out;
  EXPECT_NE(out.find("error calling number-of-screen-zones function: "), std::string::npos) << out;

  auto dims = ScreenDimensionsForDevice(kHeadset);
  ASSERT_TRUE(dims.has_value());
  // A screen with a dimension of 0 stays in the list, so callers must expect zero widths and
  // heights.
  EXPECT_EQ(*dims, (std::vector<VyrelScreenDimensions>{{"main", 128, 36}, {"odd", 0, 8}, {"side", 64, 0}}));
  EXPECT_EQ(ScreenMaxLinesSupportedForDevice(kHeadset),
            (std::map<std::string, std::int64_t>{{"main", 3}, {"odd", 0}, {"side", 1}}));
  // A device without an answer gives an empty map, not an error.
  EXPECT_EQ(ScreenMaxLinesSupportedForDevice(kKeyboard), (std::map<std::string, std::int64_t>{}));

  auto keys = getSpecifiedCustomZoneKeyArraysForDevice(kKeyboard, "custom-zone-keys");
  ASSERT_TRUE(keys.has_value());
  // A zone without keys keeps its entry with an empty list. An unknown device, by contrast, gives
  // no map at all.
  EXPECT_EQ(*keys, (std::map<std::string, std::vector<std::int64_t>>{{"wasd", {26, 4, 22, 7}}, {"esc", {41}}, {"none", {}}}));
  EXPECT_FALSE(getSpecifiedCustomZoneKeyArraysForDevice(0x0BAD0BAD, "custom-zone-keys").has_value());
}

TEST_F(DeviceQueriesTest, SpecifiersMatchNamesIdsAndTypes) {
  // The name of the per-key type matches by itself. A device type such as "keyboard" matches only
  // through a connected device, which is why the same call gives false here and true after
  // connecting.
  EXPECT_TRUE(doesSpecifierIncludeAnyPerKeyRgbDevices("rgb-per-key-zones"));  // even with nothing connected
  EXPECT_FALSE(doesSpecifierIncludeAnyPerKeyRgbDevices("keyboard"));
  ConnectKeyboardAndHeadset();
  EXPECT_TRUE(doesSpecifierIncludeAnyPerKeyRgbDevices("keyboard"));
  // An id is given as decimal text, here "272146433".
  EXPECT_TRUE(doesSpecifierIncludeAnyPerKeyRgbDevices(std::to_string(kKeyboard)));
  EXPECT_FALSE(doesSpecifierIncludeAnyPerKeyRgbDevices("headset"));
  EXPECT_TRUE(doesSpecifierIncludeAnyCompositeRgbDevices("headset"));
  EXPECT_FALSE(doesSpecifierIncludeAnyCompositeRgbDevices("keyboard"));
}

TEST_F(DeviceQueriesTest, BindingFeedsTheMappingCache) {
  ConnectKeyboardAndHeadset();
  // Nothing here fills the cache directly. Connecting the headset does it, through the cache that
  // DeviceRuntime hands to the service.
  EXPECT_EQ(connected_device_mapping::MainIdFor(kHeadset), kKeyboard);
  // Of the two ids offered, only the headset is mapped to the keyboard, and kPlain is not
  // connected, so the result prints as "(272146434)".
  auto r = connected_device_mapping::IntersectCacheParenth(
      kKeyboard, parenth::InternalMakeList(parenth::IntegerWithValue(kHeadset), parenth::IntegerWithValue(kPlain)));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(parenth::String(*r), std::to_string(kHeadset).insert(0, "(") + ")");
}

}  // namespace device_queries_test
}  // namespace core::game_events
