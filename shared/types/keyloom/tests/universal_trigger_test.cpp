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

}  // namespace shared_types_keyloom_universal_trigger_test
}  // namespace keyloom
