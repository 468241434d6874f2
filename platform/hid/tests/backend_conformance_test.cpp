// The contract every HID back end keeps, run against each back end that can run here. The
// hidraw back end needs real hidraw nodes, which this machine lacks; its pure parts are tested in
// report_descriptor_test.cpp.
//
// A harness provides a back end with two attached interfaces: "echo" (vendor 0x1111, product
// 0x2222, interface 1, usage pair 0xFFC0/1, 64-byte reports, no report ids) which answers every
// output report with the same bytes as an input report and every feature report by holding it
// for the next get, and "plain", which answers nothing.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/hid/sim_backend.h"
#include "platform/hid/tests/test_listener.h"

namespace platform::hid {
namespace backend_conformance_test {

using testing::InputRecorder;
using testing::RecordingListener;

struct Harness {
  std::shared_ptr<Backend> backend;
  std::function<void(const char*)> plug;
  std::function<void(const char*)> unplug;
};

Harness MakeSimHarness() {
  nlohmann::json doc = nlohmann::json::parse(R"({
    "devices": [
      {"id": "echo", "vendorId": "0x1111", "productId": "0x2222", "interfaceNumber": 1,
       "product": "Echo", "usages": [["0xFFC0", 1]],
       "script": [{"on": "output", "echo": true}, {"on": "feature", "echo": true}]},
      {"id": "plain", "vendorId": 4660, "productId": 22136, "usages": [[1, 2]]}
    ]})");
  auto sim = SimBackend::FromJson(doc);
  EXPECT_TRUE(sim.has_value());
  std::shared_ptr<SimBackend> b = *sim;
  return {b, [b](const char* n) { ASSERT_TRUE(b->Plug(n)); }, [b](const char* n) { ASSERT_TRUE(b->Unplug(n)); }};
}

class BackendConformance : public ::testing::TestWithParam<std::function<Harness()>> {
 protected:
  void SetUp() override { h_ = GetParam()(); }
  void TearDown() override { h_.backend->Stop(); }

  // Starts the back end and returns the DeviceId of the "echo" interface.
  DeviceId StartAndFindEcho() {
    EXPECT_TRUE(h_.backend->Start(listener_));
    for (const auto& e : listener_.Events()) {
      if (e.props.vendorId == 0x1111) return e.id;
    }
    ADD_FAILURE() << "echo interface not reported";
    return 0;
  }

  Harness h_;
  RecordingListener listener_;
};

TEST_P(BackendConformance, StartReportsEveryAttachedInterfaceBeforeReturning) {
  ASSERT_TRUE(h_.backend->Start(listener_));
  auto events = listener_.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[0].id, events[1].id);
  const DeviceProperties* echo = nullptr;
  for (const auto& e : events) {
    EXPECT_TRUE(e.matched);
    if (e.props.vendorId == 0x1111) echo = &e.props;
  }
  ASSERT_NE(echo, nullptr);
  EXPECT_EQ(echo->productId, 0x2222u);
  EXPECT_EQ(echo->interfaceNumber, 1u);
  EXPECT_EQ(echo->product, u"Echo");
  ASSERT_EQ(echo->usagePairs.size(), 1u);
  EXPECT_EQ(echo->usagePairs[0], (UsagePair{0xFFC0, 1}));
  EXPECT_EQ(echo->primaryUsagePage, 0xFFC0u);
  EXPECT_EQ(echo->primaryUsage, 1u);
  EXPECT_EQ(echo->maxInputReportSize, 64u);
  EXPECT_EQ(echo->maxOutputReportSize, 64u);
}

TEST_P(BackendConformance, UnplugAndReplugReportRemovalAndANewId) {
  const DeviceId first = StartAndFindEcho();
  h_.unplug("echo");
  auto events = listener_.WaitFor(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_FALSE(events[2].matched);
  EXPECT_EQ(events[2].id, first);
  h_.plug("echo");
  events = listener_.WaitFor(4);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_TRUE(events[3].matched);
  EXPECT_NE(events[3].id, first);
  EXPECT_EQ(events[3].props.vendorId, 0x1111u);
}

TEST_P(BackendConformance, NoListenerCallAfterStop) {
  StartAndFindEcho();
  h_.backend->Stop();
  h_.unplug("echo");
  h_.plug("echo");
  EXPECT_EQ(listener_.Events().size(), 2u);
}

TEST_P(BackendConformance, OutputReportAnswersReachEveryOpenHandle) {
  const DeviceId id = StartAndFindEcho();
  InputRecorder a, b;
  auto da = h_.backend->Open(id, {1}, a.Fn());
  auto db = h_.backend->Open(id, {2}, b.Fn());
  ASSERT_TRUE(da && db);
  const std::vector<uint8_t> report = {0x00, 0x11, 0x22, 0x33};
  ASSERT_TRUE((*da)->SetReport(ReportType::Output, report));
  auto ra = a.WaitFor(1);
  auto rb = b.WaitFor(1);
  ASSERT_EQ(ra.size(), 1u);
  ASSERT_EQ(rb.size(), 1u);
  EXPECT_EQ(ra[0].first, 0);  // no report ids
  EXPECT_EQ(ra[0].second, report);
  EXPECT_EQ(rb[0].second, report);
}

TEST_P(BackendConformance, FeatureReportSetThenGet) {
  const DeviceId id = StartAndFindEcho();
  InputRecorder in;
  auto d = h_.backend->Open(id, {1}, in.Fn());
  ASSERT_TRUE(d);
  ASSERT_TRUE((*d)->SetReport(ReportType::Feature, std::vector<uint8_t>{0x00, 0xAB, 0xCD}));
  std::vector<uint8_t> buf = {0x00, 0, 0, 0};
  auto n = (*d)->GetReport(ReportType::Feature, buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 3u);
  EXPECT_EQ(buf, (std::vector<uint8_t>{0x00, 0xAB, 0xCD, 0}));
}

TEST_P(BackendConformance, OperationsFailOnceTheInterfaceIsGone) {
  const DeviceId id = StartAndFindEcho();
  InputRecorder in;
  auto d = h_.backend->Open(id, {1}, in.Fn());
  ASSERT_TRUE(d);
  h_.unplug("echo");
  listener_.WaitFor(3);
  EXPECT_FALSE((*d)->SetReport(ReportType::Output, std::vector<uint8_t>{0, 1}));
  std::vector<uint8_t> buf(4, 0);
  EXPECT_FALSE((*d)->GetReport(ReportType::Feature, buf));
  EXPECT_FALSE(h_.backend->Open(id, {1}, in.Fn()));
}

TEST_P(BackendConformance, ClosedHandleGetsNoMoreInput) {
  const DeviceId id = StartAndFindEcho();
  InputRecorder kept, closed;
  auto dk = h_.backend->Open(id, {1}, kept.Fn());
  auto dc = h_.backend->Open(id, {2}, closed.Fn());
  ASSERT_TRUE(dk && dc);
  dc->reset();
  ASSERT_TRUE((*dk)->SetReport(ReportType::Output, std::vector<uint8_t>{0, 7}));
  EXPECT_EQ(kept.WaitFor(1).size(), 1u);
  EXPECT_TRUE(closed.WaitFor(1, std::chrono::milliseconds(20)).empty());
}

INSTANTIATE_TEST_SUITE_P(Sim, BackendConformance, ::testing::Values(std::function<Harness()>(MakeSimHarness)));

}  // namespace backend_conformance_test
}  // namespace platform::hid
