// The clip service's screen notices with the real dispatcher and the demo's game-integration
// library, drawing on a connected screen device whose writes the driver records.
#include "core/models/reelmark/reelmark_game_events/screen_notices.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/device/support/builtins.h"
#include "core/game_events/dispatch.h"
#include "core/game_events/sandbox.h"
#include "core/game_events/tests/game_events_testing.h"
#include "core/utils/builtins.h"
#include "core/utils/tests/screen_fixture.h"
#include "lib/base/format.h"

namespace screen_notices_test {

namespace ge = core::game_events;
namespace notices = core::models::reelmark::reelmark_game_events;
using namespace std::chrono_literals;

// The demo screen (128 by 40, no lighting), described in demo/deviceSpecifications.
constexpr std::uint32_t kScreen = 0x4B56B003;
constexpr std::uint32_t kScreenHandle = 31;

// A font whose printable letters all look different, so that the drawn pixels tell texts apart.
std::string DistinctGlyphsHex() {
  std::string hex;
  for (int r = 0x20; r <= 0x7E; ++r) {
    std::string rows;
    for (int i = 0; i < 16; ++i) rows += base::Sprintf("%02X", r == 0x20 ? 0 : ((r * 7 + i * 13) ^ (r >> (i % 4))) & 0xFF);
    hex += base::Sprintf("%04X:%s\n", r, rows);
  }
  return hex;
}

class Settings final : public notices::NoticeSettingsI {
 public:
  bool VyrelCaptureStartedOLED() override { return captureStarted; }
  bool VyrelClipSavedOLED() override { return clipSaved; }
  bool VyrelMicMutedOLED() override { return micMuted; }
  std::atomic<bool> captureStarted{true}, clipSaved{true}, micMuted{true};
};

class ScreenNotices : public ge::testing::GameEventsTest {
 protected:
  void SetUp() override {
    // The demo screen's file uses the capability forms, which the game-event fixture's runtime
    // does not register itself.
    parenth::InitLisp();
    core::device::support::RegisterCapabilityBuiltins();
    GameEventsTest::SetUp();
    if (HasFatalFailure()) return;
    fonts_ = std::filesystem::temp_directory_path() / ("notices-fonts-" + std::to_string(::getpid()));
    std::filesystem::create_directories(fonts_ / "fonts");
    core::utils::screen_testing::WriteGz(fonts_ / "fonts" / "unifont_all-15.1.04.hex.gz", DistinctGlyphsHex());
    core::utils::screen_testing::WriteGz(fonts_ / "fonts" / "combining.txt.gz", "");
    core::utils::RegisterScreenBuiltins(fonts_.string());
    Connect(kScreen, 1, kScreenHandle);
    notices::ScreenNoticeServices s;
    s.settings = settings_;
    // The hub answers a switch by switching the game in the core, as its route does.
    s.toggleInTova = [this](const std::string& game, bool enabled) {
      {
        std::lock_guard g(mu_);
        toggles_.push_back(game + (enabled ? " on" : " off"));
      }
      if (!hubReachesCore_) return base::Status(base::Fail("the core is not reachable"));
      return ge::ToggleGameIntegrationEnabled(game, enabled);
    };
    s.clock = &clock_;
    notices_ = std::make_unique<notices::ScreenNotices>(std::move(s));
  }
  void TearDown() override {
    notices_.reset();
    std::filesystem::remove_all(fonts_);
    GameEventsTest::TearDown();
  }

