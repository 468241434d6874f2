// The monitor capture against a private pulseaudio: a tone played into a null sink is heard at its
// level, the stream follows a named sink and the default, and no record stream outlives it.
#include "platform/audio/monitor_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "platform/audio/testing/pulse_server.h"

namespace monitor_capture_test {

namespace pa = ::platform::audio;
using pa::testing::PulseServer;

// The loudest sample heard since the last Take.
struct Meter {
  std::mutex mu;
  float peak = 0;
  std::atomic<int> calls{0};
  pa::SamplesFn Fn() {
    return [this](std::span<const float> s) {
      std::lock_guard lock(mu);
      for (float v : s) peak = std::max(peak, std::fabs(v));
      ++calls;
    };
  }
  float Take() {
    std::lock_guard lock(mu);
    return std::exchange(peak, 0.0f);
  }
};

template <class F>
bool WaitFor(F done, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// module-sine plays a half-scale sine into `sink`; answers the module.
int Tone(PulseServer& server, const std::string& sink) {
  auto out = server.Control({"load-module", "module-sine", "sink=" + sink, "frequency=1000"});
  EXPECT_TRUE(out) << out.error().Text();
  return out ? std::atoi(out->c_str()) : -1;
}

int RecordStreams(PulseServer& server) {
  auto out = server.Control({"list", "short", "source-outputs"});
  if (!out) return -1;
  return int(std::count(out->begin(), out->end(), '\n'));
}

TEST(MonitorCapture, ATonePlayedIntoTheDefaultSinkIsHeardAtItsLevel) {
  auto server = PulseServer::Start({{"speakers", "Speakers"}, {"headset", "Headset", 0x2f1a, 0x1201}});
  if (!server) GTEST_SKIP() << server.error().Text();
  ASSERT_TRUE((*server)->SetDefaultSink("speakers"));
  Meter meter;
  pa::CaptureOptions options;
  options.server = (*server)->Address();
  auto capture = pa::OpenMonitorCapture(options, meter.Fn());
  ASSERT_TRUE(capture) << capture.error().Text();
  EXPECT_EQ((*capture)->Sink(), "speakers");
  EXPECT_EQ(RecordStreams(**server), 1);

  // Silence first: the null sink's monitor hears nothing.
  ASSERT_TRUE(WaitFor([&] { return meter.calls > 2; }));
  EXPECT_LT(meter.Take(), 0.001f);
  // A tone into another sink is not heard.
  const int other = Tone(**server, "headset");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  meter.Take();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(meter.Take(), 0.001f);
  ASSERT_TRUE((*server)->RemoveModule(other));

  Tone(**server, "speakers");
  float peak = 0;
  ASSERT_TRUE(WaitFor([&] { return (peak = std::max(peak, meter.Take())) > 0.4f; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NEAR(meter.Take(), 0.5f, 0.02f);

  capture->reset();
  EXPECT_TRUE(WaitFor([&] { return RecordStreams(**server) == 0; }));
}

TEST(MonitorCapture, TheStreamFollowsANamedSinkOrTheDefaultWhenTheNameIsNone) {
  auto server = PulseServer::Start({{"speakers", "Speakers"}, {"headset", "Headset", 0x2f1a, 0x1201}});
  if (!server) GTEST_SKIP() << server.error().Text();
  ASSERT_TRUE((*server)->SetDefaultSink("speakers"));
  Meter meter;
  pa::CaptureOptions options;
  options.server = (*server)->Address();
  options.sink = "headset";
  auto capture = pa::OpenMonitorCapture(options, meter.Fn());
  ASSERT_TRUE(capture) << capture.error().Text();
  EXPECT_EQ((*capture)->Sink(), "headset");

  // Following the default: a new default moves the stream, the same one stream.
  (*capture)->Follow("");
  ASSERT_TRUE(WaitFor([&] { return (*capture)->Sink() == "speakers"; }));
  ASSERT_TRUE((*server)->SetDefaultSink("headset"));
  ASSERT_TRUE(WaitFor([&] { return (*capture)->Sink() == "headset"; }));
  EXPECT_EQ(RecordStreams(**server), 1);
  Tone(**server, "headset");
  EXPECT_TRUE(WaitFor([&] { return meter.Take() > 0.4f; }));

  // A name that is no sink follows the default.
  ASSERT_TRUE((*server)->SetDefaultSink("speakers"));
  (*capture)->Follow("no-such-sink");
  EXPECT_TRUE(WaitFor([&] { return (*capture)->Sink() == "speakers"; }));
}

TEST(MonitorCapture, WithoutAServerOpenFails) {
  pa::CaptureOptions options;
  options.server = "unix:/nonexistent/kv-no-pulse";
  auto capture = pa::OpenMonitorCapture(options, [](std::span<const float>) {});
  ASSERT_FALSE(capture);
  EXPECT_NE(capture.error().Text().find("no sound server"), std::string::npos) << capture.error().Text();
}

}  // namespace monitor_capture_test
