/*
 * Checks the montage manager's calculations on clips built in memory; no file is read and nothing
 * is encoded. One test covers how track names, size and frame rate are drawn from several clips.
 * The other builds a pending record from three clips and checks which fields are replaced, kept or
 * cleared, and where events, markers and effects land on the joined time line.
 */
#include "core/models/reelmark/reelmark_montage/reelmark_montage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/base/ids.h"
#include "lib/base/time.h"

namespace reelmark_montage_test {

namespace rm = core::models::reelmark::reelmark_montage;
namespace rd = core::reelmark_domains;

// The tracks get 0.5 and true on purpose: the montage's own entries use 1 and false, so settings
// copied from a source would show.
rd::ReelmarkClip Source(double start, double end, std::vector<std::string> tracks) {
  rd::ReelmarkClip c;
  c.ClipStartPoint = start;
  c.ClipEndPoint = end;
  std::vector<rd::ReelmarkAudioTrackProps> props;
  for (auto& t : tracks) props.push_back({t, 0.5, true});
  c.AudioTracksProps = props;
  return c;
}

// Leaves LocalizedNameKey empty, which lets the test tell these events from transition markers.
rd::ReelmarkVyrelEvent Event(std::string type, double at) {
  rd::ReelmarkVyrelEvent e;
  e.EventType = std::move(type);
  e.ClipTimestamp = at;
  return e;
}

// "Mic" is in both clips and counts once, and "Silence" is left out, so seven entries give five
// names. The clips differ in size and frame rate to show that the first one decides.
TEST(ReelmarkMontage, PropertiesOrderTracksAndTakeTheFirstClipsSize) {
  rm::reelmarkCreateMontageManagerService svc;
  auto a = Source(0, 1, {"Mic", "Zed", "Silence"});
  a.FileResolutionWidth = 1280, a.FileResolutionHeight = 720, a.Framerate = 30;
  a.ResolutionWidth = 1920;  // the recorded size does not count
  auto b = Source(0, 1, {"Alpha", "Game", "Chat", "Mic"});
  b.FileResolutionWidth = 1920, b.FileResolutionHeight = 1080, b.Framerate = 60;
  auto props = svc.ExtractMontageProperties({a, b});
  ASSERT_EQ(props.UsedAudioTracks.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(props.UsedAudioTracks.begin(), props.UsedAudioTracks.begin() + 3),
            (std::vector<std::string>{"Game", "Chat", "Mic"}));
  // Compared as a set: the test fixes the order of the three ranked names but not that of the
  // others.
  EXPECT_EQ(std::set<std::string>(props.UsedAudioTracks.begin() + 3, props.UsedAudioTracks.end()),
            (std::set<std::string>{"Alpha", "Zed"}));
  EXPECT_EQ(props.Width, 1280);
  EXPECT_EQ(props.Height, 720);
  EXPECT_EQ(props.Framerate, 30);
  EXPECT_TRUE(svc.ExtractMontageProperties({Source(0, 1, {"Silence"})}).UsedAudioTracks.empty());
}

TEST(ReelmarkMontage, PendingRecordMovesEventsAndEffectsOntoTheMontageTimeLine) {
  rm::reelmarkCreateMontageManagerService svc;
  // The window 2..12 starts away from zero, so forgetting to subtract the start would shift each
  // expected time by 2.
  auto a = Source(2, 12, {"Game", "Mic"});
  a.Id = "first";
  a.Name = "old name";
  a.Path = "/c/first.mp4";
  a.Description = "kept";
  a.SessionId = "session";
  a.RSDKVersion = "1.2";
  a.CaptureMode = "window";
  a.LastUserEditTimestamp = "2026-01-01T00:00:00Z";
  a.AudioDrop = 1, a.VideoDrop = 2, a.VideoAudioDiff = 3;
  // "before" and "after" lie just outside the window and must vanish; "start" and "end" sit
  // exactly on its edges and must stay.
  a.VyrelEvents = std::vector<rd::ReelmarkVyrelEvent>{Event("before", 1), Event("start", 2), Event("kill", 5),
                                                       Event("end", 12), Event("after", 12.5)};
  // Ends exactly where the window starts, so it has no overlap and is dropped.
  a.Effects = std::vector<rd::Effect>{{"touch", 0, 2, "null", nullptr},
                                      {"edge", 10, 20, "text", nlohmann::json{{"text", "x"}}},
                                      {"inside", 3, 4, "null", nullptr}};
  auto b = Source(0, 5, {"Game"});
  b.VyrelEvents = std::vector<rd::ReelmarkVyrelEvent>{Event("b0", 0), Event("b5", 5)};
  // Starts before its clip's window: cut to 0..1, then moved by the first clip's length of 10 to
  // 10..11.
  b.Effects = std::vector<rd::Effect>{{"across", -1, 1, "zoompan", nullptr}};
  // Brings no events, effects or tracks; it adds one unit of length and the second marker.
  auto c = Source(1, 2, {});

  // Height comes before width here, and no value matches the source clips, which leave theirs
  // unset.
  rd::MontageProperties props{{"Game", "Mic"}, 1080, 1920, 60};
  auto before = base::Time::Now();
  auto m = svc.CreatePendingMontageClip({a, b, c}, "/c/Game_montage.mp4", "My montage", props);
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_TRUE(base::UUID::Parse(m->Id));
  EXPECT_NE(m->Id, "first");
  EXPECT_EQ(m->Name, "My montage");
  EXPECT_EQ(m->Path, "/c/Game_montage.mp4");
  EXPECT_EQ(m->TriggerType, "montage");
  auto stamp = base::ParseRFC3339(m->RecordingTimestamp);
  ASSERT_TRUE(stamp) << m->RecordingTimestamp;
  // The time has been through text, so a second of slack covers a fraction lost in formatting.
  EXPECT_GE(stamp->Unix(), before.Unix() - 1);
  EXPECT_EQ(m->Description, "kept");
  EXPECT_EQ(m->Framerate, 60);
  EXPECT_EQ(m->FileResolutionWidth, 1920);
  EXPECT_EQ(m->FileResolutionHeight, 1080);
  EXPECT_EQ(m->ClipStartPoint, 0);
  // The window lengths 10, 5 and 1 added up.
  EXPECT_EQ(m->ClipEndPoint, 16);
  EXPECT_EQ(m->FullLength, 16);
  EXPECT_EQ(m->Keyframes, (std::vector<double>{0, 16}));
  EXPECT_EQ(m->SessionId, "");
  EXPECT_EQ(m->RSDKVersion, "");
  EXPECT_EQ(m->CaptureMode, "");
  EXPECT_EQ(m->LastUserEditTimestamp, "");
  EXPECT_EQ(m->AudioDrop + m->VideoDrop + m->VideoAudioDiff, 0);

  std::vector<std::pair<std::string, double>> events;
  for (const auto& e : *m->VyrelEvents) {
    // Markers are listed by their key and the other events by type, so one list shows the order of
    // both.
    events.emplace_back(e.LocalizedNameKey.empty() ? e.EventType : e.LocalizedNameKey, e.ClipTimestamp);
  }
  const std::string marker(rm::kTransitionKey);
  // Three entries share the time 10: the first clip's last event, the marker, then the second
  // clip's first event. Comparing the whole list fixes that order as well.
  EXPECT_EQ(events, (std::vector<std::pair<std::string, double>>{
                        {"start", 0}, {"kill", 3}, {"end", 10}, {marker, 10}, {"b0", 10}, {"b5", 15}, {marker, 15}}));

  std::vector<std::tuple<std::string, double, double>> effects;
  for (const auto& e : *m->Effects) effects.emplace_back(e.Id, e.Start, e.End);
  // "edge" runs to 20 in its clip but is cut at 12, and so ends at the boundary, at 10.
  EXPECT_EQ(effects, (std::vector<std::tuple<std::string, double, double>>{
                         {"edge", 8, 10}, {"inside", 1, 2}, {"across", 10, 11}}));
  EXPECT_EQ((*m->Effects)[0].Data, (nlohmann::json{{"text", "x"}}));

  EXPECT_EQ(m->AudioTracksProps,
            (std::vector<rd::ReelmarkAudioTrackProps>{{"Game", 1, false}, {"Mic", 1, false}}));
  // With no track names in the properties, the record falls back to a single "Silence" entry.
  auto silent = svc.CreatePendingMontageClip({c}, "/c/x.mp4", "t", rd::MontageProperties{});
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->AudioTracksProps, (std::vector<rd::ReelmarkAudioTrackProps>{{"Silence", 1, false}}));
  EXPECT_TRUE(silent->VyrelEvents->empty());  // one clip: no transition marker

  EXPECT_FALSE(svc.CreatePendingMontageClip({}, "/c/x.mp4", "t", props));
}

}  // namespace reelmark_montage_test
