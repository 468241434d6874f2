// The clip service's screen notices: handler installation, the hub switch, the recording state
// and the heartbeat.
#include "core/models/reelmark/reelmark_game_events/screen_notices.h"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <optional>
#include <shared_mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/game_events/builtins.h"
#include "core/game_events/dispatch.h"
#include "core/game_events/sandbox.h"
#include "core/reelmark_module_ipc/reelmark_module_ipc.h"
#include "core/utils/core_module_ipc/input_listener/input_listener.h"
#include "lib/base/log.h"
#include "parenth/json.h"

namespace core::models::reelmark::reelmark_game_events {

namespace {

namespace ge = ::core::game_events;

// Adapts three callables to NoticeSettingsI. Nothing is cached: every query runs its getter again,
// so a changed setting is seen at the next read. The getters must not be empty, since calling an
// empty std::function throws.
class NoticeSettingsFromGetters final : public NoticeSettingsI {
 public:
  NoticeSettingsFromGetters(std::function<bool()> captureStarted, std::function<bool()> clipSaved, std::function<bool()> micMuted)
      : captureStarted_(std::move(captureStarted)), clipSaved_(std::move(clipSaved)), micMuted_(std::move(micMuted)) {}
  bool VyrelCaptureStartedOLED() override { return captureStarted_(); }
  bool VyrelClipSavedOLED() override { return clipSaved_(); }
  bool VyrelMicMutedOLED() override { return micMuted_(); }

