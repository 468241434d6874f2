// The multimedia device info service over a test driver holding audio endpoints.
#include "core/mm_device_info/mm_device_info.h"

#include <gtest/gtest.h>

#include "core/device/support/tests/fakes.h"

namespace core::mm_device_info {
namespace mm_device_info_test {

// The upper half, 0x4B56, matches the vendor in Endpoint's HardwareId; the differing lower halves
// make these two separate devices.
constexpr std::uint32_t kHeadset = 0x4B56A010;
constexpr std::uint32_t kSpeaker = 0x4B56A020;

// Holds endpoints and the one refresh callback, which the test fires as the bridge would.
class EndpointDriver : public device::support::testing::RecordingDriver {
 public:
  void RegisterMultimediaDeviceRefreshCallback(std::function<void()> cb) override { Callback = std::move(cb); }
  device::driver::CachedMultimediaDevices GetCachedMultimediaDevices() override {
    device::driver::CachedMultimediaDevices c;
    c.RenderDevices = Render;
    c.CaptureDevices = Capture;
    return c;
  }
  // Runs the refresh on the test's own thread, so its results can be checked as soon as this
  // returns. An empty Callback would throw, hence the check for it in the first test.
  void Fire() { Callback(); }
  std::function<void()> Callback;
  std::vector<device::driver::MultimediaDeviceInfo> Render, Capture;
};

// Keeps each broadcast as one string, the event name, a space and the JSON, so a test can compare
// name, content and number of broadcasts together.
class RecordingBroadcaster : public EventBroadcasterI {
 public:
  base::Status BroadcastEvent(std::string_view event, const base::JsonAny& value) override {
    Sent.push_back(std::string(event) + " " + *value.Encoded());
    return {};
  }
  std::vector<std::string> Sent;
};

// Records by product id; 7 is the headset, everything else is unknown.
class Records : public DeviceLookupI {
 public:
  base::Result<domains::Device> FindByProductId(std::int64_t pid) override {
    if (pid != 7) return base::Fail("Device not found in DB");
    domains::Device d;
    // Differs from product id 7, so a mix-up of the two ids would show in the API result.
    d.Id = 70;
    d.Name = "kelvara_demo_headset";
    return d;
  }
};

device::driver::MultimediaDeviceInfo Endpoint(std::string id, std::uint32_t vidPid) {
  device::driver::MultimediaDeviceInfo e;
  e.Id = std::move(id);
  e.HardwareId = "USB\\VID_4B56";
  e.DerivedVidPid = vidPid;
  return e;
}

// Members are built in the order declared, so driver and events must stand before the service that
// is given them. Initialize runs in the constructor body, once all of them exist; the tests keep
// their own handles to fire refreshes and read broadcasts.
struct Fixture {
  std::shared_ptr<EndpointDriver> driver = std::make_shared<EndpointDriver>();
  std::shared_ptr<RecordingBroadcaster> events = std::make_shared<RecordingBroadcaster>();
  mmDeviceInfoService service{driver, events, std::make_shared<power_events::NullPowerEvents>(), std::make_shared<Records>()};
  Fixture() { service.Initialize(); }
};

TEST(MMDeviceInfo, EndpointsWithoutADerivedIdAreLeftOutAndTheBroadcastNamesTheRecord) {
  Fixture f;
  ASSERT_TRUE(f.driver->Callback) << "Initialize registers with the driver";
  f.driver->Render = {Endpoint("render-headset", kHeadset), Endpoint("render-unknown", 0)};
  f.driver->Capture = {Endpoint("capture-headset", kHeadset), Endpoint("capture-speaker", kSpeaker)};
  f.service.RegisterDeviceFeatures(7, kHeadset, {"DEVICE_FEATURE_SIDETONE"});
  // The bit above the low 32 must be dropped for this to match kSpeaker. As Records does not know
  // product 9, the speaker is registered yet missing from both the broadcast and the API list.
  f.service.RegisterDeviceFeatures(9, 0x100000000LL | kSpeaker, {"DEVICE_FEATURE_SIDETONE"});  // no record for 9
  f.driver->Fire();

  EXPECT_FALSE(f.service.GetDrevonPhysicalDeviceFromMMDevice("render-unknown"));
  // Found although its record is unknown, because this lookup reads the endpoint list alone.
  EXPECT_EQ(*f.service.GetDrevonPhysicalDeviceFromMMDevice("capture-speaker"), kSpeaker);
  EXPECT_EQ(*f.service.GetDrevonDeviceFromMMDevice("render-headset"), 7);
  auto ids = f.service.GetMMDevicesFromDrevonPhysicalDevice(kHeadset);
  ASSERT_TRUE(ids);
  std::sort(ids->begin(), ids->end());
  EXPECT_EQ(*ids, (std::vector<std::string>{"capture-headset", "render-headset"}));
  // No features were registered under this id, so the lookup fails before it looks at the
  // endpoints.
  auto none = f.service.GetMMDevicesFromDrevonPhysicalDevice(0x4B56A0FF);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ErrDeviceNotFound()));

