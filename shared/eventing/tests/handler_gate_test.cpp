#include "shared/eventing/handler_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

namespace eventing {
namespace handler_gate_test {

using namespace std::chrono_literals;

// Close waits for a handler under way, and no handler runs once it returned.
TEST(HandlerGate, CloseWaitsForAHandlerUnderWayAndNoneRunsAfter) {
  auto gate = std::make_unique<HandlerGate>();
  std::atomic<int> runs{0};
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  auto handler = gate->Wrap([&](const nlohmann::json& data) {
    if (data == "slow") {
      entered.set_value();
      released.wait();
    }
    ++runs;
  });
  handler(nlohmann::json("quick"));
  EXPECT_EQ(runs, 1);

  std::thread slow([&] { handler(nlohmann::json("slow")); });
  entered.get_future().wait();
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    gate.reset();  // the owner going away
    closed = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(closed) << "the gate closed while a handler ran";
  release.set_value();
  slow.join();
  closer.join();
  EXPECT_TRUE(closed);
  EXPECT_EQ(runs, 2);

  handler(nlohmann::json("quick"));  // the manager's copy outlives the owner
  EXPECT_EQ(runs, 2);
}

}  // namespace handler_gate_test
}  // namespace eventing
