// The lighting effects that capture, in the running suite on a test X server and a test sound
// server (DISPLAY and PULSE_SERVER in the hub's environment). A lighting store seeded before the
// first start makes the screen-reactive effect the current configuration: the demo keyboard shows
// the painted screen's colour and eases to the next one. The lighting API lists the sound server's
// output; switching to the audio visualiser, silence shows the rest colour and a tone the loud
// meter colour; back on the demo's wave, the lighting service keeps neither an X connection nor a
// record stream.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/client_road.h"
#include "e2e/support/suite.h"
#include "lib/base/process.h"
#include "platform/audio/testing/pulse_server.h"
#include "platform/workspace/testing/x11_testing.h"

namespace capture_effects_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSingle = R"({"graphics": [], "defaultColor": {"red": 0, "green": 0, "blue": 0},
  "foundation": {"origin": {"x": 0, "y": 0}, "graphicId": "", "opacity": 255}, "metadata": {},
  "uniqueEffectType": 0, "uniqueEffectData": {}, "dimFactorOnMonitorSleep": 0})";

// A configuration whose base shows one full-device effect on every zone, without idle time-out.
std::string EffectConfiguration(int type, const nlohmann::json& data) {
  auto single = nlohmann::json::parse(kSingle);
  auto group = [](const nlohmann::json& global) {
    return nlohmann::json{{"globalConfig", global}, {"deviceTypeConfigs", nlohmann::json::array()},
                          {"perKeyConfigs", nlohmann::json::array()}, {"deviceConfigs", nlohmann::json::array()}};
  };
  auto base = single;
  base["uniqueEffectType"] = type;
  base["uniqueEffectData"] = data;
  return nlohmann::json{{"base", group(base)}, {"idle", group(single)}, {"idleTimeMs", 0}, {"reactive", group(single)}}
      .dump();
}

// The X server's connections from the lighting service's processes (the clip service beside it
// keeps a connection of its own): the server's accepted sockets on its path, whose peers are
// sockets of processes running `program`, as `ss -xp` pairs them.
int ConnectedXClients(const std::string& display, const fs::path& program) {
  auto ss = base::Command("ss", {"-xpn"});
  ss->Stdout = base::CmdStream::Capture;
  if (!ss->Run()) return -1;
  const std::string path = "/tmp/.X11-unix/X" + display.substr(1);
  std::set<std::string> peers;     // the client ends of the server's connections
  std::map<std::string, std::string> owners;  // socket inode -> its line's process part
  std::istringstream lines(ss->CapturedStdout());
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string netid, state, recv, send, local, localInode, peer, peerInode;
    fields >> netid >> state >> recv >> send >> local >> localInode >> peer >> peerInode;
    if (netid != "u_str" || state != "ESTAB") continue;
    if (local == path || local == "@" + path) {
      peers.insert(peerInode);
    } else {
      owners[localInode] = line;
    }
  }
  // ss names a process by the first 15 bytes of its name.
  const std::string name = "((\"" + program.filename().string().substr(0, 15) + "\"";
  int n = 0;
  for (const auto& inode : peers) {
    auto it = owners.find(inode);
    if (it != owners.end() && it->second.find(name) != std::string::npos) ++n;
  }
  return n;
}

base::Result<web::HttpResponse> Put(web::HttpClient& client, const std::string& url) {
  web::HttpRequest r;
  r.method = "PUT";
  r.url = url;
  return client.Do(r);
}

class CaptureEffects : public e2e::ClientRoadTest {
 protected:
  CaptureEffects() : ClientRoadTest("e2e_capture_effects") {}

