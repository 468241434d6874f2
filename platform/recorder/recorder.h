// The clip service's screen recorder: what is on screen and what plays, kept as a rolling buffer
// from which clips are cut.
//
// Recording: one ffmpeg child grabs a rectangle of the X display, or one window (x11grab), and
// reads one named PulseAudio record stream per track (a track without a source records silence).
// It encodes as the given encoder says and writes 2-s Matroska segments, a keyframe every second,
// into a folder of its own (a generation: a new Start makes a new one). The files are 0600 in
// 0700 folders.
//
// One time base: every stream is stamped with the wall clock (-copyts). The picture's frames lie
// on the grid of the target's rate (constant frame rate, frames doubled or dropped to keep to the
// clock); each track's sound is one run of samples from the generation's start, held to the
// clock (the sound server's stamps) within 30 ms by silence where the server gave nothing and by
// samples dropped where it gave too many, so that sound and picture of one moment stay together
// and the sound is there from the first frame. The segment list in the folder holds each
// segment's wall-clock start and end.
//
// Cutting: CutFrom waits until the segment being written when it was called has closed, then
// joins the segments from the last keyframe at or before `start` (the oldest kept when `start`
// is older) to the end of that segment by stream copy, in one ffmpeg that reads the segments
// with their recorded times, into the output file (0600; its folders made 0700 when missing).
// Both streams begin at that keyframe, the frames keep the rate's grid, and a failed cut leaves
// no output behind. Video is stream 0, then the tracks in order, each audio stream named by its
// track's handler name. The answer gives the clip's length, the wall-clock time of its end, the
// frames the child duplicated and dropped, and the last video stamp minus the last audio stamp.
//
// Keeping: a generation keeps clipLength + 1 s and two segments more; older segments go as new
// ones close. The folders of earlier generations go once the current one holds clipLength + 1 s
// (until then a cut the current one cannot serve is made from the newest earlier one). Stop, and
// a Start that begins a recording, empty the folder.
//
// The child, and what Running() means: Running() is true once a generation of this Start has
// written its first segment, and stays true while the recorder starts its child again by itself:
//   - a recorded window whose size changes is recorded again at its new size in a new generation
//     (its size is looked at once a segment closes, through Options::windowSize);
//   - a child that ends by itself is started again once (with Options::retarget's target, so a
//     sound device that went away records silence); a second end within a minute, while the
//     display and the disk are there, stops recording: Running() turns false, one ERROR line says
//     why, and Problem() keeps the reason;
//   - a child that ends because the display went away or the disk holding the segments is full
//     is not started again until the display accepts connections or the disk has room again
//     (looked at every second); meanwhile Problem() says what it waits for and CutFrom fails.
// A child whose picture stands still for 4 s (the display gone, the window no longer grabbable:
// ffmpeg would go on with the sound alone) is ended.
//
// Threads: every operation may be called from any thread; CutFrom may run beside Start and Stop
// (a cut in progress finishes on the segments it chose) and waits up to `cutWait` for the
// closing segment. The change notice and Options::windowSize and retarget run on the recorder's
// own thread, with no lock of the recorder's state held; they may call Running, ChildPid, Problem
// and CurrentTarget, and must not call Start, Stop or SetOnChange.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/error.h"

namespace platform::recorder {

struct Track {
  std::string handlerName;  // "Game", "Chat", "Mic"
  std::string source;       // a PulseAudio source ("<sink>.monitor" for an output); empty: silence
};

struct Target {
  std::string display;       // empty: $DISPLAY
  unsigned long window = 0;  // a window to record; 0: the rectangle below
  // The rectangle; for a window, its size when the recording starts.
  int x = 0, y = 0, width = 0, height = 0;
  int fps = 30;
  int fitWidth = 0, fitHeight = 0;  // the picture is scaled down to fit, keeping its aspect; 0: none
  bool cursor = true;
  std::vector<Track> tracks;
  int audioBitrate = 192;   // kbit/s of each track's AAC
  int sampleRate = 48000;   // of each track
  std::chrono::seconds clipLength{30};
};

// How the recorder encodes: the encoder's name, what goes before the inputs (a device), what
// ends the video filter chain (an upload), and its rate control.
struct Encoder {
  std::string name;
  std::vector<std::string> deviceArgs;
  std::string filterTail;
  std::vector<std::string> quality;
};
// libx264 tuned for recording: ultrafast, zero latency, constant quality `crf`.
Encoder Libx264Recording(int crf);

struct Cut {
  std::chrono::nanoseconds length{0};
  std::chrono::system_clock::time_point end;
  int64_t duplicatedFrames = 0;
  int64_t droppedFrames = 0;
  std::chrono::nanoseconds videoAudioDiff{0};
};

struct Options {
  std::string ffmpeg = "ffmpeg";
  std::string ffprobe = "ffprobe";
  std::string folder;               // the segments' folder, made 0700; emptied at Start and Stop
  std::vector<std::string> env;     // the children's environment; empty: the caller's
  std::chrono::milliseconds cutWait{6000};
  // The size of a recorded window now; nullopt when it cannot be told (gone, no display). Empty:
  // a window is followed only when it shrinks (its grab then fails).
  std::function<std::optional<std::pair<int, int>>(unsigned long window)> windowSize;
  // The target for a child started again after an end the recorder did not ask for, from the
  // last one (a sound device that went away is recorded as silence); empty: the last one.
  std::function<Target(const Target& last)> retarget;
};

class Recorder {
 public:
  virtual ~Recorder() = default;
  // Starts recording `target`. Called while recording, it records the new target in a new
  // generation and stays running meanwhile (a restart is no stop); the previous generation is
  // kept as an earlier one.
  virtual base::Status Start(const Target& target, const Encoder& encoder) = 0;
  virtual void Stop() = 0;
  virtual bool Running() const = 0;
  // Why the recording waits or stopped by itself; empty while it records or after Stop.
  virtual std::string Problem() const = 0;
  virtual base::Result<Cut> CutFrom(std::chrono::system_clock::time_point start, const std::string& output) = 0;
  // The process id of the child that records now, once its inputs are open (its sound server's
  // streams are there to be moved or muted); 0 when none does.
  virtual int ChildPid() const = 0;
  // What is recorded now: the last Start's target, as the recorder changed it since (a window's
  // new size, a silenced track).
  virtual Target CurrentTarget() const = 0;
  // `onChange` is told after each change of Running(), Problem() or the child (replacing the one
  // before; empty: none). Once this returns, the one before is not running.
  virtual void SetOnChange(std::function<void()> onChange) = 0;
};

std::unique_ptr<Recorder> NewFfmpegRecorder(Options options);

// Whether `ffmpeg` can record `display` (empty: $DISPLAY): it grabs one x11grab frame of it
// within `timeout`. The error says why not: no display, no ffmpeg, an ffmpeg without x11grab,
// a display it cannot grab, or no frame in time (the child is then killed).
base::Status ProbeCapture(const std::string& ffmpeg, const std::string& display,
                          std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace platform::recorder
