// The audio mixer's status record: its start values, the four forwards, refresh requests with
// and without a refresher, and what Initialize registers.
#include "core/murmel/status/status.h"

#include <gtest/gtest.h>

#include <vector>

namespace core::murmel::status {
namespace status_test {

struct FakeMM : MMDeviceInfo {
  base::Result<std::uint32_t> GetDrevonPhysicalDeviceFromMMDevice(const std::string& endpointId) override {
    // Recorded before the check, so a failed look-up shows in the list too.
    asked.push_back(endpointId);
    if (endpointId == "unknown") return base::Fail("no such endpoint");
    return 0x4B560101u;
  }
  void RegisterMurmelRefreshCallback(std::function<void()> fn) override { callbacks.push_back(std::move(fn)); }
  std::vector<std::string> asked;
  std::vector<std::function<void()>> callbacks;
};
struct FakeChatmix : ChatmixService {
  void SetDeviceChatmixStatus(bool enabled, std::int64_t productId) override { calls.emplace_back(enabled, productId); }
  std::vector<std::pair<bool, std::int64_t>> calls;
};
struct FakePower : PowerMonitor {
  base::Status RegisterCallback(int powerEvent, std::function<void()> fn) override {
    // Refuses before recording, so a refused registration leaves the list as it was.
    if (fail) return base::Fail("power listener closed");
    registered.emplace_back(powerEvent, std::move(fn));
    return {};
  }
  bool fail = false;
  std::vector<std::pair<int, std::function<void()>>> registered;
};
struct CountingRefresher : MurmelRefresher {
  void RefreshMurmelStatus() override { ++refreshes; }
  int refreshes = 0;
};

// googletest builds a new fixture for each test, so calls recorded by one test are not seen by
// another. The service is declared last because members are initialised in declaration order and
// it takes the three fakes.
class MurmelStatusTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeMM> mm = std::make_shared<FakeMM>();
  std::shared_ptr<FakeChatmix> chatmix = std::make_shared<FakeChatmix>();
  std::shared_ptr<FakePower> power = std::make_shared<FakePower>();
  murmelStatusService service{mm, chatmix, power, false, DefaultRedirectionDevices()};
};

TEST_F(MurmelStatusTest, StartsDisabledWithThreeEmptyRolesAndForwardsItsCalls) {
  EXPECT_FALSE(service.IsMurmelEnabled());
  const auto roles = service.CurrentRedirectionDevices();
  ASSERT_EQ(roles.size(), 3u);
  for (const char* role : {"game", "chatRender", "chatCapture"}) {
    // The ASSERT comes before at(), which would throw for a missing role instead of failing with
    // its name.
    ASSERT_EQ(roles.count(role), 1u) << role;
    EXPECT_EQ(roles.at(role).mmDeviceId, "") << role;
    EXPECT_EQ(roles.at(role).drevonProductId, 0) << role;
  }

  auto pid = service.GetDrevonPhysicalDeviceFromMMDevice("endpoint-1");
  ASSERT_TRUE(pid);
  EXPECT_EQ(*pid, 0x4B560101u);
  EXPECT_FALSE(service.GetDrevonPhysicalDeviceFromMMDevice("unknown"));
  EXPECT_EQ(mm->asked, (std::vector<std::string>{"endpoint-1", "unknown"}));

  int called = 0;
  service.RegisterMurmelRefreshCallback([&] { ++called; });
  ASSERT_EQ(mm->callbacks.size(), 1u);
  // The fake only stores the function; calling the stored one by hand shows that the caller's own
  // function went through: called goes from 0 to 1.
  mm->callbacks[0]();
  EXPECT_EQ(called, 1);

  // Event 7 differs from the 2 that Initialize uses, so the number must come through unchanged.
  // Running the stored function adds 10 to the 1 already counted, giving 11.
  ASSERT_TRUE(service.RegisterCallback(7, [&] { called += 10; }));
  ASSERT_EQ(power->registered.size(), 1u);
  EXPECT_EQ(power->registered[0].first, 7);
  power->registered[0].second();
  EXPECT_EQ(called, 11);
  power->fail = true;
  EXPECT_FALSE(service.RegisterCallback(7, [] {}));

  service.SetDeviceChatmixStatus(true, 0x4B560102);
  EXPECT_EQ(chatmix->calls, (std::vector<std::pair<bool, std::int64_t>>{{true, 0x4B560102}}));

  // Without the services the forwards fail or do nothing.
  murmelStatusService bare{nullptr, nullptr, nullptr, true, {}};
  // True here, against false in the fixture, shows that the flag comes from the constructor
  // argument.
  EXPECT_TRUE(bare.IsMurmelEnabled());
  EXPECT_FALSE(bare.GetDrevonPhysicalDeviceFromMMDevice("endpoint-1"));
  EXPECT_FALSE(bare.RegisterCallback(2, [] {}));
  // These two return nothing, so the check is just that the null services are not dereferenced.
  bare.SetDeviceChatmixStatus(true, 1);
  bare.RegisterMurmelRefreshCallback([] {});
}

TEST_F(MurmelStatusTest, ARefreshWithoutARefresherDoesNothingAndOneWithReachesIt) {
  service.RequestMurmelStatusRefresh();  // nothing attached: taken, no effect
  EXPECT_FALSE(service.IsMurmelEnabled());
  EXPECT_EQ(service.CurrentRedirectionDevices().size(), 3u);
  auto refresher = std::make_shared<CountingRefresher>();
  service.SetRefresher(refresher);
  service.RequestMurmelStatusRefresh();
  // Still 1 after two requests: the earlier one was not kept for the refresher attached later.
  EXPECT_EQ(refresher->refreshes, 1);
}

TEST_F(MurmelStatusTest, InitializeRegistersTheRefreshForPowerEventTwoAndWithTheMultimediaService) {
  auto refresher = std::make_shared<CountingRefresher>();
  service.SetRefresher(refresher);
  ASSERT_TRUE(service.Initialize());
  ASSERT_EQ(power->registered.size(), 1u);
  EXPECT_EQ(power->registered[0].first, 2);
  ASSERT_EQ(mm->callbacks.size(), 1u);
  // Each stored callback is run once, and both reach the same refresher: 1 + 1 = 2.
  power->registered[0].second();
  mm->callbacks[0]();
  EXPECT_EQ(refresher->refreshes, 2);

  // A power listener that refuses stops Initialize before the multimedia registration.
  auto refusing = std::make_shared<FakePower>();
  refusing->fail = true;
  // A second multimedia fake is needed because mm already holds the callback of the first
  // Initialize, and the check below wants an empty list.
  auto mm2 = std::make_shared<FakeMM>();
  murmelStatusService other{mm2, chatmix, refusing, false, DefaultRedirectionDevices()};
  EXPECT_FALSE(other.Initialize());
  EXPECT_TRUE(mm2->callbacks.empty());
}

}  // namespace status_test
}  // namespace core::murmel::status
