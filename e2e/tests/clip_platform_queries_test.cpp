// The clip service's questions to the machine in the installed suite on a desktop: Xvfb as the
// display and a private sound server with two null sinks and a null source, both handed to the
// hub in its environment, and a home for the hub holding a Steam folder with one game. The
// storage page answers the file system of the capture folder (a new user's folder does not exist
// yet: its nearest existing parent), the memory query the machine's MemTotal, the monitor list
// the X server's monitor and the device list the server's sinks with its default. With the clip
// service on, the Steam game's window in front is recorded, with the tone its sink plays.
#include <sys/statvfs.h>

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/client_road.h"
#include "e2e/support/hub_eventing.h"
#include "e2e/support/steam_folder.h"
#include "e2e/support/suite.h"
#include "lib/base/process.h"
#include "platform/audio/testing/pulse_server.h"
#include "platform/workspace/testing/x11_testing.h"

namespace clip_platform_queries_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// What ffprobe says of a file's streams: codec type and the handler name of each.
json Streams(const std::string& file) {
  auto probe = base::Command("ffprobe", {"-v", "error", "-show_entries", "stream=index,codec_type:stream_tags=handler_name",
                                         "-of", "json", file});
  probe->Stdout = base::CmdStream::Capture;
  probe->Stderr = base::CmdStream::Capture;
  if (!probe->Run()) return json::array();
  auto parsed = json::parse(probe->CapturedStdout(), nullptr, false);
  return parsed.is_object() ? parsed["streams"] : json::array();
}

// The mean volume in dB of stream `index` of `file`, as ffmpeg's volumedetect measures it; -200
// when it cannot be measured.
double MeanVolume(const std::string& file, int index) {
  auto run = base::Command("ffmpeg", {"-hide_banner", "-nostats", "-i", file, "-map", "0:" + std::to_string(index), "-af",
                                      "volumedetect", "-f", "null", "-"});
  run->Stdout = base::CmdStream::Capture;
  run->Stderr = base::CmdStream::Capture;
  if (!run->Run()) return -200;
  const std::string text = run->CapturedStderr();
  const auto at = text.find("mean_volume: ");
  if (at == std::string::npos) return -200;
  return std::strtod(text.c_str() + at + 13, nullptr);
}

// MemTotal of /proc/meminfo, in bytes; 0 when it cannot be read.
std::int64_t MemTotalBytes() {
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("MemTotal:", 0) != 0) continue;
    std::istringstream fields(line.substr(9));
    std::int64_t kb = 0;
    fields >> kb;
    return kb * 1024;
  }
  return 0;
}

// A decimal number the storage answer carries as a JSON text ("1024"); -1 when it is none.
std::int64_t Decimal(const json& value) {
  if (!value.is_string()) return -1;
  try {
    return std::stoll(value.get<std::string>());
  } catch (...) {
    return -1;
  }
}

class ClipPlatformQueries : public e2e::ClientRoadTest {
 protected:
  ClipPlatformQueries() : ClientRoadTest("e2e_clip_platform") {}

  void BeforeHubStarts() override {
    if (!platform::audio::testing::PulseServer::Installed()) GTEST_SKIP() << "no pulseaudio";
    auto x = platform::x11_testing::Xvfb::Start("640x360x24");
    if (!x) GTEST_SKIP() << x.error().Text();
    xvfb_ = std::move(*x);
    auto pulse = platform::audio::testing::PulseServer::Start(
        {{"game", "Game output"}, {"kvheadset", "Test Headset", kHeadsetVendor, kHeadsetProduct}});
    ASSERT_TRUE(pulse) << pulse.error().Text();
    pulse_ = std::move(*pulse);
    ASSERT_TRUE(pulse_->SetDefaultSink("game"));
    auto mic = pulse_->Control({"load-module", "module-null-source", "source_name=mic description=Microphone"});
    ASSERT_TRUE(mic) << mic.error().Text();
    auto micDefault = pulse_->Control({"set-default-source", "mic"});
    ASSERT_TRUE(micDefault) << micDefault.error().Text();
    // The game's sound: a tone on its sink.
    ASSERT_TRUE(pulse_->Control({"load-module", "module-sine", "sink=game frequency=440"}));
    // A Steam folder holding one game, in the home the hub is started with.
    home_ = suite_->home() / "steam-home";
    game_ = e2e::LayOutSteamGame(home_, kAppId, kName, "fixture.sh");
    hubOptions_.extraEnv = {"DISPLAY=" + xvfb_->Display(), "PULSE_SERVER=" + pulse_->Address(), "HOME=" + home_.string()};
  }

  void TearDown() override {
    ClientRoadTest::TearDown();  // the suite's processes end before the display and the server
    pulse_.reset();
    xvfb_.reset();
  }

