// The montage filter graph: each clip's window at the montage's frame rate, faded at the
// boundaries, scaled and padded to the montage size, with the chosen tracks by name and silence
// cut from the part's own first audio stream where it lacks one.
#include "core/reelmark_ffmpeg/reelmark_ffmpeg.h"
#include "lib/base/format.h"
#include "lib/base/log.h"

namespace core::reelmark_ffmpeg {

// The result doubles as the N of FFmpeg's "[i:a:N]", so the props must stand in the order of the
// clip file's audio streams. The first of two equal names wins; -1 means no list or no match, and
// the caller then substitutes silence.
int64_t getAudioTraksPropsByName(const std::optional<std::vector<rd::ReelmarkAudioTrackProps>>& props,
                                 const std::string& name) {
  if (!props) return -1;
  for (size_t i = 0; i < props->size(); ++i) {
    base::LogDebug("audioTrackProps.Name %s  name %s ", (*props)[i].Name, name);
    if ((*props)[i].Name == name) return static_cast<int64_t>(i);
  }
  return -1;
}

// Clip i must be FFmpeg input i, since the labels are built from the loop index. The window bounds
// are read on the input's own timeline, so an input seek would shift the cut.
MontageFilter clipsToFilter(const std::vector<rd::ReelmarkClip>& clips, const std::vector<std::string>& tracks,
                            const std::string& height, const std::string& width, const std::string& framerate) {
  const size_t n = clips.size();
  const size_t m = tracks.size();
  const std::string F = filters::FormatGeneral(transitionDuration);
  std::string fpsChains, cutChains, scaleChains, silenceChains, concatInputs;

  for (size_t i = 0; i < n; ++i) {
    const rd::ReelmarkClip& clip = clips[i];
    const std::string I = std::to_string(i);
    const std::string S = filters::FormatGeneral(clip.ClipStartPoint);
    const std::string E = filters::FormatGeneral(clip.ClipEndPoint);

    fpsChains += "[" + I + ":v]fps=" + framerate + "[vfr" + I + "];";

    cutChains += "[vfr" + I + "]trim=start=" + S + ":end=" + E + ",setpts=PTS-STARTPTS";
    // A single clip has no boundary to fade at, and an empty chain between two labels would not
    // parse, so the trim writes [vf0] directly.
    if (n == 1) {
      cutChains += "[vf0];";
    } else {
      std::vector<std::string> fades;
      if (i > 0) fades.push_back("fade=t=in:st=0:d=" + F);
      if (i + 1 < n) {
        // setpts has already moved the window to start at 0, so the fade-out start counts from the
        // window's beginning: a clip cut from 2 to 10 gives 10 - 2 - 0.25 = 7.75.
        const double J = clip.ClipEndPoint - clip.ClipStartPoint - 0.25;
        fades.push_back("fade=t=out:st=" + filters::FormatGeneral(J) + ":d=" + F);
      }
      cutChains += "[vt" + I + "];[vt" + I + "]";
      for (size_t k = 0; k < fades.size(); ++k) cutChains += (k ? "," : "") + fades[k];
      cutChains += "[vf" + I + "];";
    }

    // concat needs the same frame size and sample aspect ratio from its segments. A 1280x720 clip
    // in a 640x640 montage shrinks to 640x360 and gets (640-360)/2 = 140 black lines above and
    // below.
    scaleChains += "[vf" + I + "]scale=" + width + ":" + height +
                   ":force_original_aspect_ratio=decrease,setsar=1:1,pad=" + width + ":" + height +
                   ":(ow-iw)/2:(oh-ih)/2:black[vs" + I + "];";
    // concat reads its inputs segment by segment, video first and then the audio tracks in one
    // fixed order, so a track the clip lacks still has to add its label here.
    concatInputs += "[vs" + I + "]";

    std::vector<std::string> missing;
    if (m > 0) {
      for (const auto& name : tracks) {
        const std::string M = "a" + name + I;
        const int64_t k = getAudioTraksPropsByName(clip.AudioTracksProps, name);
        if (k >= 0) {
          cutChains += "[" + I + ":a:" + std::to_string(k) + "]atrim=start=" + S + ":end=" + E +
                       ",asetpts=PTS-STARTPTS[" + M + "];";
        } else {
          missing.push_back(M);
        }
        concatInputs += "[" + M + "]";
      }
    } else {
      missing.push_back("aSilence" + I);
      concatInputs += "[aSilence" + I + "]";
    }

    // Muting the clip's own audio gives silence exactly as long as the window. A label can be
    // consumed once, so two missing tracks need asplit=2 to get an output each.
    if (!missing.empty()) {
      silenceChains += "[" + I + ":a:0]atrim=start=" + S + ":end=" + E + ",asetpts=PTS-STARTPTS[aSilence" + I + "];" +
                       "[aSilence" + I + "]volume=0";
      if (missing.size() > 1) silenceChains += "[aSilence" + I + "];[aSilence" + I + "]asplit=" + std::to_string(missing.size());
      for (const auto& label : missing) silenceChains += "[" + label + "]";
      silenceChains += ";";
    }
  }

  std::string concat = concatInputs + "concat=n=" + std::to_string(n) + ":v=1:a=" + std::to_string(m > 0 ? m : 1) +
                       "[outv][track0]";
  MontageFilter out;
  out.maps = {"-map", "[outv]", "-map", "[track0]"};
  // The -map order fixes the output's stream order, so track j becomes audio stream j. Two clips
  // with two tracks end in "concat=n=2:v=1:a=2[outv][track0][track1]".
  for (size_t j = 1; j < m; ++j) {
    concat += "[track" + std::to_string(j) + "]";
    out.maps.push_back("-map");
    out.maps.push_back("[track" + std::to_string(j) + "]");
  }
  out.graph = fpsChains + cutChains + scaleChains + silenceChains + concat;
  return out;
}

}  // namespace core::reelmark_ffmpeg
