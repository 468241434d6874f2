#include "core/models/reelmark/reelmark_config/reelmark_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "lib/base/log.h"
#include "lib/base/path.h"
#include "shared/dbconfig/table_interactors/fake.h"

namespace reelmark_config_test {

namespace rc = core::models::reelmark::reelmark_config;
namespace rd = core::reelmark_domains;
using Fake = dbconfig::table_interactors::FakeKeyValueTableInteractor;

// The settings table, with one key whose store fails.
class FailingKeyTable final : public dbconfig::table_interactors::IKeyValueTableInteractor {
 public:
  base::Result<bool> DoesKeyExist(std::string_view key) override { return rows.DoesKeyExist(key); }
  base::Result<dbconfig::table_interactors::StringValue> GetStringValue(std::string_view key) override {
    return rows.GetStringValue(key);
  }
  base::Status SetStringValue(std::string_view key, std::string_view value) override {
    stored.push_back(std::string(key));
    if (key == failKey) return base::Fail("disk full");
    return rows.SetStringValue(key, value);
  }
  base::Result<std::map<std::string, std::string>> GetMultipleStringValues(std::span<const std::string> keys) override {
    return rows.GetMultipleStringValues(keys);
  }
  Fake rows;
  std::string failKey;
  std::vector<std::string> stored;
};

class FakeDevices final : public rc::multimediaDevicesService {
 public:
  base::Result<rc::MultimediaDevices> GetMultimediaDevices() override {
    ++calls;
    if (fail) return base::Fail("no audio service");
    return devices;
  }
  rc::MultimediaDevices devices;
  bool fail = false;
  int calls = 0;
};

// Sets variables for one test and puts the old values back.
class Env {
 public:
  void Set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  ~Env() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

const char* const kVariables[] = {"REELMARK_DATA_PATH", "REELMARK_DATABASE_PATH", "REELMARK_INSTALL_PATH",
                                  "REELMARK_RECORDING_MODE", "TOVA_VERSION", "TOVA_SHARED_DATA_PATH",
                                  "TOVA_SAMPLE_ALL_ERRORS", "APP_DATA_PATH", "APP_INSTALL_PATH", "LOGPATH",
                                  "GUID_PATH", "USE_CONTENTFUL_PREVIEW", "DBENV"};

class ReelmarkConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVariables) env_.Set(v, std::nullopt);
    env_.Set("REELMARK_DATA_PATH", "/data");
    devices_ = std::make_shared<FakeDevices>();
    rc::SetSaveReactions({});
    ASSERT_TRUE(rc::Initialize(nullptr, devices_));
    table_ = std::make_shared<FailingKeyTable>();
    rc::InitializeDatabaseSettings(table_);
    config_ = rc::Config();
  }
  void TearDown() override { rc::SetSaveReactions({}); }

  Env env_;
  std::shared_ptr<FakeDevices> devices_;
  std::shared_ptr<FailingKeyTable> table_;
  std::shared_ptr<rc::ReelmarkConfigStruct> config_;
};

