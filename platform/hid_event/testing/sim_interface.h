// Test support: one simulated HID interface driven through its device file, as another process
// drives it, for the tests of drivers on the simulated back end. Writes the file (with a trace)
// into a fresh temporary folder, starts the back end, and gives the interface's id and
// properties; SendInput appends to its "input" list, and EventLines reads the trace's events
// back. The folder goes with the object.
//
//   platform::hid_event::testing::SimInterface sim(R"({"id": "mouse-input", "usages": [[1, 2]]})");
//   HIDInterface iface(sim.props, std::make_shared<SimSystemInput>(sim.backend), sim.backend, sim.id);
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/hid/sim_backend.h"
#include "platform/hid/testing/sim_input.h"
#include "platform/hid_event/system_input.h"

namespace platform::hid_event::testing {

class SimInterface : public hid::Listener {
 public:
  // `device`: one device entry of the file (JSON text); it should have an "input" list.
  explicit SimInterface(const std::string& device)
      : dir_(std::filesystem::temp_directory_path() /
             ("sim_interface_" + std::to_string(::getpid()) + "_" +
              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()))) {
    std::filesystem::create_directories(dir_);
    const auto entry = nlohmann::json::parse(device);
    name = entry.value("id", "");
    EXPECT_TRUE(hid::testing::WriteSimFile(
        file(), {{"trace", "trace.log"}, {"pollMs", 10}, {"devices", nlohmann::json::array({entry})}}));
    auto sim = hid::SimBackend::FromFile(file().string());
    EXPECT_TRUE(sim) << sim.error().Text();
    if (!sim) return;
    backend = *sim;
    EXPECT_TRUE(backend->Start(*this));
    EXPECT_NE(id, 0u);
  }
  ~SimInterface() override {
    if (backend) backend->Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::filesystem::path file() const { return dir_ / "devices.json"; }
  // Appends reports (hex text) to the interface's "input" list: the watcher sends each once.
  bool SendInput(const std::vector<std::string>& reports) { return hid::testing::AppendSimInput(file(), name, reports); }

  // The trace's event lines as "<service> <handle> <event>".
  std::vector<std::string> EventLines() const {
    std::vector<std::string> out;
    if (!backend) return out;
    std::ifstream in(backend->TracePath());
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> cols;
      std::stringstream ss(line);
      std::string c;
      while (std::getline(ss, c, '\t')) cols.push_back(c);
      if (cols.size() == 5 && cols[3] == kTraceKindEvent) out.push_back(cols[1] + " " + cols[2] + " " + cols[4]);
    }
    return out;
  }
  // Waits (5 s at most) until the trace holds n event lines; returns them.
  std::vector<std::string> WaitForEventLines(size_t n) const {
    std::vector<std::string> got = EventLines();
    for (int i = 0; i < 500 && got.size() < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      got = EventLines();
    }
    return got;
  }

  void DeviceMatched(hid::DeviceId i, const hid::DeviceProperties& p) override {
    id = i;
    props = p;
  }
  void DeviceRemoved(hid::DeviceId) override {}

  std::string name;
  std::shared_ptr<hid::SimBackend> backend;
  hid::DeviceId id = 0;
  hid::DeviceProperties props;

 private:
  std::filesystem::path dir_;
};

}  // namespace platform::hid_event::testing