  // The value under `key` of a core answer to GET `path`, once `ready` accepts it.
  json Keyed(const std::string& path, const std::string& key, const std::function<bool(const json&)>& ready,
             std::chrono::seconds limit = 60s) {
    json value;
    e2e::WaitFor(
        [&] {
          auto answer = CoreCall("GET", path);
          if (!answer || answer->status != 200) return false;
          auto body = json::parse(answer->body, nullptr, false);
          if (!body.is_object() || !body.contains(key)) return false;
          value = body[key];
          return ready(value);
        },
        limit);
    return value;
  }

  static constexpr std::uint32_t kAppId = 1234560;
  static constexpr const char* kName = "Fixture Quest";
  static constexpr std::uint16_t kHeadsetVendor = 0x2f1a;
  static constexpr std::uint16_t kHeadsetProduct = 0x1201;

  std::unique_ptr<platform::x11_testing::Xvfb> xvfb_;
  std::unique_ptr<platform::audio::testing::PulseServer> pulse_;
  fs::path home_;
  fs::path game_;
};

TEST_F(ClipPlatformQueries, StorageMemoryMonitorsAndAudioDevicesAnswerTheMachinesFigures) {
  // The capture folder, as the settings name it; a new user's does not exist yet, and its file
  // system is that of its nearest existing parent.
  json settings = Keyed("/reelmark/settings", "reelmarkSettings", [](const json& s) {
    return s.is_object() && !s.value("capture_directory", "").empty();
  });
  ASSERT_TRUE(settings.is_object()) << settings.dump();
  fs::path folder = settings["capture_directory"].get<std::string>();
  while (!fs::exists(folder) && folder.has_parent_path() && folder != folder.parent_path()) folder = folder.parent_path();

  json storage = Keyed("/reelmark/storage", "storageInfo", [](const json& s) { return s.is_object(); });
  ASSERT_TRUE(storage.is_object()) << storage.dump();
  struct statvfs fsStat {};
  ASSERT_EQ(::statvfs(folder.c_str(), &fsStat), 0) << folder;
  const double total = static_cast<double>(fsStat.f_blocks) * fsStat.f_frsize;
  const double available = static_cast<double>(fsStat.f_bavail) * fsStat.f_frsize;
  ASSERT_GT(total, 0);
  const std::int64_t answeredTotal = Decimal(storage["total_drive_capacity"]);
  const std::int64_t answeredFree = Decimal(storage["drive_available"]);
  EXPECT_NEAR(static_cast<double>(answeredTotal), total, total * 0.01) << storage.dump();
  // Free space moves while other programs write: within 3% of the drive.
  EXPECT_NEAR(static_cast<double>(answeredFree), available, total * 0.03) << storage.dump();
  EXPECT_LE(answeredFree, answeredTotal) << storage.dump();
  EXPECT_GE(Decimal(storage["folder_size"]), 0) << storage.dump();

  json memory = Keyed("/reelmark/memoryInfo", "memoryInfo", [](const json& m) { return m.is_object(); });
  ASSERT_TRUE(memory.is_object()) << memory.dump();
  const std::int64_t memTotal = MemTotalBytes();
  ASSERT_GT(memTotal, 0);
  EXPECT_EQ(memory["total_ram"], memTotal) << memory.dump();

  // Xvfb's one monitor, named and primary; its name is its id, which the settings store.
  json monitors = Keyed("/reelmark/settings/getAvailableMonitors", "availableMonitors",
                        [](const json& m) { return m.is_array() && !m.empty(); });
  ASSERT_TRUE(monitors.is_array() && monitors.size() == 1) << monitors.dump();
  EXPECT_FALSE(monitors[0].value("name", "").empty()) << monitors.dump();
  EXPECT_EQ(monitors[0]["id"], monitors[0]["name"]) << monitors.dump();
  EXPECT_EQ(monitors[0]["primary"], true) << monitors.dump();

  // The server's two sinks, the default one also the communication default; the headset carries
  // its USB ids as a hardware id.
  json devices = Keyed("/reelmark/multimediadevices", "multimedia_devices", [](const json& d) {
    return d.is_object() && d["render_devices"].is_array() && d["render_devices"].size() >= 2;
  });
  ASSERT_TRUE(devices.is_object()) << devices.dump();
  const json* game = nullptr;
  const json* headset = nullptr;
  int defaults = 0;
  for (const json& d : devices["render_devices"]) {
    if (d.value("id", "") == "game") game = &d;
    if (d.value("id", "") == "kvheadset") headset = &d;
    if (d.value("is_default", false)) ++defaults;
  }
  ASSERT_NE(game, nullptr) << devices.dump();
  ASSERT_NE(headset, nullptr) << devices.dump();
  EXPECT_EQ(defaults, 1) << devices.dump();
  EXPECT_EQ((*game)["friendly_name"], "Game output") << devices.dump();
  EXPECT_EQ((*game)["is_default"], true) << devices.dump();
  EXPECT_EQ((*game)["is_default_communication"], true) << devices.dump();
  EXPECT_EQ((*headset)["friendly_name"], "Test Headset") << devices.dump();
  EXPECT_EQ((*headset)["is_default"], false) << devices.dump();
  EXPECT_EQ((*headset)["hardware_id"], "USB\\VID_2F1A&PID_1201&MI_00") << devices.dump();
  // The null source is the one capture device (sinks' monitors are no microphones), the default.
  const json& capture = devices["capture_devices"];
  ASSERT_TRUE(capture.is_array() && capture.size() == 1) << devices.dump();
  EXPECT_EQ(capture[0]["id"], "mic") << devices.dump();
  EXPECT_EQ(capture[0]["friendly_name"], "Microphone") << devices.dump();
  EXPECT_EQ(capture[0]["is_default"], true) << devices.dump();
}


