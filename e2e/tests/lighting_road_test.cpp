// The lighting road as outside programs see it: on a fresh demo installation the real hub starts
// the real core, the core starts the lighting service, and from the first start the service's
// frames of the demo configuration (a moving wave) reach the simulated keyboard and mouse, each
// at its own step; a lighting service that is killed is started again and its frames follow.
// Only the trace of the simulated devices and the process table are read.
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/support/suite.h"

namespace fs = std::filesystem;

namespace lighting_road_test {

// The demo keyboard's frame: six "key-frame" reports (command 0x25), parts 0 to 5, each report
// id 0, the command, the part and 18 keys' colours; 104 keys, so the last part ends in padding.
constexpr int kParts = 6;
constexpr size_t kPartHexLength = 2 * 57;
constexpr std::int64_t kKeyboardStepMicros = 50'000;
constexpr std::int64_t kMouseStepMicros = 100'000;

// The reports of one frame as written, and when its first and its last report arrived.
struct Frame {
  std::vector<std::string> parts;
  std::int64_t first = 0, last = 0;
};

// The keyboard's frames in the order written. A frame starts at each part 0; the reports of an
// unfinished frame at the end of the trace are left out.
std::vector<Frame> KeyboardFrames(const fs::path& trace) {
  std::vector<Frame> out;
  for (const auto& line : e2e::ReadTrace(trace)) {
    if (line.device != "keyboard" || line.kind != "output" || line.hex.rfind("0025", 0) != 0) continue;
    if (line.hex.rfind("002500", 0) == 0 || out.empty()) out.push_back({{}, line.micros, line.micros});
    out.back().parts.push_back(line.hex);
    out.back().last = line.micros;
  }
  if (!out.empty() && out.back().parts.size() < kParts) out.pop_back();
  return out;
}

// The mouse's frames: one "logo-color" report each (command 0x31). The white logo its
// configuration deploys when the mouse connects is no frame.
std::vector<e2e::TraceLine> MouseFrames(const fs::path& trace) {
  std::vector<e2e::TraceLine> out;
  for (const auto& line : e2e::ReadTrace(trace)) {
    if (line.device == "mouse" && line.kind == "output" && line.hex.rfind("0031", 0) == 0 && line.hex != "0031ffffff") {
      out.push_back(line);
    }
  }
  return out;
}

// A device's writer takes the time before it writes a frame and writes the next one only a
// step after that time, and it writes one frame after the other. So frame k is begun at least
// (k - j - 1) steps after frame j was finished, however late each report's time stamp is taken.
void ExpectSpacedBySteps(const std::vector<std::int64_t>& firsts, const std::vector<std::int64_t>& lasts, std::int64_t step) {
  for (size_t k = 0; k < firsts.size(); ++k) {
    for (size_t j = 0; j < k; ++j) {
      EXPECT_GT(firsts[k] - lasts[j], static_cast<std::int64_t>(k - j - 1) * step) << "frames " << j << " and " << k;
    }
  }
}

TEST(LightingRoad, TheDemoWaveReachesBothDevicesFromTheFirstStartAtTheirStepsAndAgainFromARestartedService) {
  auto suite = e2e::Suite::Install(fs::temp_directory_path() / ("e2e_lighting_" + std::to_string(::getpid())));
  ASSERT_TRUE(suite) << suite.error().Text();
  auto started = (*suite)->StartHub();
  ASSERT_TRUE(started) << started.error().Text();
  const fs::path trace = (*suite)->trace();

  constexpr size_t kFrames = 20;
  ASSERT_TRUE(e2e::WaitFor([&] { return KeyboardFrames(trace).size() >= kFrames && MouseFrames(trace).size() >= 8; }))
      << e2e::Read(trace) << e2e::Read((*suite)->home() / "Logs" / "tova-errorlog.txt");

  const std::vector<Frame> frames = KeyboardFrames(trace);
  std::set<std::string> distinct;
  std::vector<std::int64_t> firsts, lasts;
  for (size_t k = 0; k < frames.size(); ++k) {
    const Frame& f = frames[k];
    // Every frame is whole: its six parts in order, each of the report's full size, the padding
    // after the last key black.
    ASSERT_EQ(f.parts.size(), static_cast<size_t>(kParts)) << k;
    for (int part = 0; part < kParts; ++part) {
      ASSERT_EQ(f.parts[part].size(), kPartHexLength) << k;
      EXPECT_EQ(f.parts[part].substr(0, 6), "00250" + std::to_string(part)) << k;
    }
    EXPECT_EQ(f.parts[5].substr(6 + 14 * 6), std::string(4 * 6, '0')) << k;
    std::string colours;
    for (const auto& p : f.parts) colours += p.substr(6);
    // The wave lights the keys: no frame is all black.
    EXPECT_NE(colours.find_first_not_of('0'), std::string::npos) << k;
    distinct.insert(colours);
    firsts.push_back(f.first);
    lasts.push_back(f.last);
  }
  // The wave moves: the keys' colours keep changing from frame to frame.
  EXPECT_GE(distinct.size(), frames.size() / 2) << e2e::Read(trace);
  ExpectSpacedBySteps(firsts, lasts, kKeyboardStepMicros);

  // The mouse's logo takes the wave as well, at the mouse's own step.
  const std::vector<e2e::TraceLine> mouse = MouseFrames(trace);
  std::set<std::string> logos;
  std::vector<std::int64_t> stamps;
  for (const auto& line : mouse) {
    logos.insert(line.hex);
    stamps.push_back(line.micros);
  }
  EXPECT_GE(logos.size(), 3u) << e2e::Read(trace);
  ExpectSpacedBySteps(stamps, stamps, kMouseStepMicros);

  // A killed lighting service: the core starts another, tells it of both devices again, and
  // the keyboard gets whole frames from it.
  const std::vector<int> cores = e2e::Children((*suite)->hub().Pid(), (*suite)->coreProgram());
  ASSERT_EQ(cores.size(), 1u);
  const std::vector<int> glim = e2e::Children(cores[0], (*suite)->glimProgram());
  ASSERT_EQ(glim.size(), 1u);
  ASSERT_EQ(::kill(glim[0], SIGKILL), 0);
  const std::int64_t killed =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_TRUE(e2e::WaitFor([&] {
    const auto now = e2e::Children(cores[0], (*suite)->glimProgram());
    return now.size() == 1 && now[0] != glim[0];
  }));
  ASSERT_TRUE(e2e::WaitFor([&] {
    size_t after = 0;
    for (const Frame& f : KeyboardFrames(trace)) after += f.first > killed && f.parts.size() == kParts;
    return after >= 5;
  })) << e2e::Read((*suite)->home() / "Logs" / "tova-errorlog.txt");
}

}  // namespace lighting_road_test
