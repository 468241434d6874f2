// Macro and CPI records: field offsets in the wire form and trigger identity.
#include "driver/kext/macro_records.h"

#include <gtest/gtest.h>

#include <vector>

#include "driver/kext/kve_hid_event_driver.h"

namespace driver::kext {
namespace macro_records_test {

TEST(KextMacroRecords, FieldsSitAtTheirOffsets) {
  std::vector<uint8_t> b(kKVEMacroSize, 0);
  // Trigger: kind 2, page 7, usage 4, bytes 4-5 0xAA 0xBB, repeat mode 10, press state 1.
  const uint8_t trigger[8] = {0x02, 0x07, 0x04, 0x00, 0xAA, 0xBB, 0x0A, 0x01};
  std::copy(std::begin(trigger), std::end(trigger), b.begin());
  b[8] = 0x03;  // count 3
  const uint8_t first[8] = {0x06, 0x00, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12};  // command 0x12345678
  std::copy(std::begin(first), std::end(first), b.begin() + 12);
  const uint8_t last[8] = {0x08, 0x0C, 0xE9, 0x00, 0x01, 0x00, 0x00, 0x80};
  std::copy(std::begin(last), std::end(last), b.begin() + 12 + 8 * 255);

  auto m = ReadKVEMacro(b);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->trigger, (MacroEvent{2, 7, 4, 0x010ABBAA}));
  EXPECT_EQ(m->trigger.repeatMode(), 10);
  EXPECT_EQ(m->trigger.pressState(), 1);
  EXPECT_EQ(m->count, 3u);
  EXPECT_EQ(m->steps[0], (MacroEvent{6, 0, 0x1234, 0x12345678}));
  EXPECT_EQ(m->steps[1], MacroEvent{});
  EXPECT_EQ(m->steps[255], (MacroEvent{8, 12, 0xE9, 0x80000001}));
  auto again = WriteKVEMacro(*m);
  EXPECT_TRUE(std::equal(again.begin(), again.end(), b.begin()));

  b.pop_back();
  EXPECT_FALSE(ReadKVEMacro(b));
  b.resize(kKVEMacroSize + 1);
  EXPECT_FALSE(ReadKVEMacro(b));

  const std::vector<uint8_t> cpi = {0xDC, 0x05, 0, 0, 0xB8, 0x0B, 0, 0};
  EXPECT_EQ(ReadKVEXYCPI(cpi), (KVEXYCPI{1500, 3000}));
  EXPECT_FALSE(ReadKVEXYCPI(std::vector<uint8_t>(7)));
}

TEST(KextMacroRecords, CountAbove256IsTakenAs256) {
  KVEMacro m;
  m.count = 0xFFFFFFFF;
  EXPECT_EQ(m.usedSteps(), 256u);
  m.count = 12;
  EXPECT_EQ(m.usedSteps(), 12u);
}

TEST(KextMacroRecords, TriggersAreTheSameOnAllEightBytes) {
  const MacroEvent base{0, 0, 0x02, 0x01000000};  // button 2, on press
  struct Case {
    const char* what;
    MacroEvent other;
    bool same;
  } cases[] = {
      {"identical", base, true},
      {"byte 4 differs", {0, 0, 0x02, 0x01000001}, false},
      {"byte 5 differs", {0, 0, 0x02, 0x01000100}, false},
      {"repeat mode differs", {0, 0, 0x02, 0x01050000}, false},
      {"press state differs", {0, 0, 0x02, 0x00000000}, false},
      {"arg differs", {0, 1, 0x02, 0x01000000}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(base == c.other, c.same);
    KVEMacroList list;
    KVEMacro m;
    m.trigger = base;
    list.AddCopy(m);
    EXPECT_EQ(list.HasTrigger(c.other) != nullptr, c.same);
  }
  // A pass-through trigger never matches, not even itself.
  KVEMacroList list;
  KVEMacro pass;
  pass.trigger = {2, 7, 4, 0x010B0000};
  list.AddCopy(pass);
  EXPECT_EQ(list.HasTrigger(pass.trigger), nullptr);
}

}  // namespace macro_records_test
}  // namespace driver::kext
