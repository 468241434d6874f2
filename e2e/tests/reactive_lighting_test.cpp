// Full-device effects and input in the running suite: a lighting store seeded before the first
// start whose current configuration plays an animated image on every key and gives the keys a
// local reactive graphic, on a demo keyboard whose keys carry their HID usages. The trace shows
// the image's colours at the keys; a lighting-sync trigger sent on the hub's /sock by the desktop
// client reaches the lighting service through the hub's relay and lights key A alone until its
// graphic ends.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/desktop_client.h"
#include "e2e/support/suite.h"

namespace reactive_lighting_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kFirstColour = "c8280a";   // the image's two frames, 400 ms each
constexpr const char* kSecondColour = "0a28c8";
constexpr const char* kFlash = "ffffff";         // the keys' reactive graphic

using Frame = e2e::KeyboardFrame;
using e2e::KeyboardFrames;

// Every key but the first `from` shows one of the image's colours, all the same.
bool KeysShowTheImage(const Frame& f, int from = 0) {
  const std::string first = f.Key(from);
  if (first != kFirstColour && first != kSecondColour) return false;
  for (int k = from; k < 104; ++k)
    if (f.Key(k) != first) return false;
  return true;
}

// The installed demo keyboard, its keys given HID usages 4 (A) onwards in key order.
base::Status GiveTheKeysHidUsages(const fs::path& installation) {
  fs::path file;
  for (const auto& e : fs::recursive_directory_iterator(installation))
    if (e.path().filename() == "demo-keyboard.device") file = e.path();
  if (file.empty()) return base::Fail("no installed demo-keyboard.device");
  std::string text = e2e::Read(file);
  const std::string hasCodes = "(define (get-glim-sync-has-hid-codes) #f)";
  const std::string zone = "(list 'glim-sync-zone (* 20 column) (* 20 row) (+ 11 (* 3 column))";
  const auto a = text.find(hasCodes), b = text.find(zone);
  if (a == std::string::npos || b == std::string::npos) return base::Fail("the demo keyboard's zones changed");
  text.replace(b, zone.size(),
               "(list 'glim-sync-zone-bitmap-hid-code (* 20 column) (* 20 row) column row (+ 4 k) (+ 11 (* 3 column))");
  text.replace(a, hasCodes.size(), "(define (get-glim-sync-has-hid-codes) #t)");
  std::ofstream(file, std::ios::trunc) << text;
  return {};
}

constexpr const char* kSingle = R"({"graphics": [], "defaultColor": {"red": 0, "green": 0, "blue": 0},
  "foundation": {"origin": {"x": 0, "y": 0}, "graphicId": "", "opacity": 255}, "metadata": {},
  "uniqueEffectType": 0, "uniqueEffectData": {}, "dimFactorOnMonitorSleep": 0})";

// The current configuration: the image on every zone (tiled, so each key lies on its single
// pixel), no idle time-out, and on every key a local white flash of 1.5 s.
std::string Configuration() {
  auto single = nlohmann::json::parse(kSingle);
  auto group = [&](const nlohmann::json& global) {
    return nlohmann::json{{"globalConfig", global}, {"deviceTypeConfigs", nlohmann::json::array()},
                          {"perKeyConfigs", nlohmann::json::array()}, {"deviceConfigs", nlohmann::json::array()}};
  };
  auto base = single;
  base["uniqueEffectType"] = 2;
  base["uniqueEffectData"] = {{"imageSyncData", {{"gifId", "e2e-gif"}, {"displayMode", 1}, {"origin", {{"x", 0}, {"y", 0}}},
                                                 {"pixelSize", 0}}}};
  auto wave = [](int duration, int reps, nlohmann::json colors) {
    return nlohmann::json{{"duration", duration}, {"spatialWavelength", 0}, {"repetitions", reps},
                          {"origin", {{"x", 0}, {"y", 0}}}, {"isOriginFixed", false}, {"phaseMatrixShape", 1},
                          {"gradient", {{"colors", colors}}}};
  };
  nlohmann::json flash = {
      {"type", 0}, {"zIndex", 0}, {"uniqueId", "e2e-flash"}, {"hasForeground", true},
      {"foreground", wave(1500, 1, nlohmann::json::array({{{"color", {{"red", 255}, {"green", 255}, {"blue", 255}}},
                                                           {"position", 0}}}))},
      {"hasBackground", false}, {"background", wave(0, 0, nullptr)}, {"hasAperture", false},
      {"aperture",
       {{"duration", 0}, {"spatialWavelength", 0}, {"repetitions", 0}, {"origin", {{"x", 0}, {"y", 0}}},
        {"isOriginFixed", false}, {"gradient", {{"initialMask", {{"opacity", 255}, {"brightness", 255}}}, {"sections", nullptr}}},
        {"phaseMatrixShape", 0}}}};
  auto reactive = single;
  reactive["graphics"] = nlohmann::json::array({flash});
  reactive["triggerConfig"] = {{"isLocal", true}, {"graphicId", "e2e-flash"}};
  return nlohmann::json{{"base", group(base)}, {"idle", group(single)}, {"idleTimeMs", 0}, {"reactive", group(reactive)}}
      .dump();
}

