// A bound mouse button on the running core: the demo mouse's configurations bind its button 2 to
// the key A, held while the button is; the installed core deploys that binding to the mouse's
// driver when the mouse connects. The button pressed and released on the mouse's input interface
// (its "input" list, as the user holding it) never reaches the system, and the key's press and
// release come out of the driver's virtual keyboard in the simulated devices' trace.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/support/client_road.h"
#include "e2e/support/suite.h"
#include "platform/hid/testing/sim_input.h"

namespace bound_button_test {

using namespace std::chrono_literals;

class BoundButtonRoad : public e2e::ClientRoadTest {
 protected:
  BoundButtonRoad() : ClientRoadTest("e2e_bound_button") {}

  std::vector<std::string> LinesAfter(size_t from, const std::string& kind) const {
    return e2e::TraceLinesAfter(suite_->trace(), from, kind);
  }
};

TEST_F(BoundButtonRoad, TheDemoMousesBoundButtonIsWithheldAndTypesItsKey) {
  ASSERT_TRUE(e2e::WaitFor([&] { return !suite_->CoreAddress().empty(); })) << "the core did not register";
  const auto devices = suite_->home() / "sim" / "devices.json";
  auto report = [&](const char* hex) {
    EXPECT_TRUE(platform::hid::testing::AppendSimInput(devices, "mouse-input", {hex}));
  };
  const std::string down = "KVE Virtual Keyboard 010000040000000000";
  const std::string up = "KVE Virtual Keyboard 010000000000000000";
  // The key is held while the button is: press, and release only once the key is down. A press
  // before the core's deploy reached the driver is an ordinary click: release it and press
  // again, and judge only the press that typed.
  size_t mark = 0;
  const bool bound = e2e::WaitFor(
      [&] {
        mark = e2e::ReadTrace(suite_->trace()).size();
        report("02 00 00 00 00 00");
        if (e2e::WaitFor([&] { return !LinesAfter(mark, "virtual-input").empty(); }, 2s)) return true;
        report("00 00 00 00 00 00");
        // Both reports of this click are in before the next one is judged.
        (void)e2e::WaitFor([&] { return LinesAfter(mark, "event").size() >= 2; }, 2s);
        return false;
      },
      60s);
  ASSERT_TRUE(bound) << e2e::Read(suite_->trace());
  report("00 00 00 00 00 00");
  EXPECT_TRUE(e2e::WaitFor([&] { return LinesAfter(mark, "virtual-input").size() >= 2; }, 5s));
  EXPECT_EQ(LinesAfter(mark, "virtual-input"), (std::vector<std::string>{down, up}));
  // The system saw the mouse's two reports without the button (mask 110003 stays 0).
  const std::vector<std::string> withheld(2, "mouse-input 17 110000=0 110001=0 110003=0");
  EXPECT_TRUE(e2e::WaitFor([&] { return LinesAfter(mark, "event").size() >= 2; }, 5s));
  EXPECT_EQ(LinesAfter(mark, "event"), withheld) << e2e::Read(suite_->trace());
}

}  // namespace bound_button_test