  // One refresh gives one broadcast; the two registrations sent none.
  ASSERT_EQ(f.events->Sent.size(), 1u);
  // The capture endpoint comes first because the map orders endpoints by id, not by the driver's
  // lists.
  EXPECT_EQ(f.events->Sent[0],
            R"(EVENT_MM_DEVICE_METADATA [{"device_id":"capture-headset","deviceName":"kelvara_demo_headset",)"
            R"("supported_features":["DEVICE_FEATURE_SIDETONE"]},{"device_id":"render-headset",)"
            R"("deviceName":"kelvara_demo_headset","supported_features":["DEVICE_FEATURE_SIDETONE"]}])");
  auto api = f.service.GetDeviceFeaturesForAllDevices();
  ASSERT_EQ(api.size(), 2u);
  EXPECT_EQ(*base::JsonMarshal(api[0]),
            R"({"deviceId":70,"mmDeviceId":"capture-headset","deviceName":"kelvara_demo_headset","supportedFeatures":["DEVICE_FEATURE_SIDETONE"]})");
}

TEST(MMDeviceInfo, ALateRegistrationMarksItsEndpointsAndARefreshKeepsThem) {
  Fixture f;
  f.driver->Render = {Endpoint("render-headset", kHeadset)};
  f.driver->Fire();
  // The endpoint is listed by now, but without a registration it has neither features nor a
  // product id.
  EXPECT_TRUE(f.service.GetFeaturesForAllDevices().empty());
  EXPECT_FALSE(f.service.GetDrevonDeviceFromMMDevice("render-headset"));

  f.service.RegisterDeviceFeatures(7, kHeadset, {"A"});
  // No refresh took place in between, so the registration itself must have marked the listed
  // endpoint.
  EXPECT_EQ(f.service.GetFeaturesForAllDevices(), (std::map<std::string, std::vector<std::string>>{{"render-headset", {"A"}}}));
  f.service.RegisterDeviceFeatures(7, kHeadset, {"B"});  // replaces
  // The refresh builds the endpoint list anew, so this shows that the registration and its
  // replaced features outlast it.
  f.driver->Fire();
  EXPECT_EQ(f.service.GetFeaturesForAllDevices(), (std::map<std::string, std::vector<std::string>>{{"render-headset", {"B"}}}));
  EXPECT_EQ(*f.service.GetDrevonDeviceFromMMDevice("render-headset"), 7);
}

TEST(MMDeviceInfo, WithNoEndpointsEveryRefreshStillBroadcastsAnEmptyList) {
  Fixture f;
  f.driver->Fire();
  f.driver->Fire();
  EXPECT_EQ(f.events->Sent, (std::vector<std::string>{"EVENT_MM_DEVICE_METADATA []", "EVENT_MM_DEVICE_METADATA []"}));
}

TEST(MMDeviceInfo, MixerCallbacksRunOnlyForIntegratedDevicesAndCallbacksMayUseTheService) {
  Fixture f;
  int mixer = 0;
  std::vector<std::size_t> seen;
  f.service.RegisterMurmelRefreshCallback([&] {
    ++mixer;
    // The addition changes the stored list while the service walks its copy, so the running loop
    // is not disturbed.
    f.service.RegisterMurmelRefreshCallback([] {});  // takes the write lock
  });
  f.service.RegisterMMDeviceRefreshCallback([&](const EndpointMap& m) {
    seen.push_back(m.size());
    // Both would deadlock if the callback ran under the service's read lock.
    (void)f.service.GetFeaturesForAllDevices();
    f.service.Lock();
    f.service.Unlock();
  });
  f.driver->Render = {Endpoint("render-headset", kHeadset)};
  f.service.RegisterDeviceFeatures(7, kHeadset, {"DEVICE_FEATURE_SIDETONE"});
  f.driver->Fire();
  // The first refresh finds sidetone alone, so the mixer stays untouched; registering the
  // integrated feature in its place lets the second refresh reach it.
  EXPECT_EQ(mixer, 0);
  f.service.RegisterDeviceFeatures(7, kHeadset, {std::string(kMurmelIntegratedDevice)});
  f.driver->Fire();
  EXPECT_EQ(mixer, 1);
  // Refresh callbacks do not depend on features: both refreshes reached this one, each with a map
  // of one endpoint.
  EXPECT_EQ(seen, (std::vector<std::size_t>{1, 1}));
}

}  // namespace mm_device_info_test
}  // namespace core::mm_device_info
