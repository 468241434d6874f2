// The clip service's screen notices: the clip service is a game of the core's own game-event
// integration, "REELMARK", whose events it dispatches (capture started, a clip saved, the
// microphone muted, and a heartbeat while it records) and whose screen handlers it installs
// from its settings, so that devices with screens show the notices.
//
// Tasks: every status report stores the last status and starts "sendRecordingState", which
// dispatches "RECORDING-START" while running and tells the heartbeat the recording state through
// an unbuffered queue; the heartbeat task ("reelmark heartbeat") dispatches "HEARTBEAT" every
// 10 s while recording, each from a task of its own. All of them belong to this object's task
// set; destroying it ends the heartbeat and releases a state send still waiting for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/reelmark/reelmark_panic/reelmark_panic.h"
#include "core/reelmark_domains/reelmark_domains.h"
#include "lib/base/channel.h"
#include "lib/base/error.h"
#include "lib/base/sync.h"
#include "lib/base/timer.h"
#include "parenth/data.h"
#include "shared/types/vyrel_types/types.h"

namespace core::models::reelmark::reelmark_game_events {

namespace rd = ::core::reelmark_domains;

inline constexpr std::string_view kReelmarkGame = "REELMARK";
inline constexpr std::string_view kRecordingStartEvent = "RECORDING-START";
inline constexpr std::string_view kClipAutomaticEvent = "CLIP-AUTOMATIC";
inline constexpr std::string_view kClipManualEvent = "CLIP-MANUAL";
inline constexpr std::string_view kMicMutedEvent = "MIC-MUTED";
inline constexpr std::string_view kHeartbeatEvent = "HEARTBEAT";
inline constexpr base::Duration kHeartbeatInterval = 10 * base::kSecond;

// The screen handler definitions, in the dispatcher's screen-handler format. An empty text
// literal is written as two double-quote characters, so that it evaluates to the empty text.
inline constexpr std::string_view kCaptureStartedDefinition =
    R"json({"device-type":"screened","mode":"screen","zone":"one","datas":[{"low":0,"high":0,"datas":[{"lines":[)json"
    R"json({"has-text":true,"bold":true,"prefix":"Reelmark ON","arg":"\"\""},)json"
    R"json({"has-text":true,"context-frame-key":"game"}],"length-millis":5000,"repeats":1}]}]})json";
inline constexpr std::string_view kClipSavedDefinition =
    R"json({"device-type":"screened","mode":"screen","zone":"one","datas":[{"low":0,"high":0,"datas":[{"lines":[)json"
    R"json({"has-text":true,"bold":true,"prefix":"Clip Saved","arg":"\"\""},)json"
    R"json({"has-text":true,"context-frame-key":"numClips","suffix":" clip(s) this session"}],"length-millis":5000,)json"
    R"json("repeats":1}]}]})json";
inline constexpr std::string_view kMicMutedDefinition =
    R"json({"device-type":"screened","mode":"screen","zone":"one","datas":[{"low":0,"high":1,"datas":[{"lines":[)json"
    R"json({"has-text":true,"prefix":"Reelmark mic capture","arg":"\"\""},)json"
    R"json({"has-text":true,"arg":"(if (== value 1) \"muted\" \"unmuted\")"}],"length-millis":5000,"repeats":1}]}]})json";

// The metadata of the four installable events (game, event, icon id, min, max, value optional,
// no data fields), built once.
const std::vector<vyrel_types::GameEventPairWithEventMetadata>& ReelmarkEventMetadata();

// The three notice settings of the clip service settings.
class NoticeSettingsI {
 public:
  virtual ~NoticeSettingsI() = default;
  virtual bool VyrelCaptureStartedOLED() = 0;
  virtual bool VyrelClipSavedOLED() = 0;
  virtual bool VyrelMicMutedOLED() = 0;
};

struct ScreenNoticeServices {
  std::shared_ptr<NoticeSettingsI> settings;  // required
  // Switches a game on or off in the hub (a POST to "/game_integration_toggle"); default: the
  // core's hub calls.
  std::function<base::Status(const std::string& game, bool enabled)> toggleInTova;
  base::Clock* clock = nullptr;  // the heartbeat's; default: the system clock
};

class ScreenNotices {
 public:
  explicit ScreenNotices(ScreenNoticeServices services);
  // Ends the heartbeat and waits for every task of the set.
  ~ScreenNotices();
  ScreenNotices(const ScreenNotices&) = delete;
  ScreenNotices& operator=(const ScreenNotices&) = delete;

  // Rebuilds the game's level-3 screen handlers from the three notice settings, switches the
  // game in the hub on when any of them is on (off otherwise) and de-initialises it, so that it
  // starts afresh with the new handlers. The first failing install ends it with its error; the
  // handlers removed before stay removed and the game is not de-initialised.
  base::Status UpdateBindings();
  // The global switch: the game on in the hub when `enabled` and a notice setting is on.
  void EnableReelmarkOLEDNotifications(bool enabled);
  // Asks the hub to switch the game when its sandbox's flag differs; a failure is not reported.
  void enableReelmarkVyrelIntegration(bool enabled);

  // Starts `heartbeat` as the task "reelmark heartbeat" (once; later calls do nothing).
  void StartHeartbeat();
  // The heartbeat loop: idle until the state queue says recording, then a "HEARTBEAT" every
  // 10 s until it says not recording. Returns when `stop` is requested or the queue closes.
  void heartbeat(std::stop_token stop);

  // Registered with the status loop: stores the status and sends the recording state.
  void statusCallback(const rd::ReelmarkStatus& status);
  void sendRecordingState();
  rd::ReelmarkStatus getReelmarkStatus();

  // Waits for the tasks that status reports and heartbeats started (not the heartbeat itself);
  // false when some still run after `timeout`.
  bool WaitForTasks(std::chrono::nanoseconds timeout) const { return tasks_.WaitFor(timeout); }

  // A primary dispatch of `event` of "REELMARK" with a new dispatch id.
  static void dispatch(std::string_view event, parenth::Data* data);

 private:
  void sendRecordingStateStep();

  const ScreenNoticeServices services_;
  base::Clock& clock_;
  base::RWMutex statusMu_;
  rd::ReelmarkStatus lastStatus_;  // guarded by statusMu_
  base::Channel<bool> heartbeatState_{0};
  std::stop_source stopping_;
  base::Once heartbeatOnce_;
  // Last: destroyed first, after the destructor has stopped everything their tasks wait on.
  reelmark_panic::TaskSet tasks_;
  reelmark_panic::TaskSet heartbeatTask_;
};

// The event data {"frame": {"game", "numClips"}} and {"value"}, as Parenth data with frames.
parenth::DataPtr noValueWithGameAndNumClips(const std::string& game, std::int64_t count);
parenth::DataPtr valueWithNothing(std::int64_t value);

// The notice settings read through the given getters (the clip service settings').
std::shared_ptr<NoticeSettingsI> NoticeSettingsOf(std::function<bool()> captureStarted, std::function<bool()> clipSaved,
                                                  std::function<bool()> micMuted);

// The process's screen notices (null until the clip service sets them), for the callers the
// clip service wires up: its settings' save reactions, clip creation and the microphone toggle.
std::shared_ptr<ScreenNotices> Instance();
void SetInstance(std::shared_ptr<ScreenNotices> notices);

}  // namespace core::models::reelmark::reelmark_game_events
