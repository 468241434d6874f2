// The clip service's screen recorder: what is on screen and what plays, kept as a rolling buffer
// from which clips are cut.
//
// Recording: one ffmpeg child grabs a rectangle of the X display, or one window (x11grab), and
// reads one named PulseAudio record stream per track (a track without a source records silence).
// It encodes as the given encoder says and writes 2-s Matroska segments, a keyframe every second,
// into a folder of its own (a generation: a new Start makes a new one). Every input keeps the
// wall clock as its time base (-copyts), so each segment's start and end are wall-clock times,
// which the segment list in the folder holds. The folder keeps clipLength + 1 s and two segments
// more; older segments are removed as new ones close. It is emptied at Start and at Stop.
//
// Cutting: CutFrom waits until the segment being written when it was called has closed, then
// joins the segments from the one holding `start` (the oldest kept when `start` is older) by
// stream copy, from the last keyframe at or before `start`, into the output file (its folder made
// when missing). Video is stream 0, then the tracks in order, each audio stream named by its
// track's handler name. The answer gives the clip's length, the wall-clock time of its end, the
// frames the child duplicated and dropped, and the last video stamp minus the last audio stamp.
//
// The child: started with an argument vector, its descriptors close-on-exec, always reaped. A
// child whose picture stands still for 4 s (the display gone, the window no longer grabbable:
// ffmpeg would go on with the sound alone) is ended. A child that ends by itself is started
// again once; a second end within a minute stops recording with one ERROR line. A recorded
// window that shrinks is recorded again at its new size once its picture has stopped, in a new
// generation (no death). Running() is
// true once the child of the current generation has written its first segment.
//
// Threads: every operation may be called from any thread; CutFrom may run beside Start and Stop
// (a cut in progress finishes on the segments it chose) and waits up to `cutWait` for the
// closing segment.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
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
  int x = 0, y = 0, width = 0, height = 0;
  int fps = 30;
  int fitWidth = 0, fitHeight = 0;  // the picture is scaled down to fit, keeping its aspect; 0: none
  bool cursor = true;
  std::vector<Track> tracks;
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
};

class Recorder {
 public:
  virtual ~Recorder() = default;
  virtual base::Status Start(const Target& target, const Encoder& encoder) = 0;
  virtual void Stop() = 0;
  virtual bool Running() const = 0;
  virtual base::Result<Cut> CutFrom(std::chrono::system_clock::time_point start, const std::string& output) = 0;
  // The child's process id; 0 when none runs.
  virtual int ChildPid() const = 0;
};

std::unique_ptr<Recorder> NewFfmpegRecorder(Options options);

// Whether `ffmpeg` can record `display` (empty: $DISPLAY): it grabs one x11grab frame of it
// within `timeout`. The error says why not: no display, no ffmpeg, an ffmpeg without x11grab,
// a display it cannot grab, or no frame in time (the child is then killed).
base::Status ProbeCapture(const std::string& ffmpeg, const std::string& display,
                          std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace platform::recorder
