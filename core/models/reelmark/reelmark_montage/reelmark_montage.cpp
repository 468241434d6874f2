// The montage manager's three operations.
#include "core/models/reelmark/reelmark_montage/reelmark_montage.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/reelmark_ffmpeg/reelmark_ffmpeg.h"
#include "lib/base/ids.h"
#include "lib/base/log.h"
#include "lib/base/time.h"

namespace core::models::reelmark::reelmark_montage {

namespace {

// Rank of a track in the mix, higher first. Unknown names get 0 and so come after "Mic".
int TrackPriority(const std::string& name) {
  static const std::map<std::string, int> audioTrackPriority = {{"Game", 3}, {"Chat", 2}, {"Mic", 1}};
  auto it = audioTrackPriority.find(name);
  return it == audioTrackPriority.end() ? 0 : it->second;
}

}  // namespace

// The set removes duplicates and sorts by name, then the sort by rank puts the known tracks in
// front. Clips with {"Mic", "Zed"} and {"Alpha", "Game"} give Game, Mic, Alpha, Zed.
rd::MontageProperties reelmarkCreateMontageManagerService::ExtractMontageProperties(
    const std::vector<rd::ReelmarkClip>& clips) {
  rd::MontageProperties props;
  if (clips.empty()) return props;
  std::set<std::string> names;
  for (const auto& c : clips) {
    for (const auto& t : c.AudioTracksProps.value_or(std::vector<rd::ReelmarkAudioTrackProps>{})) {
      if (t.Name != "Silence") names.insert(t.Name);
    }
  }
  props.UsedAudioTracks.assign(names.begin(), names.end());
  // The sort must be stable: tracks of equal rank keep the alphabetical order of the set, so the
  // result does not depend on the order in the clips.
  std::stable_sort(props.UsedAudioTracks.begin(), props.UsedAudioTracks.end(),
                   [](const std::string& a, const std::string& b) { return TrackPriority(a) > TrackPriority(b); });
  props.Height = clips.front().FileResolutionHeight;
  props.Width = clips.front().FileResolutionWidth;
  props.Framerate = clips.front().Framerate;
  return props;
}

base::Result<rd::ReelmarkClip> reelmarkCreateMontageManagerService::CreatePendingMontageClip(
    const std::vector<rd::ReelmarkClip>& clips, const std::string& outputPath, const std::string& title,
    const rd::MontageProperties& props) {
  if (clips.empty()) return base::Fail("a montage needs at least one clip");
  // Whatever is not assigned below keeps the first clip's value, as the description does. A new
  // clip field that describes only its source recording has to be reset here.
  rd::ReelmarkClip m = clips.front();
  auto id = base::UUID::NewRandom();
  if (!id) {
    base::LogError("could not create UUID: %v", id.error());
    return base::Fail(base::Errorf("could not create UUID: %w", id.error()));
  }
  m.Id = id->String();
  m.Name = title;
  m.Path = outputPath;
  m.TriggerType = "montage";
  m.RecordingTimestamp = base::FormatRFC3339(base::Time::Now());
  m.Framerate = props.Framerate;
  m.FileResolutionHeight = props.Height;
  m.FileResolutionWidth = props.Width;
  m.ClipStartPoint = 0;
  m.LastUserEditTimestamp.clear();
  m.SessionId.clear();
  m.CaptureMode.clear();
  m.RSDKVersion.clear();
  m.AudioDrop = 0;
  m.VideoDrop = 0;
  m.VideoAudioDiff = 0;

  std::vector<rd::ReelmarkVyrelEvent> events;
  std::vector<rd::Effect> effects;
  // Montage time at which the current clip's window begins. Windows 2..12, 0..5 and 1..2 begin at
  // 0, 10 and 15, and the total is 16.
  double offset = 0;
  for (size_t i = 0; i < clips.size(); ++i) {
    const rd::ReelmarkClip& c = clips[i];
    const double S = c.ClipStartPoint;
    const double E = c.ClipEndPoint;
    for (const auto& ev : c.VyrelEvents.value_or(std::vector<rd::ReelmarkVyrelEvent>{})) {
      // Both ends count, so an event exactly on a cut is kept. With the window 2..12 at offset 0,
      // an event at 5 moves to 3.
      if (S <= ev.ClipTimestamp && ev.ClipTimestamp <= E) {
        rd::ReelmarkVyrelEvent moved = ev;
        moved.ClipTimestamp = ev.ClipTimestamp + offset - S;
        events.push_back(std::move(moved));
      }
    }
    // The last clip gets no marker, so a single clip has none. The marker's time equals the next
    // clip's offset, and it is pushed before that clip's events.
    if (i + 1 < clips.size()) {
      rd::ReelmarkVyrelEvent marker;
      marker.LocalizedNameKey = std::string(kTransitionKey);
      marker.ClipTimestamp = E + offset - S;
      events.push_back(std::move(marker));
    }
    for (const auto& e : c.Effects.value_or(std::vector<rd::Effect>{})) {
      // Strict on both sides: an effect that only touches the window is dropped, as it would have
      // no length left. One that overlaps is cut to the window, so 10..20 in 2..12 becomes 8..10.
      if (e.Start < E && e.End > S) {
        rd::Effect moved = e;
        moved.Start = std::max(e.Start, S) + offset - S;
        moved.End = std::min(e.End, E) + offset - S;
        effects.push_back(std::move(moved));
      }
    }
    // Advanced last, because the events, the marker and the effects above all need this clip's own
    // offset.
    offset = (E - S) + offset;
  }
  m.VyrelEvents = std::move(events);
  m.Effects = std::move(effects);
  m.ClipEndPoint = offset;
  m.FullLength = offset;
  m.Keyframes = std::vector<double>{0, offset};
  std::vector<rd::ReelmarkAudioTrackProps> tracks;
  // Each track starts with fresh settings; those of the source clips are not carried over.
  for (const auto& name : props.UsedAudioTracks) tracks.push_back({name, 1, false});
  // The record has at least one track entry, even when no source has a named track.
  if (tracks.empty()) tracks.push_back({"Silence", 1, false});
  m.AudioTracksProps = std::move(tracks);
  return m;
}

base::Status reelmarkCreateMontageManagerService::CreateMontage(std::stop_token ctx,
                                                                const std::vector<rd::ReelmarkClip>& clips,
                                                                const rd::ReelmarkClip& montage,
                                                                const rd::MontageProperties& props) {
  // Only the path is taken from the record. Tracks, size and frame rate come from `props`, so pass
  // the same properties that made the record, or it will not describe the encoded file. Height
  // goes before width.
  return reelmark_ffmpeg::MontageClips(std::move(ctx), clips, montage.Path, props.UsedAudioTracks, props.Height,
                                       props.Width, props.Framerate);
}

}  // namespace core::models::reelmark::reelmark_montage
