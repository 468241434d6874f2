// The HID-device base: identity learnt at start and input reports to the sink.
#include "platform/hid_event/hid_device.h"

#include <gtest/gtest.h>

#include "platform/hid/sim_backend.h"
#include "platform/hid_event/testing/recording_system_input.h"

namespace platform::hid_event {
namespace hid_device_test {

// A device whose descriptor a test can replace before start. An empty one makes
// newReportDescriptor answer kIOReturnNoMemory and leave out untouched; anything else, well formed
// or not, is copied out with success.
class Pad : public HIDDevice {
 public:
  std::vector<uint8_t> descriptor = hid::DefaultSimReportDescriptor({1, 6});
  IOReturn newReportDescriptor(std::vector<uint8_t>& out) const override {
    if (descriptor.empty()) return kIOReturnNoMemory;
    out = descriptor;
    return kIOReturnSuccess;
  }
  std::string newProductString() const override { return "Pad"; }
  uint32_t newVendorIDNumber() const override { return 0x4B56; }
};

TEST(HidEventDevice, ReportsGoToTheSinkOnlyWhileStarted) {
  auto sink = std::make_shared<testing::RecordingSystemInput>();
  Pad pad;
  ASSERT_TRUE(pad.init());
  // Modifier byte, reserved byte, then six key slots: usage 4 (A) sits in the first slot.
  const std::vector<uint8_t> report = {0, 0, 4, 0, 0, 0, 0, 0};
  EXPECT_EQ(pad.handleReport(report, hid::ReportType::Input, 0), kIOReturnNoDevice);
  ASSERT_TRUE(pad.start(sink));
  EXPECT_EQ(pad.productString(), "Pad");
  EXPECT_EQ(pad.vendorID(), 0x4B56u);
  EXPECT_EQ(pad.handleReport(report, hid::ReportType::Input, 0), kIOReturnSuccess);
  EXPECT_EQ(pad.handleReport(report, hid::ReportType::Output, 0), kIOReturnUnsupported);
  pad.stop();
  EXPECT_EQ(pad.handleReport(report, hid::ReportType::Input, 0), kIOReturnNoDevice);
  // Four reports were offered, but those before start, of type Output and after stop were refused,
  // so exactly one may be here.
  auto got = sink->Reports();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].device, "Pad");
  EXPECT_EQ(got[0].report, report);
}

TEST(HidEventDevice, StartFailsWithoutAUsableDescriptor) {
  auto sink = std::make_shared<testing::RecordingSystemInput>();
  Pad none;
  none.descriptor.clear();
  EXPECT_FALSE(none.start(sink));
  Pad broken;
  // 0x05 opens a Usage Page item whose one data byte is missing. newReportDescriptor succeeds
  // here, so start has to reject the content itself.
  broken.descriptor = {0x05};
  EXPECT_FALSE(broken.start(sink));
}

}  // namespace hid_device_test
}  // namespace platform::hid_event
