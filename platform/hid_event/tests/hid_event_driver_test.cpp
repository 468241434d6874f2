// The event-driver base: the report parse by descriptor into dispatches, the chain that ends in
// dispatchEvent, and a driver on a simulated interface whose "input" list reaches the trace.
#include "platform/hid_event/hid_event_driver.h"

#include <gtest/gtest.h>

#include "platform/hid/sim_backend.h"
#include "platform/hid_event/testing/recording_system_input.h"
#include "platform/hid_event/testing/sim_interface.h"

namespace platform::hid_event {
namespace hid_event_driver_test {

using testing::RecordingSystemInput;

hid::DeviceProperties PropsWith(std::vector<uint8_t> descriptor, std::string path = "sim:dev") {
  hid::DeviceProperties p;
  p.path = std::move(path);
  p.reportDescriptor = std::move(descriptor);
  return p;
}

std::vector<std::string> Described(const RecordingSystemInput& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.Events()) out.push_back(e.event.Describe());
  return out;
}

struct Fed {
  std::shared_ptr<RecordingSystemInput> sink = std::make_shared<RecordingSystemInput>();
  std::unique_ptr<HIDInterface> iface;
  DriverRef<HIDEventDriver> driver{new HIDEventDriver()};

  explicit Fed(std::vector<uint8_t> descriptor) {
    iface = std::make_unique<HIDInterface>(PropsWith(std::move(descriptor)), sink);
    EXPECT_TRUE(driver->init());
    EXPECT_TRUE(driver->start(*iface));
  }
  ~Fed() { driver->stop(*iface); }
  void Report(const std::string& hex, uint32_t reportId = 0) {
    auto bytes = hid::ParseHex(hex);
    ASSERT_TRUE(bytes);
    driver->handleInterruptReport(1, *bytes, hid::ReportType::Input, reportId);
  }
};

TEST(HidEventDriverParse, BootMouseReportsBecomePointerAndScrollEvents) {
  Fed f(hid::DefaultSimReportDescriptor({1, 2}));
  f.Report("01 03 00 fe ff 00");  // button 1, dx 3, dy -2
  f.Report("01 00 00 00 00 00");  // same buttons, no motion: nothing
  f.Report("00 00 00 00 00 ff");  // button up, wheel -1
  f.Report("00 00 00 00 00 00");  // nothing changed
  f.Report("05 00 00 00 00");     // a short report: the wheel is missing, buttons 1 and 3
  EXPECT_EQ(Described(*f.sink), (std::vector<std::string>{
                                    "17 110000=3 110001=-2 110003=1",
                                    "17 110000=0 110001=0 110003=0",
                                    "6 60000=0 60001=-1 60002=0",
                                    "17 110000=0 110001=0 110003=5",
                                }));
  EXPECT_EQ(f.sink->Events()[0].service, "dev");
}

TEST(HidEventDriverParse, KeyboardReportsBecomeKeyChanges) {
  Fed f(hid::DefaultSimReportDescriptor({1, 6}));
  f.Report("02 00 04 00 00 00 00 00");  // left shift, A
  f.Report("02 00 04 05 00 00 00 00");  // B as well
  f.Report("00 00 01 01 01 01 01 01");  // rollover: no key changes, not even shift
  f.Report("00 00 05 00 00 00 00 00");  // shift and A up
  EXPECT_EQ(Described(*f.sink), (std::vector<std::string>{
                                    "3 30000=7 30001=4 30002=1",
                                    "3 30000=7 30001=225 30002=1",
                                    "3 30000=7 30001=5 30002=1",
                                    "3 30000=7 30001=4 30002=0",
                                    "3 30000=7 30001=225 30002=0",
                                }));
}

TEST(HidEventDriverParse, NumberedReportsKeepTheirOwnKeys) {
  // Report 1: a consumer usage array of one 16-bit slot; report 2: a 1-bit keyboard variable (A)
  // and 7 bits of padding.
  const std::vector<uint8_t> descriptor = {
      0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x19, 0x00, 0x2A, 0xFF, 0x03, 0x15, 0x00,
      0x26, 0xFF, 0x03, 0x75, 0x10, 0x95, 0x01, 0x81, 0x00, 0xC0,
      0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x02, 0x05, 0x07, 0x09, 0x04, 0x15, 0x00, 0x25,
      0x01, 0x75, 0x01, 0x95, 0x01, 0x81, 0x02, 0x75, 0x07, 0x81, 0x01, 0xC0,
  };
  Fed f(descriptor);
  f.Report("01 e9 00", 1);  // volume up
  f.Report("02 01", 2);     // A down; report 1's key stays down
  f.Report("01 00 00", 1);  // volume up released
  f.Report("03 01", 3);     // an id without fields: nothing
  EXPECT_EQ(Described(*f.sink), (std::vector<std::string>{
                                    "3 30000=12 30001=233 30002=1",
                                    "3 30000=7 30001=4 30002=1",
                                    "3 30000=12 30001=233 30002=0",
                                }));
}

// A driver that rewrites scroll events in dispatchEvent, where every dispatch ends.
class DoublingScroll : public HIDEventDriver {
 public:
  void dispatchEvent(Event& event, uint32_t options) override {
    if (event.Type() == kEventTypeScroll) {
      event.SetIntegerValue(kFieldScrollY, event.IntegerValue(kFieldScrollY) * 2);
    }
    HIDEventDriver::dispatchEvent(event, options);
  }
};

TEST(HidEventDriverParse, DispatchesEndInDispatchEventAndNothingGoesOutWhenStopped) {
  auto sink = std::make_shared<RecordingSystemInput>();
  HIDInterface iface(PropsWith(hid::DefaultSimReportDescriptor({1, 2})), sink);
  DriverRef<DoublingScroll> driver(new DoublingScroll());
  const std::vector<uint8_t> wheel = {0, 0, 0, 0, 0, 3};
  driver->handleInterruptReport(1, wheel, hid::ReportType::Input, 0);  // not started: no fields
  ASSERT_TRUE(driver->start(iface));
  driver->handleInterruptReport(1, wheel, hid::ReportType::Input, 0);
  driver->handleInterruptReport(1, wheel, hid::ReportType::Feature, 0);  // not an input report
  driver->dispatchScrollWheelEvent(2, 1, 0, 0, 4);
  driver->stop(iface);
  driver->dispatchScrollWheelEvent(3, 1, 0, 0, 0);
  auto events = sink->Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event.IntegerValue(kFieldScrollY), 6);
  EXPECT_EQ(events[1].event.IntegerValue(kFieldScrollY), 2);
  EXPECT_EQ(events[1].options, 4u);
  EXPECT_EQ(events[1].event.Timestamp(), 2u);
}

