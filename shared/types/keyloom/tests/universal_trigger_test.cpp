#include "shared/types/keyloom/device_event.h"
#include "shared/types/keyloom/keyboard_shortcut.h"
#include "shared/types/keyloom/universal_trigger.h"

#include <gtest/gtest.h>

namespace keyloom {
namespace shared_types_keyloom_universal_trigger_test {

// The hub reads these keys from the core's posts.
TEST(UniversalTrigger, JsonKeys) {
  UniversalTrigger t{7, 0, "cmd", 12, 1, "cfg", R"({"hidCode":4})", ""};
  EXPECT_EQ(*base::JsonMarshal(t),
            R"({"Id":7,"type":0,"target_reference":"cmd","resolved_target_ref":12,"tied_to":1,)"
            R"("tie_reference":"cfg","trigger_data":"{\"hidCode\":4}","params":""})");
  UniversalTrigger back;
  ASSERT_TRUE(base::JsonUnmarshal(*base::JsonMarshal(t), back));
  EXPECT_EQ(back.ResolvedTargetRef, 12);
  EXPECT_EQ(back.TieRef, "cfg");
  EXPECT_EQ(UniversalTrigger{}.ResolvedTargetRef, -1);
}

// The shortcut manager's rows and the main API's bodies use these keys; the recorded events are
// the core's macro events, key for key.
TEST(KeyloomRecords, ShortcutAndDeviceEventKeys) {
  KeyboardShortcut s{70, R"({"hidCode":4})", "{}"};
  EXPECT_EQ(*base::JsonMarshal(s), R"({"id":70,"trigger_data":"{\"hidCode\":4}","default_trigger":"{}"})");
  DeviceEvent e{2, 7, 4, 1, 4294967295u};
  EXPECT_EQ(*base::JsonMarshal(e), R"({"type":2,"page":7,"code":4,"extraData":1,"timestamp":4294967295})");
  DeviceEvent back;
  ASSERT_TRUE(base::JsonUnmarshal(R"({"type":0,"page":1,"code":8,"extraData":1,"timestamp":1000})", back));
  EXPECT_EQ(back, (DeviceEvent{0, 1, 8, 1, 1000}));
}

}  // namespace shared_types_keyloom_universal_trigger_test
}  // namespace keyloom
