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

TEST(ReportDescriptor, FieldsOfTheDefaultSimDescriptors) {
  auto mouse = ParseReportLayout(DefaultSimReportDescriptor({1, 2}));
  ASSERT_TRUE(mouse) << mouse.error().Text();
  EXPECT_EQ(mouse->summary.applicationCollections, (std::vector<UsagePair>{{1, 2}}));
  EXPECT_EQ(mouse->summary.maxInputReportSize, 6u);
  ASSERT_EQ(mouse->fields.size(), 3u);
  const ReportField& buttons = mouse->fields[0];
  const ReportField& xy = mouse->fields[1];
  const ReportField& wheel = mouse->fields[2];
  EXPECT_EQ(buttons.bitOffset, 0u);
  EXPECT_TRUE(buttons.IsVariable() && !buttons.IsRelative());
  EXPECT_EQ(buttons.VariableUsage(0), 0x00090001u);
  EXPECT_EQ(buttons.VariableUsage(7), 0x00090008u);
  EXPECT_EQ(buttons.VariableUsage(9), 0x00090008u);  // past the range: its last usage
  EXPECT_EQ(xy.bitOffset, 8u);
  EXPECT_EQ(xy.VariableUsage(1), 0x00010031u);
  EXPECT_TRUE(xy.IsRelative());
  EXPECT_EQ(wheel.bitOffset, 40u);
  const std::vector<uint8_t> report = {0x81, 0xFE, 0xFF, 0x02, 0x00, 0x80};
  EXPECT_EQ(ReadFieldValue(buttons, 0, report), 1);
  EXPECT_EQ(ReadFieldValue(buttons, 7, report), 1);
  EXPECT_EQ(ReadFieldValue(buttons, 1, report), 0);
  EXPECT_EQ(ReadFieldValue(xy, 0, report), -2);  // sign-extended: the logical minimum is negative
  EXPECT_EQ(ReadFieldValue(xy, 1, report), 2);
  EXPECT_EQ(ReadFieldValue(wheel, 0, report), -128);
  EXPECT_EQ(ReadFieldValue(wheel, 0, std::span(report).first(5)), std::nullopt);  // a short report
  EXPECT_EQ(ReadFieldValue(wheel, 1, report), std::nullopt);                      // past the count

  auto keyboard = ParseReportLayout(DefaultSimReportDescriptor({1, 6}));
  ASSERT_TRUE(keyboard) << keyboard.error().Text();
  EXPECT_EQ(keyboard->summary.maxInputReportSize, 8u);
  EXPECT_EQ(keyboard->summary.maxOutputReportSize, 1u);
  const ReportField& keys = keyboard->fields.back();
  EXPECT_FALSE(keys.IsVariable());
  EXPECT_EQ(keys.bitOffset, 16u);
  // 0-255 written in two bytes, and in one byte (0xFF) below: both unsigned.
  EXPECT_EQ(keys.logicalMaximum, 255);
  EXPECT_EQ(keys.ArrayUsage(4), 0x00070004u);
  EXPECT_EQ(keys.ArrayUsage(255), 0x000700FFu);
  EXPECT_EQ(keys.ArrayUsage(256), 0u);
  EXPECT_EQ(DefaultSimReportDescriptor({0xFF00, 1}), std::vector<uint8_t>{});

  // An array of listed usages with a one-byte maximum of 0xFF, and a 40-bit field.
  auto odd = ParseReportLayout(std::vector<uint8_t>{0x05, 0x0C, 0x09, 0xE9, 0x09, 0xEA, 0x15, 0x01, 0x25, 0xFF,
                                                    0x75, 0x08, 0x95, 0x01, 0x81, 0x00,
                                                    0x75, 0x28, 0x95, 0x01, 0x81, 0x02});
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->fields[0].logicalMaximum, 255);
  EXPECT_EQ(odd->fields[0].ArrayUsage(1), 0x000C00E9u);
  EXPECT_EQ(odd->fields[0].ArrayUsage(2), 0x000C00EAu);
  EXPECT_EQ(odd->fields[0].ArrayUsage(3), 0u);
  EXPECT_EQ(odd->fields[0].ArrayUsage(0), 0u);
  EXPECT_EQ(ReadFieldValue(odd->fields[1], 0, std::vector<uint8_t>(6, 0xFF)), 0);  // wider than 32 bits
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
