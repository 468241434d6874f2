// Moving and muting another process's record stream on a private pulseaudio: an ffmpeg reading one
// sink's monitor is moved to another's and muted without ending, and streams that are not there
// (another process, another name, no server) are errors.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "lib/base/process.h"
#include "platform/audio/audio.h"
#include "platform/audio/testing/pulse_server.h"

namespace record_streams_test {

namespace pa = ::platform::audio;
using pa::testing::PulseServer;
using namespace std::chrono_literals;

TEST(RecordStreams, MoveAndMuteAStreamOfAnotherProcess) {
  auto server = PulseServer::Start({{"kvone", "One"}, {"kvtwo", "Two"}});
  if (!server) GTEST_SKIP() << server.error().Text();
  auto ffmpeg = base::LookPath("ffmpeg");
  if (!ffmpeg) GTEST_SKIP() << "no ffmpeg";
  PulseServer& s = **server;
  base::Cmd reader(*ffmpeg, {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "pulse", "-name", "test recorder",
                             "-stream_name", "Mic", "-i", "kvone.monitor", "-f", "null", "-"});
  reader.Env = s.Environment();
  ASSERT_TRUE(reader.Start());
  const std::string one = s.SourceIndex("kvone.monitor"), two = s.SourceIndex("kvtwo.monitor");
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (s.StreamSources() != one + " " && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(s.StreamSources(), one + " ");

  ASSERT_TRUE(pa::MoveRecordStream(reader.Pid(), "Mic", "kvtwo.monitor", s.Address()));
  EXPECT_EQ(s.StreamSources(), two + " ");
  ASSERT_TRUE(pa::MuteRecordStream(reader.Pid(), "Mic", true, s.Address()));
  auto listed = s.Control({"list", "source-outputs"});
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->find("Mute: yes"), std::string::npos) << *listed;
  ASSERT_TRUE(pa::MuteRecordStream(reader.Pid(), "Mic", false, s.Address()));
  listed = s.Control({"list", "source-outputs"});
  EXPECT_NE(listed->find("Mute: no"), std::string::npos) << *listed;

  // What is not there fails and changes nothing.
  EXPECT_FALSE(pa::MoveRecordStream(reader.Pid(), "Game", "kvone.monitor", s.Address()));
  EXPECT_FALSE(pa::MoveRecordStream(reader.Pid() + 100000, "Mic", "kvone.monitor", s.Address()));
  EXPECT_FALSE(pa::MoveRecordStream(reader.Pid(), "Mic", "nosuch.monitor", s.Address()));
  EXPECT_EQ(s.StreamSources(), two + " ");
  EXPECT_FALSE(pa::MuteRecordStream(reader.Pid(), "Mic", true, "unix:/nonexistent/native"));
  (void)reader.Kill();
  (void)reader.Wait();
}

}  // namespace record_streams_test
