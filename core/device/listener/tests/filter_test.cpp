// The connection filter on a real core database: stored predicates, start-up decoding, and the
// rule that memory follows the database.
#include "core/device/listener/filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <tuple>

#include "core/db/tests/store_fixture.h"
#include "core/device/listener/device_listener.h"
#include "core/device/support/service.h"
#include "lib/base/log.h"

namespace core::device::listener {
namespace filter_test {

using Filter = core::db::testing::StoreTest;

driver::DeviceInfo Interface(std::uint32_t vid, std::uint32_t pid, std::uint32_t page, std::uint32_t usage,
                             std::uint32_t number) {
  driver::DeviceInfo info;
  info.VendorId = vid;
  info.ProductId = pid;
  info.UsagePage = page;
  info.Usage = usage;
  info.InterfaceNumber = number;
  return info;
}

TEST_F(Filter, AddingTwiceStoresOneRowAndEveryInterfaceOfTheDeviceIsRefused) {
  DeviceInfoFilter f;
  ASSERT_TRUE(f.Init());
  auto a = f.AddPredicate(GetDeviceInfoPredicateForVidPid(0x4B56, 0xA002));
  auto b = f.AddPredicate(GetDeviceInfoPredicateForVidPid(0x4B56, 0xA002));
  ASSERT_TRUE(a && b) << (a ? b.error().Text() : a.error().Text());
  EXPECT_FALSE(a->empty());
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(Count("select count(*) from device_filters"), 1);
  EXPECT_EQ(Text("select data from device_filters"), R"({"vid":19286,"pid":40962})");

  // A second filter reads the row back at start-up; the stored device is refused whatever its
  // interface, a neighbour is not.
  DeviceInfoFilter loaded;
  ASSERT_TRUE(loaded.Init());
  ASSERT_EQ(loaded.Predicates().size(), 1u);
  EXPECT_EQ(loaded.Predicates()[0].Id, *a);
  EXPECT_TRUE(loaded.Run(Interface(0x4B56, 0xA002, 0xFF00, 1, 0)));
  EXPECT_TRUE(loaded.Run(Interface(0x4B56, 0xA002, 1, 6, 3)));
  EXPECT_FALSE(loaded.Run(Interface(0x4B56, 0xA003, 0xFF00, 1, 0)));
  EXPECT_FALSE(loaded.Run(Interface(0x4B57, 0xA002, 0xFF00, 1, 0)));
}

TEST_F(Filter, StartUpStopsOnARowItCannotDecode) {
  struct Case {
    const char* name;
    std::int64_t type;
    const char* data;
    const char* error;
  };
  for (const Case& c : {Case{"type 2", 2, R"({"vid":1,"pid":2})", "Unsupported DeviceInfoPredicate type 2"},
                        Case{"bad JSON", 1, R"({"vid":)", "unexpected end of JSON input"}}) {
    Exec("delete from device_filters");
    Exec("insert into device_filters (type, data) values (1, '{\"vid\":1,\"pid\":1}')");
    Exec("insert into device_filters (type, data) values (?, ?)", db::Params(c.type, c.data));
    DeviceInfoFilter f;
    auto st = f.Init();
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().Text(), c.error) << c.name;
    EXPECT_TRUE(f.Predicates().empty()) << c.name;
  }
}

TEST_F(Filter, RemovalsTakeEveryEqualPredicateAndIgnoreUnknownIds) {
  // Two equal rows (as an older table could hold) and one other.
  Exec(R"(insert into device_filters (type, data) values (1, '{"vid":1,"pid":2}'), (1, '{"pid":2,"vid":1}'),
          (1, '{"vid":1,"pid":3}'))");
  DeviceInfoFilter f;
  ASSERT_TRUE(f.Init());
  ASSERT_EQ(f.Predicates().size(), 3u);

  ASSERT_TRUE(f.RemovePredicateById("9999"));
  EXPECT_EQ(Count("select count(*) from device_filters"), 3);

  ASSERT_TRUE(f.RemovePredicate(GetDeviceInfoPredicateForVidPid(1, 2)));
  ASSERT_EQ(f.Predicates().size(), 1u);
  EXPECT_EQ(f.Predicates()[0].Pid, 3u);
  EXPECT_EQ(Count("select count(*) from device_filters"), 1);

  ASSERT_TRUE(f.RemovePredicateById(f.Predicates()[0].Id));
  EXPECT_TRUE(f.Predicates().empty());
  EXPECT_EQ(Count("select count(*) from device_filters"), 0);
}

TEST_F(Filter, MemoryChangesOnlyAfterTheDatabaseSucceeded) {
  DeviceInfoFilter f;
  ASSERT_TRUE(f.Init());
  auto kept = f.AddPredicate(GetDeviceInfoPredicateForVidPid(1, 2));
  ASSERT_TRUE(kept);
  // The table is gone: every statement fails.
  Exec("drop table device_filters");

  auto added = f.AddPredicate(GetDeviceInfoPredicateForVidPid(1, 3));
  ASSERT_FALSE(added);
  EXPECT_TRUE(added.error().Text().starts_with("Error adding predicate to db: ")) << added.error().Text();
  EXPECT_TRUE(added.error().Text().ends_with("\n"));

  auto byId = f.RemovePredicateById(*kept);
  ASSERT_FALSE(byId);
  EXPECT_TRUE(byId.error().Text().starts_with("Error removing predicate " + *kept + " from db: ")) << byId.error().Text();
  auto equal = f.RemovePredicate(GetDeviceInfoPredicateForVidPid(1, 2));
  ASSERT_FALSE(equal);

  ASSERT_EQ(f.Predicates().size(), 1u);
  EXPECT_EQ(f.Predicates()[0].Id, *kept);
  EXPECT_TRUE(f.Run(Interface(1, 2, 0, 0, 0)));
  EXPECT_FALSE(f.Run(Interface(1, 3, 0, 0, 0)));
}

TEST_F(Filter, OnlyVendorAndProductPredicatesAreStored) {
  DeviceInfoFilter f;
  ASSERT_TRUE(f.Init());
  DeviceInfoPredicate other{"", 2, R"({"vid":1,"pid":2})", 1, 2};
  auto r = f.AddPredicate(other);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "Unsupported DeviceInfoPredicate type 2");
  EXPECT_EQ(Count("select count(*) from device_filters"), 0);
}

}  // namespace filter_test
}  // namespace core::device::listener