TEST_F(ReelmarkConfigTest, DefaultsAndFolders) {
  rd::ReelmarkSettings d = config_->AllDefaultSettings();
  EXPECT_EQ(d.Enabled, false);
  EXPECT_EQ(d.DisplayNotifications, true);
  EXPECT_EQ(d.EnableGameEventClips, true);
  EXPECT_EQ(d.IsMicMuted, false);
  EXPECT_EQ(d.CaptureCursor, true);
  EXPECT_EQ(d.ClipSaveSoundEnabled, true);
  EXPECT_EQ(d.ClipSaveSoundVolume, 100);
  EXPECT_EQ(d.BrandExportedClips, false);
  EXPECT_EQ(d.BrandOverlayPosition, "bottom-left");
  EXPECT_EQ(d.ReelmarkPostgame, true);
  EXPECT_EQ(d.ReelmarkPostgameModal, true);
  EXPECT_EQ(d.EnableVyrelOLED, false);
  EXPECT_EQ(d.VyrelCaptureStartedOLED, true);
  EXPECT_EQ(d.VyrelClipSavedOLED, true);
  EXPECT_EQ(d.VyrelMicMutedOLED, true);
  EXPECT_EQ(d.RecordingMode, rd::RecordMode::kNone);
  EXPECT_EQ(d.AudioBitRate, 192);
  EXPECT_EQ(d.AudioSampleRate, 48000);
  EXPECT_EQ(d.CaptureDelayEvent, 5);
  EXPECT_EQ(d.CaptureDelayManual, 1);
  EXPECT_EQ(d.CaptureDirectory, "/data/Videos/Kelvara Reelmark");
  EXPECT_EQ(d.ClipLength, 60);
  EXPECT_EQ(d.TrimmedClipDirectory, "/data/Videos/Kelvara Reelmark/Exported Clips");
  EXPECT_EQ(d.SharedClipDirectory, "");
  EXPECT_EQ(d.EncodingCrf, 25);
  EXPECT_EQ(d.VideoFps, 30);
  EXPECT_EQ(d.VideoHeight, 1080);
  EXPECT_EQ(d.VideoWidth, 1920);
  EXPECT_EQ(d.AudioOutputDevice, "default");
  EXPECT_EQ(d.AudioCommOutputDevice, "defaultCommunication");
  EXPECT_EQ(d.AudioInputDevice, "default");
  EXPECT_EQ(d.SelectedMonitor, "");

  // Without saved rows the current values are the defaults, and nothing was written.
  rd::ReelmarkSettings now = config_->AllSettings();
  EXPECT_EQ(now.CaptureDirectory, d.CaptureDirectory);
  EXPECT_EQ(now.AudioOutputDevice, "");  // calculated devices start empty
  EXPECT_TRUE(table_->stored.empty());

  EXPECT_EQ(config_->SharedClipDirectory(), "/data/Videos/Kelvara Reelmark/Shared Clips");
  EXPECT_EQ(config_->ThumbsDirectory(), "/data/Videos/Kelvara Reelmark/thumbs");
  EXPECT_EQ(config_->AudioTracksDirectory(), "/data/reelmark-audio-tracks");
  EXPECT_EQ(config_->ReelmarkStaticAssetsPath(), "/data/static_files");
  EXPECT_EQ(config_->DatabaseConfig().DatabasePath(), "/data/db");
  EXPECT_EQ(config_->DatabaseConfig().DBEnvironment(), "production");

  // Saved settings read through the table; the keys are the settings' own.
  table_->rows.rows["captureDir"] = "/clips";
  table_->rows.rows["videoFps"] = "60";
  table_->rows.rows["micMute"] = "true";
  EXPECT_EQ(config_->TrimmedClipDirectory(), "/clips/Exported Clips");
  EXPECT_EQ(config_->VideoFps(), 60);
  EXPECT_TRUE(config_->IsMicMuted());
  // Settings that are not saved ignore a row of their key.
  table_->rows.rows["logPath"] = "/elsewhere";
  EXPECT_EQ(config_->LogPath(), rc::ExecutableFolder().value());
}

TEST_F(ReelmarkConfigTest, EnabledIsFalseHereUnlessTheGateIsOpenedForTests) {
  table_->rows.rows["enabled"] = "true";
  EXPECT_FALSE(config_->Enabled());
  EXPECT_EQ(config_->AllSettings().Enabled, false);

  int refreshes = 0;
  rc::SaveReactions reactions;
  reactions.refreshStatus = [&] { ++refreshes; };
  rc::SetSaveReactions(reactions);
  ASSERT_TRUE(rc::Initialize(nullptr, devices_, /*enabledReadsSetting=*/true));
  rc::InitializeDatabaseSettings(table_);
  auto open = rc::Config();
  EXPECT_NE(open, config_);  // a fresh record
  EXPECT_TRUE(open->Enabled());
  ASSERT_TRUE(open->SetEnabled(false));
  EXPECT_FALSE(open->Enabled());
  EXPECT_EQ(refreshes, 1);
}

TEST_F(ReelmarkConfigTest, SaveReactionsRunEvenWhenTheStoreFails) {
  std::vector<std::string> seen;
  rc::SaveReactions reactions;
  reactions.micMuteChanged = [&](bool m) { seen.push_back(m ? "muted" : "unmuted"); };
  reactions.screenNoticeSwitch = [&](bool on) { seen.push_back(on ? "oled on" : "oled off"); };
  reactions.rebindScreenNotices = [&] { seen.push_back("rebind"); };
  rc::SetSaveReactions(reactions);
  auto [muted, st] = config_->ToggleMicMute();
  EXPECT_TRUE(muted);
  ASSERT_TRUE(st);
  EXPECT_TRUE(config_->IsMicMuted());
  table_->failKey = "micMute";
  auto [again, failed] = config_->ToggleMicMute();
  EXPECT_FALSE(again);
  EXPECT_FALSE(failed);
  EXPECT_TRUE(config_->IsMicMuted());  // the row kept its value

  rd::ReelmarkSettings s = config_->AllSettings();
  s.EnableVyrelOLED = true;
  s.VyrelClipSavedOLED = false;
  ASSERT_TRUE(config_->UpdateSettings(s).second);
  EXPECT_EQ(seen, (std::vector<std::string>{"muted", "unmuted", "oled on", "rebind"}));
}