TEST(HidEventDriverParse, StartFailsOnABrokenDescriptor) {
  auto sink = std::make_shared<RecordingSystemInput>();
  HIDInterface iface(PropsWith({0x05}), sink);
  DriverRef<HIDEventDriver> driver(new HIDEventDriver());
  EXPECT_FALSE(driver->start(iface));
}

TEST(HidEventDriverSim, InputListReportsReachTheTraceAsEvents) {
  testing::SimInterface sim(R"({"id": "mouse-input", "productId": "0xB002", "interfaceNumber": 1,
                               "usages": [[1, 2]], "inputReportSize": 6, "input": []})");
  ASSERT_TRUE(sim.backend);
  HIDInterface iface(sim.props, std::make_shared<SimSystemInput>(sim.backend), sim.backend, sim.id);
  DriverRef<HIDEventDriver> driver(new HIDEventDriver());
  ASSERT_TRUE(driver->init());
  ASSERT_TRUE(driver->start(iface));
  ASSERT_TRUE(sim.SendInput({"01 0a 00 00 00 00", "00 00 00 00 00 01"}));

  const std::vector<std::string> want = {"mouse-input 0 17 110000=10 110001=0 110003=1",
                                         "mouse-input 0 17 110000=0 110001=0 110003=0",
                                         "mouse-input 0 6 60000=0 60001=1 60002=0"};
  EXPECT_EQ(sim.WaitForEventLines(want.size()), want);

  // Stopped: later input reaches no driver.
  driver->stop(iface);
  ASSERT_TRUE(sim.backend->InjectInput("mouse-input", std::vector<uint8_t>{2, 0, 0, 0, 0, 0}));
  EXPECT_EQ(sim.EventLines().size(), want.size());
}

}  // namespace hid_event_driver_test
}  // namespace platform::hid_event