 private:
  std::function<bool()> captureStarted_, clipSaved_, micMuted_;
};

// The hub toggles only a game it knows: the notices' game and its five events are registered
// with the hub's game-event store before the first toggle. A failed registration is tried again
// at the next toggle; registering twice changes nothing.
std::atomic<bool> noticeGameRegistered{false};

// Success is remembered in noticeGameRegistered, so later calls return before touching the hub.
// Two callers may both pass the check before either sets the flag; the second registration is then
// merely redundant.
base::Status RegisterNoticeGameInTova(const std::string& game) {
  if (noticeGameRegistered.load()) return {};
  auto hub = core::reelmark_module_ipc::Instance();
  if (!hub) return base::Fail("the clip module client is not installed");
  vyrel_types::GameMetadata metadata;
  metadata.Game = game;
  metadata.GameDisplayName = "Reelmark";
  metadata.Developer = "Kelvara";
  // Copied, because the heartbeat is appended below and the shared table must keep only the events
  // that can have a screen handler.
  std::vector<vyrel_types::GameEventPairWithEventMetadata> events = ReelmarkEventMetadata();
  vyrel_types::GameEventPairWithEventMetadata heartbeat;
  heartbeat.Game = game;
  heartbeat.Event = std::string(kHeartbeatEvent);
  // The heartbeat is dispatched with null data, so it never carries a value.
  heartbeat.ValueOptional = true;
  events.push_back(std::move(heartbeat));
  if (auto st = hub->RegisterGameInTova(metadata, events); !st) return st;
  noticeGameRegistered = true;
  return {};
}

// The default for toggleInTova. A failed registration returns its error before the hub is asked to
// switch a game it may not know.
base::Status ToggleNoticeGameThroughHub(const std::string& game, bool enabled) {
  if (auto st = RegisterNoticeGameInTova(game); !st) {
    base::LogError("Error registering %s with the game events: %v", game, st.error());
    return st;
  }
  return core::utils::core_module_ipc::InputListenerInstance()->ToggleGameIntegrationGameEnabledInTova(game, enabled);
}

// The returned reference stays valid for the life of the process, because the table it points into
// is never destroyed. Asking for an event outside that table, such as HEARTBEAT, throws.
const vyrel_types::GameEventPairWithEventMetadata& NoticeEventMetadataOf(std::string_view event) {
  for (const auto& m : ReelmarkEventMetadata()) {
    if (m.Event == event) return m;
  }
  throw std::logic_error("no metadata for the clip service's event " + std::string(event));
}

std::mutex screenNoticesInstanceMu;
// The slot is allocated once and never freed, so static destruction at exit does not run the
// destructor of notices still held here.
std::shared_ptr<ScreenNotices>& ScreenNoticesInstanceSlot() {
  static auto* instance = new std::shared_ptr<ScreenNotices>();
  return *instance;
}

}  // namespace

const std::vector<vyrel_types::GameEventPairWithEventMetadata>& ReelmarkEventMetadata() {
  static const auto* table = [] {
    auto* t = new std::vector<vyrel_types::GameEventPairWithEventMetadata>();
    // The three zero-range events are dispatched for their frame data and may lack a value.
    // MIC-MUTED needs one, 0 or 1, because its definition chooses between "muted" and "unmuted" by
    // comparing the value with 1.
    for (auto [event, max, optional] : {std::tuple{kRecordingStartEvent, 0, true}, std::tuple{kClipAutomaticEvent, 0, true},
                                        std::tuple{kClipManualEvent, 0, true}, std::tuple{kMicMutedEvent, 1, false}}) {
      vyrel_types::GameEventPairWithEventMetadata m;
      m.Game = std::string(kReelmarkGame);
      m.Event = std::string(event);
      m.MaxValue = max;
      m.ValueOptional = optional;
      t->push_back(std::move(m));
    }
    return t;
  }();
  return *table;
}

// clock_ is initialised from services_, which works because services_ is declared first. A clock
// passed in is held by reference and must outlive this object.
ScreenNotices::ScreenNotices(ScreenNoticeServices services)
    : services_(std::move(services)), clock_(services_.clock ? *services_.clock : base::SystemClock()) {}

// The stop request comes first, so that the heartbeat loop returns. The members then go in reverse
// order: heartbeatTask_ before tasks_, since the heartbeat starts tasks in tasks_, and both before
// the status, queue and stop source those tasks use.
ScreenNotices::~ScreenNotices() {
  stopping_.request_stop();
  // A state send still waiting for the heartbeat fails instead.
  (void)heartbeatState_.Close();
}

base::Status ScreenNotices::UpdateBindings() {
  const std::string game(kReelmarkGame);
  // 1. The handlers of the last build, through the handler table's own lock.
  for (std::string_view event : {kRecordingStartEvent, kClipAutomaticEvent, kClipManualEvent, kMicMutedEvent}) {
    // All four are removed whatever the settings say, so a notice that was just turned off loses
    // its handler.
    ge::DeleteHandler(ge::GameSpecificLevel, game, std::string(event));
  }
  // 2. and 3.
  const bool captureStarted = services_.settings->VyrelCaptureStartedOLED();
  // Each setting is read once into a local, so the hub switch and the installs below act on the
  // same values even if a setting changes meanwhile.
  const bool clipSaved = services_.settings->VyrelClipSavedOLED();
  const bool micMuted = services_.settings->VyrelMicMutedOLED();
  enableReelmarkVyrelIntegration(captureStarted || clipSaved || micMuted);
  // 4.
  auto install = [&](std::string_view definition, std::string_view event) -> base::Status {
    const auto& m = NoticeEventMetadataOf(event);
    return ge::CreateAndInstallHandlerForSpecificDeviceData({std::string(definition)}, {}, game, m.Event, m.IconId,
                                                            m.MinValue, m.MaxValue, m.ValueOptional, m.DataFields);
  };
  if (captureStarted) {
    if (auto st = install(kCaptureStartedDefinition, kRecordingStartEvent); !st) return st;
  }
  if (clipSaved) {
    // One setting covers both ways of saving a clip, and both events show the same definition.
    if (auto st = install(kClipSavedDefinition, kClipAutomaticEvent); !st) return st;
    if (auto st = install(kClipSavedDefinition, kClipManualEvent); !st) return st;
  }
  if (micMuted) {
    if (auto st = install(kMicMutedDefinition, kMicMutedEvent); !st) return st;
  }
  // 5.
  return ge::DeinitializeGame(game);
}

// With enabled true and all three settings off the game is still switched off; with enabled false
// the settings do not matter.
void ScreenNotices::EnableReelmarkOLEDNotifications(bool enabled) {
  const bool any = services_.settings->VyrelCaptureStartedOLED() || services_.settings->VyrelClipSavedOLED() ||
                   services_.settings->VyrelMicMutedOLED();
  enableReelmarkVyrelIntegration(enabled && any);
}

void ScreenNotices::enableReelmarkVyrelIntegration(bool enabled) {
  // The game's sandbox asks the hub for the game's record when it starts: the game is
  // registered first.
  if (!services_.toggleInTova) {
    // A failure is only logged here, because the default toggle below tries the registration
    // again. With an injected toggle the hub client is not used for registration at all.
    if (auto st = RegisterNoticeGameInTova(std::string(kReelmarkGame)); !st) {
      base::LogError("Error registering %s with the game events: %v", kReelmarkGame, st.error());
    }
  }
  auto sandbox = ge::GetSandboxForGame(std::string(kReelmarkGame));
  if (!sandbox) {
    base::LogError("Error getting the sandbox of %s: %v", kReelmarkGame, sandbox.error());
    return;
  }
  // The sandbox's flag is the reference for the current state, so repeated calls with an unchanged
  // wish send nothing to the hub.
  if ((*sandbox)->Enabled.load() == enabled) return;
  // The two operands differ in type, so the conditional yields a temporary std::function; binding
  // it to a const reference keeps it alive to the end of the function.
  const auto& toggle = services_.toggleInTova ? services_.toggleInTova : ToggleNoticeGameThroughHub;
  // Not reported. The hub stores the state and passes it on to this core's dispatcher; during
  // the core's start it cannot reach the core yet, and answers an error though it stored the
  // state. The notices are this core's own game: its dispatcher follows the wanted state
  // whatever the hub answers, so that the switch holds where the notices are drawn.
  (void)toggle(std::string(kReelmarkGame), enabled);
  // exchange tells whether the flag still had to change here. From true to false, the game is
  // de-initialised; if the flag already became false during the toggle, that step is skipped.
  // Switching on never de-initialises.
  if ((*sandbox)->Enabled.exchange(enabled) != enabled && !enabled) {
    if (auto st = ge::DeinitializeGame(std::string(kReelmarkGame)); !st) {
      base::LogDebug("Deinitializing %s failed: %v", kReelmarkGame, st.error());
    }
  }
}

void ScreenNotices::StartHeartbeat() {
  heartbeatOnce_.Do([this] {
    // The loop runs until stopped, so it has a task set of its own; in tasks_ it would keep
    // WaitForTasks from ever succeeding.
    heartbeatTask_.CallWithPanicProtectionInNewTask([this] { heartbeat(stopping_.get_token()); },
                                            std::string(reelmark_panic::kHeartbeatTask), false);
  });
}

void ScreenNotices::heartbeat(std::stop_token stop) {
  for (;;) {
    // 1. Idle until a report says recording.
    for (;;) {
      // An empty result means stop was requested or the queue closed. A false received while idle
      // is simply consumed, which releases its sender.
      auto state = heartbeatState_.Receive(stop);
      if (!state) return;
      if (*state) break;
    }
    // 2. Recording.
    base::Timer timer(kHeartbeatInterval, clock_);
    // The first beat comes one interval after recording starts. Another true does not restart the
    // timer: with a start at 0 s and a repeated report at 7 s, the beat still falls at 10 s.
    for (bool recording = true; recording;) {
      bool fired = false, ended = false;
      std::optional<bool> state;
      base::Select()
          .Recv(timer.C(), [&] { fired = true; })
          .Recv(heartbeatState_, [&](std::optional<bool> v) {
            state = v;
            ended = !v;
          })
          .Stop(stop, [&] { ended = true; })
          .Run();
      // Must precede the use of state below, which is empty after a stop or a closed queue.
      if (ended) return;
      if (fired) {
        // The timer fires once per Reset, so it is armed again for each beat. Dispatching from
        // another task keeps this loop free to receive; a slow dispatch would otherwise hold up
        // senders on the unbuffered queue.
        timer.Reset(kHeartbeatInterval);
        tasks_.CallWithPanicProtectionInNewTask([] { dispatch(kHeartbeatEvent, nullptr); },
                                                std::string(reelmark_panic::kHeartbeatDispatchTask), false);
      } else if (!*state) {
        // Stop takes a pending tick out of the timer's channel as well.
        timer.Stop();
        recording = false;
      }
    }
  }
}

void ScreenNotices::statusCallback(const rd::ReelmarkStatus& status) {
  {
    // The lock ends before the task starts, and the status is stored first, so the task reads this
    // status or a newer one.
    std::unique_lock g(statusMu_);
    lastStatus_ = status;
  }
  tasks_.CallWithPanicProtectionInNewTask([this] { sendRecordingState(); }, std::string(reelmark_panic::kSendRecordingStateTask),
                                          false);
}

void ScreenNotices::sendRecordingState() {
  tasks_.CallWithPanicProtectionInNewTask([this] { sendRecordingStateStep(); },
                                          std::string(reelmark_panic::kSendRecordingStateTask), false);
}

// Works from the latest stored status, not the one that started the task, so two quick reports may
// both send the newer state. The send waits until the heartbeat takes it or stop is requested,
// which is why this runs in a task.
void ScreenNotices::sendRecordingStateStep() {
  const rd::ReelmarkStatus status = getReelmarkStatus();
  // Only this exact text counts as recording; every other status takes the branch that idles the
  // heartbeat and de-initialises the game.
  if (status.Status == "running") {
    // The "game" key in the frame is what the second line of the capture-started screen looks up.
    // The local keeps ownership; dispatch receives a bare pointer.
    auto data = parenth::JsonToLispWithFrames(nlohmann::json{{"frame", {{"game", status.Game.Name}}}});
    dispatch(kRecordingStartEvent, data.get());
    (void)heartbeatState_.Send(true, stopping_.get_token());
  } else {
    (void)heartbeatState_.Send(false, stopping_.get_token());
    if (auto st = ge::DeinitializeGame(std::string(kReelmarkGame)); !st) {
      base::LogDebug("Deinitializing %s failed: %v", kReelmarkGame, st.error());
    }
  }
}

// Returns a copy made under the shared lock, so callers can use it without holding statusMu_.
rd::ReelmarkStatus ScreenNotices::getReelmarkStatus() {
  std::shared_lock g(statusMu_);
  return lastStatus_;
}

void ScreenNotices::dispatch(std::string_view event, parenth::Data* data) {
  ge::dispatch(std::string(kReelmarkGame), std::string(event), data, true, true, nullptr);
}

// The clip-saved screen reads numClips from the frame and adds its suffix: a count of 3 shows as
// "3 clip(s) this session".
parenth::DataPtr noValueWithGameAndNumClips(const std::string& game, std::int64_t count) {
  return parenth::JsonToLispWithFrames(nlohmann::json{{"frame", {{"game", game}, {"numClips", count}}}});
}

// For MIC-MUTED, 1 shows "muted" and 0 shows "unmuted".
parenth::DataPtr valueWithNothing(std::int64_t value) { return parenth::JsonToLispWithFrames(nlohmann::json{{"value", value}}); }

std::shared_ptr<NoticeSettingsI> NoticeSettingsOf(std::function<bool()> captureStarted, std::function<bool()> clipSaved,
                                                  std::function<bool()> micMuted) {
  return std::make_shared<NoticeSettingsFromGetters>(std::move(captureStarted), std::move(clipSaved), std::move(micMuted));
}

// The caller gets its own share of ownership, so the object outlives a concurrent SetInstance for
// as long as the caller holds it. Check for null before use.
std::shared_ptr<ScreenNotices> Instance() {
  std::lock_guard g(screenNoticesInstanceMu);
  return ScreenNoticesInstanceSlot();
}

void SetInstance(std::shared_ptr<ScreenNotices> notices) {
  std::lock_guard g(screenNoticesInstanceMu);
  ScreenNoticesInstanceSlot() = std::move(notices);
}

}  // namespace core::models::reelmark::reelmark_game_events