TEST_F(ReelmarkConfigTest, UpdateSettingsGroupsSkipsAndRestartFlags) {
  struct Case {
    std::string name;
    std::function<void(rd::ReelmarkSettings&)> change;
    std::map<std::string, std::string> wantRows;
    bool restart;
  };
  for (const Case& c : std::vector<Case>{
           {"unchanged", [](rd::ReelmarkSettings&) {}, {}, false},
           {"videoFps 45 is not allowed", [](rd::ReelmarkSettings& s) { s.VideoFps = 45; }, {}, false},
           {"videoFps 60", [](rd::ReelmarkSettings& s) { s.VideoFps = 60; }, {{"videoFps", "60"}}, true},
           {"clipLength 45 has no list", [](rd::ReelmarkSettings& s) { s.ClipLength = 45; }, {{"clipLength", "45"}}, true},
           {"clipLength left out stores 0", [](rd::ReelmarkSettings& s) { s.ClipLength = 0; }, {{"clipLength", "0"}}, true},
           {"empty captureDir keeps the folder", [](rd::ReelmarkSettings& s) { s.CaptureDirectory = ""; }, {}, false},
           {"captureDir", [](rd::ReelmarkSettings& s) { s.CaptureDirectory = "/c"; }, {{"captureDir", "/c"}}, false},
           {"selectedMonitor restarts", [](rd::ReelmarkSettings& s) { s.SelectedMonitor = "m2"; },
            {{"selectedMonitor", "m2"}}, true},
           {"capture delays do not restart", [](rd::ReelmarkSettings& s) { s.CaptureDelayEvent = 3; }, {}, false},
           {"sound volume 50", [](rd::ReelmarkSettings& s) { s.ClipSaveSoundVolume = 50; },
            {{"clipSaveSoundVolume", "50"}}, false},
           {"left-out booleans are not touched",
            [](rd::ReelmarkSettings& s) {
              s.DisplayNotifications.reset();
              s.CaptureCursor.reset();
            },
            {}, false},
           {"captureCursor restarts", [](rd::ReelmarkSettings& s) { s.CaptureCursor = false; },
            {{"captureCursor", "false"}}, true},
           {"brand flag", [](rd::ReelmarkSettings& s) { s.BrandExportedClips = true; }, {{"brandExportedClips", "true"}},
            false},
       }) {
    table_->rows.rows.clear();
    table_->stored.clear();
    rd::ReelmarkSettings s = config_->AllSettings();
    c.change(s);
    auto [result, st] = config_->UpdateSettings(s);
    ASSERT_TRUE(st) << c.name << ": " << st.error().Text();
    EXPECT_EQ(table_->rows.rows, c.wantRows) << c.name;
    EXPECT_EQ(result.restartNeeded, c.restart) << c.name;
    EXPECT_FALSE(result.audioDevicesChanged) << c.name;
    EXPECT_EQ(devices_->calls, 0) << c.name;
  }
}

TEST_F(ReelmarkConfigTest, UpdateSettingsStopsAtTheFirstFailedStore) {
  rd::ReelmarkSettings s = config_->AllSettings();
  s.CaptureDirectory = "/c";
  s.ClipLength = 30;
  s.VideoHeight = 720;  // fails
  s.VideoWidth = 1280;
  s.CaptureCursor = false;
  table_->failKey = "videoHeight";
  auto [result, st] = config_->UpdateSettings(s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "disk full");
  EXPECT_TRUE(result.restartNeeded);  // clipLength was stored before
  EXPECT_EQ(table_->stored, (std::vector<std::string>{"captureDir", "clipLength", "videoHeight"}));
  EXPECT_EQ(table_->rows.rows, (std::map<std::string, std::string>{{"captureDir", "/c"}, {"clipLength", "30"}}));
}