  void BeforeHubStarts() override {
    auto x = platform::x11_testing::Xvfb::Start("640x360x24");
    if (!x) GTEST_SKIP() << x.error().Text();
    x_ = std::move(*x);
    auto pa = platform::audio::testing::PulseServer::Start({{"e2e-speakers", "E2E Speakers", 0x2f1a, 0x1201}});
    if (!pa) GTEST_SKIP() << pa.error().Text();
    pulse_ = std::move(*pa);
    ASSERT_TRUE(pulse_->SetDefaultSink("e2e-speakers"));
    hubOptions_.extraEnv = {"DISPLAY=" + x_->Display(), "PULSE_SERVER=" + pulse_->Address()};
    ASSERT_TRUE(Paint(0xff0000));
    // The screen-reactive effect (whole screen) is current; the visualiser waits beside the
    // demo's own configuration.
    try {
      SQLite::Database db((suite_->home() / "apps" / "drevon" / "data" / "glim" / "db" / "database.db").string(),
                          SQLite::OPEN_READWRITE);
      SQLite::Statement current(db, "SELECT id FROM configs WHERE is_current = 1");
      ASSERT_TRUE(current.executeStep()) << "no current configuration in the demo store";
      waveId_ = current.getColumn(0).getString();
      SQLite::Statement copy(db,
                             "INSERT INTO configs (id, is_current, is_per_device, name, schema, config_json) "
                             "SELECT ?, 0, is_per_device, ?, schema, ? FROM configs WHERE is_current = 1");
      copy.bind(1, "e2e-audio");
      copy.bind(2, "Audio");
      copy.bind(3, EffectConfiguration(4, {{"audioVisualizerData", {{"colorProfileId", 0}}}}));
      ASSERT_EQ(copy.exec(), 1);
      copy.reset();
      copy.bind(1, "e2e-screen");
      copy.bind(2, "Screen");
      copy.bind(3, EffectConfiguration(1, {{"reflectData", {{"samplingArea", 6}}}}));
      ASSERT_EQ(copy.exec(), 1);
      SQLite::Statement move(db, "UPDATE configs SET is_current = (id = 'e2e-screen')");
      move.exec();
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
  }

  base::Status Paint(uint32_t rgb) {
    return platform::x11_testing::PaintRoot(x_->Display(), [rgb](int, int) { return rgb; });
  }

  // Frames written from now on reach `colour` on every key.
  bool KeysTurn(const std::string& colour, std::chrono::seconds limit = 30s) {
    const std::int64_t from =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return e2e::WaitFor(
        [&] {
          for (const auto& f : e2e::KeyboardFrames(suite_->trace()))
            if (f.micros >= from && f.All(colour)) return true;
          return false;
        },
        limit);
  }

  // The last whole frame's first keys, for failure messages.
  std::string LastFrame() {
    auto frames = e2e::KeyboardFrames(suite_->trace());
    return frames.empty() ? "no frame" : frames.back().keys.substr(0, 60);
  }

  int RecordStreams() {
    auto out = pulse_->Control({"list", "short", "source-outputs"});
    return out ? int(std::count(out->begin(), out->end(), '\n')) : -1;
  }

  std::unique_ptr<platform::x11_testing::Xvfb> x_;
  std::unique_ptr<platform::audio::testing::PulseServer> pulse_;
  std::string waveId_;
};

TEST_F(CaptureEffects, TheKeysFollowTheScreenThenTheSoundAndNothingCapturesOnceTheWaveIsBack) {
  // The screen's red, then the blue painted over it, eased towards.
  ASSERT_TRUE(KeysTurn("ff0000")) << LastFrame();
  EXPECT_GE(ConnectedXClients(x_->Display(), suite_->glimProgram()), 1);
  ASSERT_TRUE(Paint(0x0000ff));
  ASSERT_TRUE(KeysTurn("0000ff")) << LastFrame();

  // The lighting API, at the address the core's sub-applications name.
  auto subApps = CoreCall("GET", "/subApps");
  ASSERT_TRUE(subApps) << subApps.error().Text();
  const auto states = nlohmann::json::parse(subApps->body, nullptr, false);
  const std::string glimAddress = states["subApps"]["glimSyncV2"]["metadata"]["encryptedWebServerAddress"];
  auto glim = KeyedClientFor(glimAddress);
  ASSERT_TRUE(glim);
  const std::string glimUrl = "https://" + glimAddress;
  auto devices = glim->Get(glimUrl + "/multimediaDevices");
  ASSERT_TRUE(devices) << devices.error().Text();
  const auto listed = nlohmann::json::parse(devices->body, nullptr, false);
  ASSERT_TRUE(listed.is_array()) << devices->body;
  ASSERT_EQ(listed.size(), 1u) << devices->body;
  EXPECT_EQ(listed[0]["id"], "e2e-speakers");
  EXPECT_EQ(listed[0]["friendlyName"], "E2E Speakers");
  EXPECT_EQ(listed[0]["hardwareId"], "USB\\VID_2F1A&PID_1201&MI_00");
  EXPECT_EQ(listed[0]["isDefault"], true);

  // The visualiser: the rest colour in silence, the loud meter colour with a tone, then silence.
  auto audio = Put(*glim, glimUrl + "/configs/current/e2e-audio");
  ASSERT_TRUE(audio) << audio.error().Text();
  ASSERT_EQ(audio->status, 200) << audio->body;
  ASSERT_TRUE(KeysTurn("ffffff")) << LastFrame();
  EXPECT_TRUE(e2e::WaitFor([&] { return ConnectedXClients(x_->Display(), suite_->glimProgram()) == 0; }, 10s));
  EXPECT_EQ(RecordStreams(), 1);
  auto tone = pulse_->Control({"load-module", "module-sine", "sink=e2e-speakers", "frequency=1000"});
  ASSERT_TRUE(tone) << tone.error().Text();
  ASSERT_TRUE(KeysTurn("ff1e1e")) << LastFrame();
  ASSERT_TRUE(pulse_->RemoveModule(std::atoi(tone->c_str())));
  ASSERT_TRUE(KeysTurn("ffffff"));

  // The demo's wave again: nothing listens or looks any more.
  auto wave = Put(*glim, glimUrl + "/configs/current/" + waveId_);
  ASSERT_TRUE(wave) << wave.error().Text();
  ASSERT_EQ(wave->status, 200) << wave->body;
  EXPECT_TRUE(e2e::WaitFor([&] { return RecordStreams() == 0; }, 10s));
  EXPECT_EQ(ConnectedXClients(x_->Display(), suite_->glimProgram()), 0);
}

}  // namespace capture_effects_test