  void Report(const std::string& status, const std::string& game) {
    core::reelmark_domains::ReelmarkStatus s;
    s.Status = status;
    s.Game.Name = game;
    notices_->statusCallback(s);
  }
  std::vector<std::string> Toggles() {
    std::lock_guard g(mu_);
    return toggles_;
  }
  // The report of the screen's last write ("" when none): the driver's packet is the chunk's
  // offset and length (32 bits each, little-endian), then the report padded to whole words.
  std::string LastScreen() {
    std::vector<std::uint8_t> last;
    for (const auto& c : driver->Calls()) {
      if (c.Op == "Write" && c.Handle == kScreenHandle) last = c.Packet;
    }
    if (last.size() < 8) return "";
    const std::size_t length = last[4] | last[5] << 8 | last[6] << 16 | std::size_t{last[7]} << 24;
    EXPECT_EQ(Hex({last.begin(), last.begin() + 4}), "00000000");
    if (last.size() < 8 + length) return "";
    return Hex({last.begin() + 8, last.begin() + 8 + static_cast<std::ptrdiff_t>(length)});
  }
  size_t ScreenWrites() {
    size_t n = 0;
    for (const auto& c : driver->Calls()) n += c.Op == "Write" && c.Handle == kScreenHandle;
    return n;
  }
  static std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string hex;
    for (auto b : bytes) hex += base::Sprintf("%02x", b);
    return hex;
  }
  // The screen report of two text lines drawn with the screen built-ins directly.
  static std::string Drawn(const std::string& first, const std::string& second) {
    const std::string list = Global(
        "(bytearray->list (convert-to-column-packed-byte-format"
        " (get-bw-bitpacked-icon-image-reverse-bytepacking-from-rgba-image-data"
        "  (multiline-text-to-rgba-image-data (list {text: " + nlohmann::json(first).dump() + "} {text: " +
        nlohmann::json(second).dump() + "}) 128 40 0 2 '())) 128 40))");
    std::vector<std::uint8_t> bytes{0x00, 0x40};
    std::string digits;
    for (char c : list) {
      if (std::isdigit(static_cast<unsigned char>(c))) {
        digits += c;
      } else if (!digits.empty()) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits)));
        digits.clear();
      }
    }
    EXPECT_EQ(bytes.size(), 642u) << list;
    return Hex(bytes);
  }
  // The events of "REELMARK" the dispatcher announced, in order.
  std::vector<std::string> Dispatched() {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events->Snapshot()) {
      if (name != ge::kGameEventDispatchedEvent) continue;
      auto v = nlohmann::json::parse(payload);
      if (v["game"] == "REELMARK") out.push_back(v["event"].get<std::string>() + " " + v["data"].dump());
    }
    return out;
  }
  size_t CountDispatched(std::string_view event) {
    size_t n = 0;
    for (const auto& e : Dispatched()) n += e.starts_with(std::string(event) + " ");
    return n;
  }
  bool WaitForDispatched(std::string_view event, size_t n) {
    for (int i = 0; i < 500; ++i) {
      if (CountDispatched(event) >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::vector<std::string> Pushed() {
    std::lock_guard g(push->mu);
    return push->Pushed;
  }

  std::filesystem::path fonts_;
  std::shared_ptr<Settings> settings_ = std::make_shared<Settings>();
  base::FakeClock clock_;
  std::unique_ptr<notices::ScreenNotices> notices_;
  std::mutex mu_;
  std::vector<std::string> toggles_;
  bool hubReachesCore_ = true;  // whether a switch the hub stored reaches the core
};

// The three definitions as the dispatcher reads them: the shared frame, the ranges and lines of
// the table, and the empty text literal as a text of two double quotes.
TEST(ScreenNoticeDefinitions, AreTheTablesNotices) {
  struct Case {
    std::string_view text;
    int high;
    nlohmann::json lines;
  } cases[] = {
      {notices::kCaptureStartedDefinition, 0,
       nlohmann::json::parse(R"([{"has-text":true,"bold":true,"prefix":"Reelmark ON","arg":"\"\""},
                                 {"has-text":true,"context-frame-key":"game"}])")},
      {notices::kClipSavedDefinition, 0,
       nlohmann::json::parse(R"([{"has-text":true,"bold":true,"prefix":"Clip Saved","arg":"\"\""},
                                 {"has-text":true,"context-frame-key":"numClips","suffix":" clip(s) this session"}])")},
      {notices::kMicMutedDefinition, 1,
       nlohmann::json::parse(R"json([{"has-text":true,"prefix":"Reelmark mic capture","arg":"\"\""},
                                 {"has-text":true,"arg":"(if (== value 1) \"muted\" \"unmuted\")"}])json")},
  };
  for (const Case& c : cases) {
    auto d = nlohmann::json::parse(c.text);
    EXPECT_EQ(d["device-type"], "screened");
    EXPECT_EQ(d["mode"], "screen");
    EXPECT_EQ(d["zone"], "one");
    ASSERT_EQ(d["datas"].size(), 1u);
    EXPECT_EQ(d["datas"][0]["low"], 0);
    EXPECT_EQ(d["datas"][0]["high"], c.high);
    ASSERT_EQ(d["datas"][0]["datas"].size(), 1u);
    const auto& frame = d["datas"][0]["datas"][0];
    EXPECT_EQ(frame["length-millis"], 5000);
    EXPECT_EQ(frame["repeats"], 1);
    EXPECT_EQ(frame["lines"], c.lines) << c.text;
    EXPECT_EQ(frame["lines"][0]["arg"].get<std::string>(), std::string(2, '"'));
  }
  const auto& table = notices::ReelmarkEventMetadata();
  ASSERT_EQ(table.size(), 4u);
  for (const auto& m : table) {
    EXPECT_EQ(m.Game, "REELMARK");
    EXPECT_EQ(m.IconId, 0);
    EXPECT_EQ(m.MinValue, 0);
    EXPECT_EQ(m.MaxValue, m.Event == "MIC-MUTED" ? 1 : 0) << m.Event;
    EXPECT_EQ(m.ValueOptional, m.Event != "MIC-MUTED") << m.Event;
    EXPECT_TRUE(m.DataFields.empty());
  }
}