TEST_F(ReelmarkConfigTest, UpdateSettingsRecalculatesTouchedAudio) {
  devices_->devices.render = {{"spk", "hw-spk", true, false, "Speakers"}, {"hs", "hw-hs", false, true, "Headset"}};
  devices_->devices.capture = {{"mic", "hw-mic", true, false, "Mic"}};
  rd::ReelmarkSettings s = config_->AllSettings();
  s.AudioOutputDevice = "hs";
  s.AudioCommOutputDevice = "defaultCommunication";
  s.AudioInputDevice = "default";
  auto [result, st] = config_->UpdateSettings(s);
  ASSERT_TRUE(st);
  EXPECT_EQ(devices_->calls, 1);
  EXPECT_TRUE(result.audioDevicesChanged);
  EXPECT_FALSE(result.restartNeeded);
  EXPECT_EQ(config_->AudioOutputDevice(), "hs");
  // Output and communication output are the same device: the second records nothing.
  EXPECT_EQ(config_->AudioMappedOutputDevice(), "hs");
  EXPECT_EQ(config_->AudioMappedCommOutputDevice(), "none");
  EXPECT_EQ(config_->AudioMappedInputDevice(), "mic");

  // Muting maps the input to none; unmuting brings it back and asks for a restart.
  s = config_->AllSettings();
  s.IsMicMuted = true;
  auto muted = config_->UpdateSettings(s);
  EXPECT_EQ(config_->AudioMappedInputDevice(), "none");
  EXPECT_TRUE(muted.first.audioDevicesChanged);
  s.IsMicMuted = false;
  auto unmuted = config_->UpdateSettings(s);
  EXPECT_TRUE(unmuted.first.restartNeeded);
  EXPECT_EQ(config_->AudioMappedInputDevice(), "mic");

  // A failing device source is logged and not returned.
  auto log = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("reelmark-config-test", base::LogLevel::kError, log);
  devices_->fail = true;
  s = config_->AllSettings();
  s.AudioInputDevice = "other";
  auto failed = config_->UpdateSettings(s);
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("reelmark-config-test");
  ASSERT_TRUE(failed.second);
  EXPECT_FALSE(failed.first.audioDevicesChanged);
  EXPECT_EQ(log->Messages(), std::vector<std::string>{"Failed to get multimedia devices : no audio service"});
  EXPECT_EQ(table_->rows.rows["inputDevice"], "other");
}

TEST_F(ReelmarkConfigTest, AudioCalculation) {
  using Devices = std::vector<rd::ReelmarkMultimediaDevice>;
  const Devices speakersAndHeadset = {{"spk", "HW-SPK", true, false, "Speakers"},
                                      {"usb", "USB\\VID_2F1A&PID_1203&MI_00\\7", false, false, "Maker headset"},
                                      {"comm", "hw-comm", false, true, "Comm"}};
  const Devices mics = {{"mic2", "m2", false, false, "Mic 2"}, {"mic", "m1", true, false, "Mic"}};
  struct Case {
    std::string name;
    std::map<std::string, std::string> rows;
    Devices render, capture;
    int64_t firstCount, secondCount;
    std::string output, comm, input;           // mapped
    std::string calculatedOutput, calculatedComm;
    bool changed, restart;
  };
  // Run in order: each case starts from the mapping the previous one left.
  for (const Case& c : std::vector<Case>{
           {"no devices", {}, {}, {}, 1, 1, "none", "none", "none", "default", "defaultCommunication", true, false},
           {"defaults", {}, speakersAndHeadset, mics, 3, 1, "spk", "comm", "mic", "default", "defaultCommunication", true,
            true},
           {"an unplugged saved device falls back",
            {{"outputDevice", "gone"}, {"outputCommDevice", "gone too"}, {"inputDevice", "mic2"}},
            speakersAndHeadset, mics, 3, 1, "spk", "comm", "mic2", "default", "defaultCommunication", true, false},
           {"both resolve to one device", {{"outputDevice", "comm"}}, speakersAndHeadset, mics, 3, 1, "comm", "none",
            "mic", "comm", "defaultCommunication", true, false},
           // The communication output leaves "none" again: a restart.
           {"muted", {{"micMute", "true"}}, speakersAndHeadset, mics, 3, 1, "spk", "comm", "none", "default",
            "defaultCommunication", true, true},
           {"unmuted", {}, speakersAndHeadset, mics, 3, 1, "spk", "comm", "mic", "default", "defaultCommunication", true,
            true},
           // The headset search: counts 0 and 0 search only without a saved communication device.
           {"search, no saved row", {}, speakersAndHeadset, mics, 0, 0, "spk", "usb", "mic", "default", "usb", true,
            false},
           {"no search with a saved row", {{"outputCommDevice", "defaultCommunication"}}, speakersAndHeadset, mics, 0, 0,
            "spk", "comm", "mic", "default", "defaultCommunication", true, false},
           // More render devices than the first count: search.
           {"search, a device was added", {{"outputCommDevice", "comm"}}, speakersAndHeadset, mics, 2, 5, "spk", "usb",
            "mic", "default", "usb", true, false},
           // Otherwise the device the last search found, while it is present.
           {"the remembered device", {{"outputCommDevice", "comm"}}, speakersAndHeadset, mics, 3, 5, "spk", "usb", "mic",
            "default", "usb", false, false},
           {"the remembered device is gone", {{"outputCommDevice", "comm"}}, Devices{speakersAndHeadset[0], speakersAndHeadset[2]},
            mics, 3, 5, "spk", "comm", "mic", "default", "comm", true, false},
       }) {
    table_->rows.rows = c.rows;
    auto change = config_->UpdateCalculatedAudioDevices(c.render, c.capture, c.firstCount, c.secondCount);
    EXPECT_EQ(config_->AudioMappedOutputDevice(), c.output) << c.name;
    EXPECT_EQ(config_->AudioMappedCommOutputDevice(), c.comm) << c.name;
    EXPECT_EQ(config_->AudioMappedInputDevice(), c.input) << c.name;
    EXPECT_EQ(config_->AudioOutputDevice(), c.calculatedOutput) << c.name;
    EXPECT_EQ(config_->AudioCommOutputDevice(), c.calculatedComm) << c.name;
    EXPECT_EQ(change, (rc::AudioDevicesChange{c.changed, c.restart})) << c.name;
  }
  // The saved setting keeps its value when its device is unplugged.
  table_->rows.rows = {{"outputDevice", "gone"}};
  (void)config_->UpdateCalculatedAudioDevices(speakersAndHeadset, mics, 3, 1);
  EXPECT_EQ(config_->AudioOutputDevice(), "default");
  EXPECT_EQ(config_->AllSettings().AudioOutputDevice, "default");
  EXPECT_EQ(table_->rows.rows["outputDevice"], "gone");
}

