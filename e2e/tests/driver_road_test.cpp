// The drivers in the running core: the real hub starts the installed core on the demo, whose
// device library attaches the mouse driver to the demo mouse's pointer interface; an input
// report appended to that interface's "input" list (as the user moving the mouse) comes out of
// the driver as a pointer event in the simulated devices' trace.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/support/client_road.h"
#include "e2e/support/suite.h"
#include "platform/hid/testing/sim_input.h"

namespace driver_road_test {

using namespace std::chrono_literals;

class DriverRoad : public e2e::ClientRoadTest {
 protected:
  DriverRoad() : ClientRoadTest("e2e_driver") {}

  bool PointerMoved() const {
    for (const auto& line : e2e::ReadTrace(suite_->trace())) {
      if (line.device == "mouse-input" && line.kind == "event" && line.hex == "17 110000=5 110001=-3 110003=0") {
        return true;
      }
    }
    return false;
  }
};

TEST_F(DriverRoad, AnInputReportOfTheDemoMouseMovesThePointer) {
  ASSERT_TRUE(e2e::WaitFor([&] { return !suite_->CoreAddress().empty(); })) << "the core did not register";
  const auto devices = suite_->home() / "sim" / "devices.json";
  // Entries already in the file when the core first reads it count as sent: append again until
  // the core's driver has moved the pointer.
  const bool moved = e2e::WaitFor(
      [&] {
        EXPECT_TRUE(platform::hid::testing::AppendSimInput(devices, "mouse-input", {"00 05 00 fd ff 00"}));
        return e2e::WaitFor([&] { return PointerMoved(); }, 1s);
      },
      30s);
  EXPECT_TRUE(moved) << e2e::Read(suite_->trace());
}

}  // namespace driver_road_test
