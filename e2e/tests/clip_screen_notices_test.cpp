// The clip service's screen notices in the installed suite on a desktop: with the screen notices
// switched on in the clip settings, the demo's simulated 128 by 40 screen shows "Reelmark ON" and
// the game when recording starts, then "Clip Saved" and the session's clip count when a game's
// event makes a clip. Each report must hold exactly the bytes the notices' drawing gives here, with
// the installed font.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/clip_road.h"
#include "e2e/support/screen_drawing.h"
#include "e2e/support/suite.h"

namespace clip_screen_notices_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// A screen report of the demo screen: its two header bytes, then the picture.
std::string Report(const std::vector<int>& bytes) {
  std::string hex = "0040";
  for (int b : bytes) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

// The picture the notices' screen handlers draw of two text lines, drawn here with the installed
// core's fonts: each line a text, packed in the screen's column layout.
std::vector<int> Drawn(const fs::path& coreFolder, const std::string& first, const std::string& second) {
  return e2e::DrawnScreenBytes(
      coreFolder,
      "(convert-to-column-packed-byte-format"
      " (get-bw-bitpacked-icon-image-reverse-bytepacking-from-rgba-image-data"
      "  (multiline-text-to-rgba-image-data (list {text: " + json(first).dump() + "} {text: " + json(second).dump() +
          "}) 128 40 0 2 '()))"
          " 128 40)");
}

class ClipScreenNotices : public e2e::ClipRoadTest {
 protected:
  ClipScreenNotices() : ClipRoadTest("e2e_clip_screen_notices") {}

  // The demo screen's reports in the trace, in order.
  std::vector<std::string> ScreenReports() const {
    std::vector<std::string> out;
    for (const auto& l : e2e::ReadTrace(suite_->trace())) {
      if (l.device == "screen" && l.kind == "output") out.push_back(l.hex);
    }
    return out;
  }
  // The index of the first screen report from `from` on that equals `want`, once there is one.
  std::optional<size_t> ReportIndex(const std::string& want, size_t from, std::chrono::seconds limit) const {
    std::optional<size_t> found;
    e2e::WaitFor(
        [&] {
          const auto reports = ScreenReports();
          for (size_t i = from; i < reports.size(); ++i) {
            if (reports[i] == want) {
              found = i;
              return true;
            }
          }
          return false;
        },
        limit);
    return found;
  }
};

TEST_F(ClipScreenNotices, TheScreenShowsTheRecordingThenEachSavedClipWithTheSessionsCount) {
  const fs::path coreFolder = suite_->coreProgram().parent_path();
  ASSERT_TRUE(fs::exists(coreFolder / "fonts" / "unifont_all-15.1.04.hex.gz")) << coreFolder;
  suite_->SetSimulatedConnected("screen", true);

  // The screen notices are switched on in the clip settings (a new user's are off).
  json settings = Keyed("/reelmark/settings", "reelmarkSettings", [](const json& s) { return s.is_object(); });
  ASSERT_TRUE(settings.is_object()) << settings.dump();
  EXPECT_NE(settings["enable_vyrel_oled"], true) << settings.dump();
  settings["enable_vyrel_oled"] = true;
  auto saved = CoreCall("POST", "/reelmark/settings", settings.dump());
  ASSERT_TRUE(saved) << saved.error().Text();
  ASSERT_EQ(saved->status, 200) << saved->body;
  settings = Keyed("/reelmark/settings", "reelmarkSettings", [](const json& s) { return s.is_object(); });
  ASSERT_EQ(settings["enable_vyrel_oled"], true) << settings.dump();

  // Recording starts: "Reelmark ON" and the recorded game's name.
  json status = StartDesktopRecording();
  ASSERT_EQ(status["status"], "running") << status.dump();
  const std::string game = status["game"].value("name", "");
  const std::string recording = Report(Drawn(coreFolder, "Reelmark ON", game));
  const std::optional<size_t> on = ReportIndex(recording, 0, 60s);
  ASSERT_TRUE(on) << "no \"Reelmark ON\" screen for " << game << "; " << ScreenReports().size() << " screen reports\n"
                  << e2e::Read(suite_->home() / "Logs" / "parenth-log.txt");

  // A game's event makes a clip: "Clip Saved" and the first clip of the session.
  RegisterClippingGame();
  ASSERT_FALSE(HasFatalFailure());
  json clips = PostUntilClipped();
  ASSERT_TRUE(clips.is_array() && !clips.empty()) << clips.dump();
  const std::vector<int> clipSaved = Drawn(coreFolder, "Clip Saved", "1 clip(s) this session");
  // Each notice draws a picture of its own.
  ASSERT_EQ(clipSaved.size(), 640u);
  ASSERT_NE(Report(clipSaved), recording);
  const std::optional<size_t> savedAt = ReportIndex(Report(clipSaved), *on + 1, 60s);
  EXPECT_TRUE(savedAt) << "no \"Clip Saved\" screen after \"Reelmark ON\"; " << ScreenReports().size()
                       << " screen reports\n"
                       << e2e::Read(suite_->home() / "Logs" / "parenth-log.txt");
}

}  // namespace clip_screen_notices_test