// The headset the search found is what the client is shown and hands back: saving another
// device setting keeps it, and only a communication output the user stores replaces it, also for
// the refreshes after.
TEST_F(ReelmarkConfigTest, ASettingsUpdateKeepsTheFoundHeadsetUntilTheUserChoosesAnother) {
  devices_->devices.render = {{"spk", "", true, true, "Speakers"},
                              {"usb", "USB\\VID_2F1A&PID_1201&MI_00", false, false, "Maker headset"},
                              {"other", "", false, false, "Other"}};
  devices_->devices.capture = {{"mic", "", true, false, "Mic"}};
  (void)config_->UpdateCalculatedAudioDevices(devices_->devices.render, devices_->devices.capture, 0, 0);
  ASSERT_EQ(config_->AudioMappedCommOutputDevice(), "usb");

  rd::ReelmarkSettings s = config_->AllSettings();
  EXPECT_EQ(s.AudioCommOutputDevice, "usb");
  s.AudioOutputDevice = "other";
  auto kept = config_->UpdateSettings(s);
  ASSERT_TRUE(kept.second);
  EXPECT_EQ(config_->AudioMappedOutputDevice(), "other");
  EXPECT_EQ(config_->AudioMappedCommOutputDevice(), "usb");
  EXPECT_EQ(table_->rows.rows.count("outputCommDevice"), 0u);

  s = config_->AllSettings();
  s.AudioCommOutputDevice = "spk";
  ASSERT_TRUE(config_->UpdateSettings(s).second);
  EXPECT_EQ(config_->AudioMappedCommOutputDevice(), "spk");
  (void)config_->UpdateCalculatedAudioDevices(devices_->devices.render, devices_->devices.capture, 3, 1);
  EXPECT_EQ(config_->AudioMappedCommOutputDevice(), "spk");
}

TEST_F(ReelmarkConfigTest, AudioCalculationLogsOldAndNew) {
  auto log = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("reelmark-config-test", base::LogLevel::kInfo, log);
  (void)rc::UpdateCalculatedAudioDevices({{"spk", "", true, true, ""}}, {}, 1, 0);
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("reelmark-config-test");
  EXPECT_EQ(log->Messages(), (std::vector<std::string>{"UpdateCalculatedAudioDevices:",
                                                       "  old mapped output:      ",
                                                       "  old mapped comm output: ",
                                                       "  old mapped input:       ",
                                                       "  new mapped output:      spk",
                                                       "  new mapped comm output: none",
                                                       "  new mapped input:       none",
                                                       "  audioDevicesChanged: true"}));
}

