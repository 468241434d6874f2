// Report descriptor parsing and hidraw record building, from captured descriptors in tests/data.
#include "platform/hid/report_descriptor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/hid/sim_backend.h"

namespace platform::hid {
namespace report_descriptor_test {

std::vector<uint8_t> Fixture(const std::string& name) {
  std::ifstream in("data/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  auto bytes = ParseHex(ss.str());
  EXPECT_TRUE(bytes.has_value()) << name;
  EXPECT_FALSE(bytes->empty()) << name;
  return bytes.value_or(std::vector<uint8_t>{});
}

struct DescriptorCase {
  const char* file;
  std::vector<UsagePair> pairs;
  uint32_t input, output, feature;
  bool numbered;
};

TEST(ReportDescriptor, CapturedDescriptors) {
  const DescriptorCase cases[] = {
      // Nested physical collection: only the application collection counts; 3 buttons + 5 pad + 3 axes.
      {"boot_mouse.hex", {{1, 2}}, 4, 0, 0, false},
      // Report ids add their byte to each size.
      {"vendor_numbered.hex", {{0xFFC0, 1}}, 64, 64, 16, true},
      // Two application collections; the largest report of each kind over all report ids.
      {"keyboard_consumer.hex", {{1, 6}, {0x0C, 1}}, 9, 2, 0, true},
      // A 4-byte usage carries its own page; Push and Pop restore report size and count.
      {"extended_usage.hex", {{0xFF00, 1}}, 32, 0, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto s = ParseReportDescriptor(Fixture(c.file));
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(s->applicationCollections, c.pairs);
    EXPECT_EQ(s->maxInputReportSize, c.input);
    EXPECT_EQ(s->maxOutputReportSize, c.output);
    EXPECT_EQ(s->maxFeatureReportSize, c.feature);
    EXPECT_EQ(s->numberedReports, c.numbered);
  }
}

TEST(ReportDescriptor, MalformedDescriptorsAreRefused) {
  const std::vector<std::vector<uint8_t>> bad = {
      {0x05},                    // item data missing
      {0x06, 0xC0},              // two-byte item cut short
      {0x27, 0x01, 0x02, 0x03},  // four-byte item cut short
      {0xB4},                    // Pop without Push
      {0xFE, 0x05, 0x00, 0x01},  // long item longer than the descriptor
      // One input report of 2^64 + 8 bits: sizes that add past 64 bits, which must not wrap to 1.
      {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02,  // (2^32-1)^2 bits
       0x95, 0x02, 0x81, 0x02,                                                  // 2 x (2^32-1)
       0x75, 0x09, 0x95, 0x01, 0x81, 0x02},                                     // 9
      // One bit more than the largest report (2^32 - 1 bytes).
      {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x95, 0x08, 0x81, 0x02, 0x75, 0x01, 0x95, 0x01, 0x81, 0x02},
  };
  for (const auto& d : bad) {
    EXPECT_FALSE(ParseReportDescriptor(d)) << ToHex(d);
  }
  EXPECT_TRUE(ParseReportDescriptor({}));
  // A report of 2^32 - 1 bytes still passes.
  auto largest = ParseReportDescriptor(std::vector<uint8_t>{0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x95, 0x08, 0x81, 0x02});
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->maxInputReportSize, 0xFFFFFFFFu);
}

TEST(ReportDescriptor, BuildPropertiesFromNodeAndDescriptor) {
  HidrawNodeInfo node;
  node.devnode = "/dev/hidraw3";
  node.product = "Caf\xc3\xa9 Pad";
  node.vendorId = 0x1111;
  node.productId = 0x2222;
  node.interfaceNumber = 2;
  node.versionNumber = 0x0107;
  node.busNumber = 3;
  node.devpath = "1.4";
  auto p = BuildProperties(node, Fixture("keyboard_consumer.hex"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->product, u"Caf\u00e9 Pad");
  EXPECT_EQ(p->vendorId, 0x1111u);
  EXPECT_EQ(p->productId, 0x2222u);
  EXPECT_EQ(p->interfaceNumber, 2u);
  EXPECT_EQ(p->versionNumber, 0x0107u);
  EXPECT_EQ(p->usagePairs.size(), 2u);
  EXPECT_EQ(p->primaryUsagePage, 1u);
  EXPECT_EQ(p->primaryUsage, 6u);
  EXPECT_EQ(p->maxInputReportSize, 9u);
  EXPECT_TRUE(p->numberedReports);
  EXPECT_EQ(p->locationId, 0x03140000u);
  EXPECT_EQ(p->path, "/dev/hidraw3");

  EXPECT_FALSE(BuildProperties(node, std::vector<uint8_t>{0x05}));
}

TEST(ReportDescriptor, LocationIdsAndHidIds) {
  EXPECT_EQ(LocationIdFor(1, "2"), 0x01200000u);
  EXPECT_EQ(LocationIdFor(2, "1.3.2"), 0x02132000u);
  EXPECT_EQ(LocationIdFor(0, ""), 0u);
  EXPECT_NE(LocationIdFor(1, "1.2"), LocationIdFor(1, "1.3"));

  uint32_t vid = 0, pid = 0;
  EXPECT_TRUE(ParseHidId("0003:0000046D:0000C52B", vid, pid));
  EXPECT_EQ(vid, 0x046Du);
  EXPECT_EQ(pid, 0xC52Bu);
  EXPECT_FALSE(ParseHidId("garbage", vid, pid));
}

}  // namespace report_descriptor_test
}  // namespace platform::hid