// The game's program (the window helper installed in its folder) comes to the front with the
// clip service on: the clip library learns the game from the hub's library scan, and the service
// records the game's window.
TEST_F(ClipPlatformQueries, TheSteamGameInFrontIsRecordedWithItsSound) {
  if (!base::LookPath("ffmpeg") || !base::LookPath("ffprobe")) GTEST_SKIP() << "no ffmpeg";
  auto enabled = CoreCall("POST", "/reelmark/enable");
  ASSERT_TRUE(enabled) << enabled.error().Text();
  ASSERT_EQ(enabled->status, 200) << enabled->body;
  json status = Keyed("/reelmark/status", "ReelmarkStatus", [](const json& s) { return s.is_object() && s["status"] == "enabled"; });
  ASSERT_EQ(status["status"], "enabled") << status.dump();

  const fs::path program = game_ / "bin" / "fixturequest";
  fs::create_directories(program.parent_path());
  fs::copy_file(WINDOW_HELPER, program);
  auto window = platform::x11_testing::WindowHelper::Start(program.string(), xvfb_->Display());
  ASSERT_TRUE(window) << window.error().Text();

  status = Keyed("/reelmark/status", "ReelmarkStatus", [](const json& s) { return s.is_object() && s["status"] == "running"; },
                 120s);
  ASSERT_EQ(status["status"], "running") << status.dump();
  EXPECT_EQ(status["game"]["name"], kName) << status.dump();
  EXPECT_EQ(status["window_handle"], (*window)->Window()) << status.dump();

  // A clip asked for as the desktop client's clip button does, on the hub's event socket. The
  // recording's session opens just after the status says "running": asked again while no clip
  // has come.
  auto eventing = e2e::OpenHubEventing(*suite_, client_->Token(), client_->HubCertificate());
  ASSERT_TRUE(eventing) << eventing.error().Text();
  json clips;
  ASSERT_TRUE(e2e::WaitFor(
      [&] {
        EXPECT_TRUE((*eventing)->Send("EVENT_SUB_APP_ACTIONS_DATA_CHANGED",
                                      {{"subAppName", "reelmark"}, {"actionName", "reelmarkManualClip"},
                                       {"id", "c35b423e-f6aa-4cdd-9f84-2017cd72e294"}, {"value", true}}));
        clips = Keyed("/reelmark/clips", "ReelmarkClips", [](const json& c) { return c.is_array() && !c.empty(); }, 15s);
        return clips.is_array() && !clips.empty();
      },
      120s))
      << clips.dump();
  clips = Keyed("/reelmark/clips", "ReelmarkClips", [](const json& c) {
    return c.is_array() && !c.empty() && c[0].value("is_processing", true) == false;
  });
  ASSERT_TRUE(clips.is_array() && !clips.empty()) << clips.dump();
  const json& clip = clips[0];
  ASSERT_EQ(clip["is_processing"], false) << clip.dump();
  EXPECT_EQ(clip["last_game_name"], kName) << clip.dump();

  // The clip's "Game" track holds the tone the game's sink plays.
  const std::string path = clip.value("path", "");
  ASSERT_TRUE(fs::is_regular_file(path)) << clip.dump();
  json streams = Streams(path);
  int gameTrack = -1;
  for (const json& s : streams)
    if (s["codec_type"] == "audio" && s["tags"]["handler_name"] == "Game") gameTrack = s["index"].get<int>();
  ASSERT_GE(gameTrack, 0) << streams.dump();
  // The tone measures about -9 dB; a silent track -91.
  EXPECT_GT(MeanVolume(path, gameTrack), -40.0) << streams.dump();
  // The game's session started no vision companion (none is installed) and logged no error of it.
  EXPECT_EQ(LogLinesWith({"error getting glim sync pausing supported", "error finding connected device",
                          "Starting CV Vyrel", "Error getting autoclip name label"}),
            std::vector<std::string>{});
}

}  // namespace clip_platform_queries_test