TEST_F(ReelmarkConfigTest, Environment) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> vars;
    std::function<void(rc::ReelmarkConfigStruct&, const rc::ReelmarkExternalConfig&)> check;
  };
  const std::string exe = rc::ExecutableFolder().value();
  for (const Case& c : std::vector<Case>{
           {"unset folders are the executable's",
            {{"REELMARK_DATA_PATH", ""}},
            [&](rc::ReelmarkConfigStruct& r, const rc::ReelmarkExternalConfig& e) {
              EXPECT_EQ(e.reelmarkDataPath, exe);
              EXPECT_EQ(e.reelmarkDbConfig.dbPath, base::path::Join(exe, "db"));
              EXPECT_EQ(r.LogPath(), exe);
              EXPECT_EQ(r.GetAppInstallPath(), exe);
              EXPECT_EQ(r.GuidPath(), exe);  // no GUID_PATH: the shared data folder
              EXPECT_EQ(r.GetTovaAppVersion(), "");
              EXPECT_TRUE(r.IsPreReleaseBuild());  // the empty version
              EXPECT_TRUE(r.IsProductionEnv());
              EXPECT_FALSE(r.UseContentfulPreview());
            }},
           {"variables",
            {{"REELMARK_DATABASE_PATH", "/dbs"}, {"DBENV", "development"}, {"TOVA_VERSION", "1.2.3"},
             {"GUID_PATH", "/g"}, {"LOGPATH", "/logs"}, {"USE_CONTENTFUL_PREVIEW", "true"},
             {"TOVA_SAMPLE_ALL_ERRORS", "true"}, {"REELMARK_RECORDING_MODE", "window"}},
            [&](rc::ReelmarkConfigStruct& r, const rc::ReelmarkExternalConfig& e) {
              EXPECT_EQ(r.DatabaseConfig().DatabasePath(), "/dbs");
              EXPECT_TRUE(r.IsDevelopmentEnv());
              EXPECT_FALSE(r.IsPreReleaseBuild());
              EXPECT_TRUE(r.ShouldSampleAllErrors());  // development
              EXPECT_EQ(r.GuidPath(), "/g");
              EXPECT_EQ(r.LogPath(), "/logs");
              EXPECT_TRUE(r.UseContentfulPreview());
              EXPECT_EQ(e.reelmarkRecordingMode, "window");
            }},
           {"staging is no known environment",
            {{"DBENV", "staging"}, {"TOVA_VERSION", "1.2.3"}, {"TOVA_SAMPLE_ALL_ERRORS", "true"},
             {"USE_CONTENTFUL_PREVIEW", "TRUE"}},
            [&](rc::ReelmarkConfigStruct& r, const rc::ReelmarkExternalConfig&) {
              EXPECT_FALSE(r.IsDevelopmentEnv());
              EXPECT_FALSE(r.IsProductionEnv());
              EXPECT_FALSE(r.IsTestEnv());
              EXPECT_FALSE(r.ShouldSampleAllErrors());  // a release build outside development
              EXPECT_FALSE(r.UseContentfulPreview());   // only the exact "true"
            }},
           {"a pre-release samples everything",
            {{"DBENV", "test"}, {"TOVA_VERSION", "1.2.3-beta.1"}, {"TOVA_SAMPLE_ALL_ERRORS", "true"}},
            [&](rc::ReelmarkConfigStruct& r, const rc::ReelmarkExternalConfig&) {
              EXPECT_TRUE(r.IsTestEnv());
              EXPECT_TRUE(r.IsPreReleaseBuild());
              EXPECT_TRUE(r.ShouldSampleAllErrors());
            }},
       }) {
    Env env;
    for (const char* v : kVariables) env.Set(v, std::nullopt);
    for (const auto& [k, v] : c.vars) env.Set(k, v);
    ASSERT_TRUE(rc::Initialize(nullptr, devices_)) << c.name;
    SCOPED_TRACE(c.name);
    c.check(*rc::Config(), *rc::ExternalConfig());
  }
}

TEST(ReelmarkConfigVersions, PreRelease) {
  EXPECT_FALSE(rc::IsBuildPreRelease("1.2.3"));
  EXPECT_TRUE(rc::IsBuildPreRelease("1.2.3-beta.1"));
  EXPECT_TRUE(rc::IsBuildPreRelease(""));
  EXPECT_TRUE(rc::IsBuildPreRelease("v1"));
}

}  // namespace reelmark_config_test