namespace core::device::listener {
namespace filter_test {

// Counts the bindings it is asked for.
class CountingSupport : public support::ListenerDeviceSupportService {
 public:
  std::pair<std::uint32_t, bool> DisconnectDevice(std::uint32_t, std::uint32_t) override { return {0, false}; }
  base::Status SendCommandInterfaceEvents(const std::vector<std::uint8_t>&, const driver::DeviceInfo&) override {
    return {};
  }
  base::Result<std::pair<bool, std::uint32_t>> UpdateDeviceHandler(const driver::DeviceInfo&) override {
    ++bindings;
    return std::pair<bool, std::uint32_t>{false, 0};
  }
  bool DeviceIsConnected(std::uint32_t) override { return false; }
  std::atomic<int> bindings{0};
};

TEST_F(Filter, AStoredDeviceNeverReachesTheBindingAndStillSignals) {
  auto f = std::make_shared<DeviceInfoFilter>();
  ASSERT_TRUE(f->Init());
  ASSERT_TRUE(f->AddPredicate(GetDeviceInfoPredicateForVidPid(0x4B56, 0xA002)));
  auto support = std::make_shared<CountingSupport>();
  DeviceListener listener(nullptr, f, support, nullptr);

  auto capture = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("listener-filter-capture", base::LogLevel::kFinest, capture);
  int signals = 0;
  for (auto [page, usage, number] : {std::tuple{0xFF00u, 1u, 0u}, {1u, 6u, 1u}, {0xFF01u, 2u, 3u}}) {
    listener.OnDeviceConnected([&] { ++signals; }, Interface(0x4B56, 0xA002, page, usage, number));
  }
  listener.Shutdown();
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("listener-filter-capture");

  EXPECT_EQ(signals, 3);
  EXPECT_EQ(support->bindings.load(), 0);
  auto lines = capture->Messages();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Not connecting 0x4b56a002 because the device did not pass connection filter"), 3);
}

}  // namespace filter_test
}  // namespace core::device::listener