base::Status SeedTheStore(const fs::path& store) {
  try {
    SQLite::Database db(store.string(), SQLite::OPEN_READWRITE);
    SQLite::Statement gif(db, "INSERT INTO image_sync_gifs (id, name, width, height, data) VALUES (?, ?, 1, 1, ?)");
    gif.bind(1, "e2e-gif");
    gif.bind(2, "Two colours");
    gif.bind(3, R"({"frames":[{"image":[[200,40,10]],"delay":400},{"image":[[10,40,200]],"delay":400}]})");
    gif.exec();
    SQLite::Statement config(db, "UPDATE configs SET config_json = ? WHERE is_current = 1");
    config.bind(1, Configuration());
    if (config.exec() != 1) return base::Fail("no current configuration in the demo store");
  } catch (const std::exception& e) {
    return base::Fail(e.what());
  }
  return {};
}

TEST(E2eReactiveLighting, TheKeysPlayTheImageAndATriggerFromTheClientFlashesKeyAUntilItsGraphicEnds) {
  auto suite = e2e::Suite::Install(fs::temp_directory_path() / ("e2e_" + std::to_string(::getpid()) + "_reactive"));
  ASSERT_TRUE(suite) << suite.error().Text();
  ASSERT_TRUE(GiveTheKeysHidUsages((*suite)->home() / "install"));
  ASSERT_TRUE(SeedTheStore((*suite)->home() / "apps" / "drevon" / "data" / "glim" / "db" / "database.db"));
  ASSERT_TRUE((*suite)->StartHub());
  const fs::path trace = (*suite)->trace();
  const fs::path log = (*suite)->home() / "Logs" / "tova-errorlog.txt";

  // The image plays: whole frames of one of its colours, both colours in turn.
  std::set<std::string> shown;
  ASSERT_TRUE(e2e::WaitFor([&] {
    shown.clear();
    for (const Frame& f : KeyboardFrames(trace))
      if (KeysShowTheImage(f)) shown.insert(f.Key(0));
    return shown.size() == 2;
  })) << e2e::Read(log);

  auto client = e2e::DesktopClient::Connect(**suite);
  ASSERT_TRUE(client) << client.error().Text();
  auto sock = (*client)->OpenSock();
  ASSERT_TRUE(sock) << sock.error().Text();
  const std::int64_t sent =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Type 1 is a keyboard key; code 4 is A, the first key.
  ASSERT_TRUE((*sock)->Send("EVENT_GLIMSYNC_TRIGGER", {{"type", 1}, {"code", 4}}));

  // Key A flashes while every other key plays on, then shows the image again.
  std::int64_t firstFlash = 0, lastFlash = 0, back = 0;
  ASSERT_TRUE(e2e::WaitFor(
      [&] {
        firstFlash = lastFlash = back = 0;
        for (const Frame& f : KeyboardFrames(trace)) {
          if (f.micros < sent) continue;
          if (f.Key(0) == kFlash && KeysShowTheImage(f, 1)) {
            if (firstFlash == 0) firstFlash = f.micros;
            lastFlash = f.micros;
          } else if (firstFlash != 0 && KeysShowTheImage(f)) {
            back = f.micros;
            break;
          }
        }
        return back != 0;
      },
      30s))
      << "flash from " << firstFlash << " to " << lastFlash << "\n" << e2e::Read(log);
  // The flash outlasts the press: it lasts its graphic's 1.5 s (frames every 50 ms), no longer.
  EXPECT_GE(lastFlash - firstFlash, 1'200'000);
  EXPECT_LE(back - firstFlash, 2'500'000);
  // No key but A ever flashed.
  for (const Frame& f : KeyboardFrames(trace))
    for (int k = 1; k < 104; ++k) ASSERT_NE(f.Key(k), kFlash) << k;
}

}  // namespace reactive_lighting_test