// The definitions go to the game-specific level only, and each notice draws its two lines on the
// screen: the third clip of a session "Clip Saved" over "3 clip(s) this session", capture in
// desktop mode an empty second line, the microphone by its value.
TEST_F(ScreenNotices, InstalledAtLevelThreeAndDrawnOnTheScreen) {
  ASSERT_TRUE(notices_->UpdateBindings());
  for (std::string_view event : {"RECORDING-START", "CLIP-AUTOMATIC", "CLIP-MANUAL", "MIC-MUTED"}) {
    for (int level = 0; level < ge::kLevels; ++level) {
      EXPECT_EQ(ge::HandlerAt(level, "REELMARK", std::string(event)) != nullptr, level == ge::GameSpecificLevel)
          << event << " at level " << level;
    }
  }
  EXPECT_EQ(ge::HandlerAt(ge::GameSpecificLevel, "REELMARK", "HEARTBEAT"), nullptr);
  EXPECT_TRUE(Toggles().empty()) << "the game was on already";

  struct Case {
    std::string_view event;
    parenth::DataPtr data;
    std::string first, second;
  } cases[] = {
      {notices::kClipManualEvent, notices::noValueWithGameAndNumClips("Arena", 3), "Clip Saved", "3 clip(s) this session"},
      {notices::kClipAutomaticEvent, notices::noValueWithGameAndNumClips("Arena", 12), "Clip Saved", "12 clip(s) this session"},
      {notices::kRecordingStartEvent, Frame(R"({"frame":{"game":""}})"), "Reelmark ON", ""},
      {notices::kRecordingStartEvent, Frame(R"({"frame":{"game":"Arena"}})"), "Reelmark ON", "Arena"},
      {notices::kMicMutedEvent, notices::valueWithNothing(1), "Reelmark mic capture", "muted"},
      {notices::kMicMutedEvent, notices::valueWithNothing(0), "Reelmark mic capture", "unmuted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.event) + " " + c.second);
    const size_t before = ScreenWrites();
    notices::ScreenNotices::dispatch(c.event, c.data.get());
    ASSERT_EQ(ScreenWrites(), before + 1);
    EXPECT_EQ(LastScreen(), Drawn(c.first, c.second));
  }
  // The drawings tell the count and the title apart.
  EXPECT_NE(Drawn("Clip Saved", "3 clip(s) this session"), Drawn("Clip Saved", "2 clip(s) this session"));
  EXPECT_NE(Drawn("Clip Saved", "3 clip(s) this session"), Drawn("Clip Saves", "3 clip(s) this session"));
}

// All three notices off: nothing is installed (what the last build installed is removed), the
// game is switched off in the hub and de-initialised. The global switch off with notices on
// switches it off too, and a notice setting turned on later switches it on again.
TEST_F(ScreenNotices, AllSettingsOffAndTheGlobalSwitch) {
  ASSERT_TRUE(notices_->UpdateBindings());
  settings_->captureStarted = settings_->clipSaved = settings_->micMuted = false;
  const size_t deinits = Pushed().size();
  ASSERT_TRUE(notices_->UpdateBindings());
  for (std::string_view event : {"RECORDING-START", "CLIP-AUTOMATIC", "CLIP-MANUAL", "MIC-MUTED"}) {
    EXPECT_EQ(ge::HandlerAt(ge::GameSpecificLevel, "REELMARK", std::string(event)), nullptr) << event;
  }
  EXPECT_EQ(Toggles(), (std::vector<std::string>{"REELMARK off"}));
  ASSERT_GT(Pushed().size(), deinits);
  EXPECT_EQ(Pushed().back(), "REELMARK false");
  const size_t writes = ScreenWrites();
  notices::ScreenNotices::dispatch(notices::kClipManualEvent, notices::noValueWithGameAndNumClips("Arena", 1).get());
  EXPECT_EQ(ScreenWrites(), writes);
  // Off already: nothing more is asked of the hub.
  ASSERT_TRUE(notices_->UpdateBindings());
  EXPECT_EQ(Toggles().size(), 1u);

  settings_->clipSaved = true;
  ASSERT_TRUE(notices_->UpdateBindings());
  EXPECT_EQ(Toggles(), (std::vector<std::string>{"REELMARK off", "REELMARK on"}));
  notices_->EnableReelmarkOLEDNotifications(false);
  notices_->EnableReelmarkOLEDNotifications(true);
  settings_->clipSaved = false;
  notices_->EnableReelmarkOLEDNotifications(true);
  EXPECT_EQ(Toggles(), (std::vector<std::string>{"REELMARK off", "REELMARK on", "REELMARK off", "REELMARK on", "REELMARK off"}));
  settings_->micMuted = true;
  ASSERT_TRUE(notices_->UpdateBindings());
  EXPECT_EQ(Toggles().back(), "REELMARK on");
}

// A hub that stores the switch but cannot pass it on to the core (the core is still starting)
// answers an error: the notices follow the switch all the same, off and on again.
TEST_F(ScreenNotices, TheSwitchHoldsWhenTheHubCannotPassItOn) {
  hubReachesCore_ = false;
  ASSERT_TRUE(notices_->UpdateBindings());
  notices_->EnableReelmarkOLEDNotifications(false);
  EXPECT_EQ(Toggles(), (std::vector<std::string>{"REELMARK off"}));
  const size_t writes = ScreenWrites();
  notices::ScreenNotices::dispatch(notices::kClipManualEvent, notices::noValueWithGameAndNumClips("Arena", 1).get());
  EXPECT_EQ(ScreenWrites(), writes);
  // Off already: nothing more is asked of the hub.
  notices_->EnableReelmarkOLEDNotifications(false);
  EXPECT_EQ(Toggles().size(), 1u);

  notices_->EnableReelmarkOLEDNotifications(true);
  EXPECT_EQ(Toggles(), (std::vector<std::string>{"REELMARK off", "REELMARK on"}));
  notices::ScreenNotices::dispatch(notices::kClipManualEvent, notices::noValueWithGameAndNumClips("Arena", 1).get());
  ASSERT_EQ(ScreenWrites(), writes + 1);
  EXPECT_EQ(LastScreen(), Drawn("Clip Saved", "1 clip(s) this session"));
}

// The heartbeat on the fake clock: idle until a report says "running" (which also dispatches
// "RECORDING-START" with the game's name), then one "HEARTBEAT" every 10 s; a further "running"
// does not restart the timer; "enabled" stops it and de-initialises the game.
TEST_F(ScreenNotices, HeartbeatWhileRunning) {
  notices_->StartHeartbeat();
  clock_.Advance(60s);
  Report("enabled", "");
  ASSERT_TRUE(notices_->WaitForTasks(10s));
  EXPECT_EQ(CountDispatched("HEARTBEAT"), 0u);
  EXPECT_EQ(clock_.Waiters(), 0u) << "no timer while idle";

  Report("running", "Arena");
  ASSERT_TRUE(notices_->WaitForTasks(10s));
  EXPECT_EQ(Dispatched().back(), R"(RECORDING-START {"frame":{"game":"Arena"}})");
  EXPECT_EQ(notices_->getReelmarkStatus().Game.Name, "Arena");
  ASSERT_TRUE(clock_.WaitForWaiters(1));
  clock_.Advance(9s);
  ASSERT_TRUE(notices_->WaitForTasks(10s));
  EXPECT_EQ(CountDispatched("HEARTBEAT"), 0u);
  clock_.Advance(1s);
  ASSERT_TRUE(WaitForDispatched("HEARTBEAT", 1));
  EXPECT_EQ(Dispatched().back(), "HEARTBEAT null");

  clock_.Advance(5s);
  Report("running", "Arena");
  ASSERT_TRUE(notices_->WaitForTasks(10s));
  clock_.Advance(5s);
  ASSERT_TRUE(WaitForDispatched("HEARTBEAT", 2)) << "the timer kept its phase";

  const size_t deinits = Pushed().size();
  Report("enabled", "");
  ASSERT_TRUE(notices_->WaitForTasks(10s));
  ASSERT_GT(Pushed().size(), deinits);
  EXPECT_EQ(Pushed().back(), "REELMARK false");
  clock_.Advance(30s);
  ASSERT_TRUE(notices_->WaitForTasks(10s));
  EXPECT_EQ(CountDispatched("HEARTBEAT"), 2u);

  Report("running", "");
  ASSERT_TRUE(notices_->WaitForTasks(10s));
  ASSERT_TRUE(clock_.WaitForWaiters(1));
  clock_.Advance(10s);
  ASSERT_TRUE(WaitForDispatched("HEARTBEAT", 3));
}

}  // namespace screen_notices_test
