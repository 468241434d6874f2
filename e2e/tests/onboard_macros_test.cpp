// A device that keeps its macros onboard, through the running suite: the demo's macro pad holds
// one onboard profile whose first button plays a macro in the pad's own memory, which its device
// file reads from the pad's report. Once plugged in and linked, the core's database holds the
// profile as a configuration binding that button to a stored macro made from the record.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/client_road.h"

namespace onboard_macros_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class OnboardMacros : public e2e::ClientRoadTest {
 protected:
  OnboardMacros() : ClientRoadTest("e2e_onboard_macros") {}

  std::string CoreText(const std::string& sql) const { return suite_->CoreText(sql); }
  void PlugPad() { suite_->SetSimulatedConnected("pad", true); }
};

TEST_F(OnboardMacros, APadsOnboardMacroArrivesAsAStoredMacroAndBinding) {
  // The suite runs with the pad unplugged: nothing of it yet (once the core's store answers for
  // both tables; it may be still making the second).
  std::string padConfigs;
  ASSERT_TRUE(e2e::WaitFor(
      [&] {
        padConfigs = CoreText("select count(*) from configurations where device_id = 5");
        return !CoreText("select count(*) from devices").empty() && !padConfigs.empty();
      },
      90s));
  EXPECT_EQ(padConfigs, "0");
  PlugPad();

  std::string config, macro;
  ASSERT_TRUE(e2e::WaitFor(
      [&] {
        config = CoreText("select id from configurations where device_id = 5 and is_deleted = 0 and name = 'Pad Profile'");
        if (config.empty()) return false;
        macro = CoreText("select macro_id from bindings where type = 'macro' and config_id = '" + config + "'");
        return !macro.empty();
      },
      90s))
      << e2e::Read(suite_->home() / "Logs" / "tova-stdout.txt");
  EXPECT_EQ(CoreText("select trigger_data from bindings where macro_id = '" + macro + "'"),
            R"({"hidCode":4,"page":9,"type":0,"direction":1})");
  EXPECT_EQ(CoreText("select playback_options_data from bindings where macro_id = '" + macro + "'"),
            R"({"type":0,"num_repeat":0,"repeat_delay":0})");
  EXPECT_EQ(CoreText("select name from macros where id = '" + macro + "'"), "Onboard Macro 1");
  // The record's key press and release, on the page the pad stores.
  EXPECT_EQ(CoreText("select events from macros where id = '" + macro + "'"),
            R"([{"type":2,"page":1,"code":4,"extraData":1,"timestamp":0},)"
            R"({"type":2,"page":1,"code":4,"extraData":0,"timestamp":0}])");
}

}  // namespace onboard_macros_test
