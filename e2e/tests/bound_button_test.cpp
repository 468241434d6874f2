// A bound mouse button on the running core: the demo mouse's configurations bind its button 2 to
// the key A, held while the button is; the installed core deploys that binding to the mouse's
// driver when the mouse connects. The button pressed and released on the mouse's input interface
// (its "input" list, as the user clicking) never reaches the system, and the key's press and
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

  // The trace lines of `kind` after the first `from` lines, as "<device> <data>".
  std::vector<std::string> LinesAfter(size_t from, const std::string& kind) const {
    const auto trace = e2e::ReadTrace(suite_->trace());
    std::vector<std::string> out;
    for (size_t i = from; i < trace.size(); ++i) {
      if (trace[i].kind == kind) out.push_back(trace[i].device + " " + trace[i].hex);
    }
    return out;
  }
};

TEST_F(BoundButtonRoad, TheDemoMousesBoundButtonIsWithheldAndTypesItsKey) {
  ASSERT_TRUE(e2e::WaitFor([&] { return !suite_->CoreAddress().empty(); })) << "the core did not register";
  const auto devices = suite_->home() / "sim" / "devices.json";
  const std::vector<std::string> typed{"KVE Virtual Keyboard 010000040000000000",
                                       "KVE Virtual Keyboard 010000000000000000"};
  // A click before the core's deploy reached the driver is an ordinary click: click again until
  // the key comes out, and judge only the click that typed it.
  size_t mark = 0;
  const bool bound = e2e::WaitFor(
      [&] {
        mark = e2e::ReadTrace(suite_->trace()).size();
        EXPECT_TRUE(platform::hid::testing::AppendSimInput(devices, "mouse-input",
                                                           {"02 00 00 00 00 00", "00 00 00 00 00 00"}));
        return e2e::WaitFor([&] { return LinesAfter(mark, "virtual-input").size() >= 2; }, 2s);
      },
      60s);
  ASSERT_TRUE(bound) << e2e::Read(suite_->trace());
  EXPECT_EQ(LinesAfter(mark, "virtual-input"), typed);
  // The system saw the mouse's two reports without the button (mask 110003 stays 0).
  const std::vector<std::string> withheld(2, "mouse-input 17 110000=0 110001=0 110003=0");
  EXPECT_TRUE(e2e::WaitFor([&] { return LinesAfter(mark, "event").size() >= 2; }, 5s));
  EXPECT_EQ(LinesAfter(mark, "event"), withheld) << e2e::Read(suite_->trace());
}

}  // namespace bound_button_test
