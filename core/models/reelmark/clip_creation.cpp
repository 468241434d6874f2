// The clip triggers, the clip creation loop and `createClip`, the recent game events, and the
// names and paths of clips.
#include <ctime>
#include <filesystem>

#include "core/models/reelmark/reelmark.h"
#include "core/models/reelmark/reelmark_analytics/reelmark_analytics.h"
#include "core/models/reelmark/reelmark_config/reelmark_config.h"
#include "core/models/reelmark/reelmark_desktop_mode/reelmark_desktop_mode.h"
#include "core/models/reelmark/reelmark_game_events/reelmark_game_events.h"
#include "core/reelmark_localization/reelmark_localization.h"
#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/base/format.h"
#include "lib/base/ids.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "lib/base/escape.h"
#include "lib/base/time.h"

namespace core::models::reelmark {

namespace {

// Gives the unit that event InternalTimestamp values and the recorder's start time share, so the
// results can be compared with both and passed on directly.
int64_t unixNanos(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// localtime_r fills a struct of this call, so tasks naming clips at the same time do not overwrite
// each other's result, as they could with the shared buffer of localtime.
std::tm localTime(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

struct AutoclipRulesAnswer {
  std::vector<rd::AutoclipRuleData> Rules;
  static base::JsonFields JsonDecl() {
    return {"AutoclipRulesAnswer", {base::JsonField<&AutoclipRulesAnswer::Rules>("autoclip_rules")}};
  }
};

}  // namespace

// ---- Triggers ---------------------------------------------------------------------------------

void reelmarkService::manualClipMoment() { autoClipMomentOfKind(ClipType::kManual, {}); }

// Both strings travel with the request, since the clip is built later on the creation task; a
// manual request carries two empty strings, which the save callback later reads as "shortcut".
void reelmarkService::autoClipMoment(const std::string& vyrelGame, const std::string& trigger) {
  autoClipMomentOfKind(ClipType::kAutomatic, {vyrelGame, trigger});
}

// The checks run from the widest condition to the narrowest and the first that fails supplies the
// message. The answer is a snapshot taken without gameSessionMutex, through sessionOpen_, so
// createClip tests the capturing game and the session again for itself.
base::Status reelmarkService::clipReadiness() {
  if (!initialized_) return base::Fail("the clip service is not running");
  if (!reelmarkCapture->IsCapturing()) {
    const std::string why = reelmarkCapture->CaptureProblem();
    return base::Fail(why.empty() ? "Could not get capturing game info" : "Could not get capturing game info: " + why);
  }
  if (!sessionOpen_) return base::Fail("Could not create clip without game session");
  return {};
}

void reelmarkService::autoClipMomentOfKind(ClipType kind, clipChanType request) {
  std::shared_ptr<base::Channel<clipChanType>> queue;
  {
    // The mutex covers just the lookup. The copied shared pointer keeps the channel alive for the
    // sending task, even if the map entry goes before the request is taken.
    std::lock_guard lock(clipTypesMutex);
    auto it = clipTypes.find(kind);
    if (it == clipTypes.end()) return;  // not initialised: no queue to take it
    queue = it->second.c;
  }
  // The queue is a rendezvous: the sender waits on a task of its own until the creation loop or a
  // waiting clip of the kind takes the request, so no trigger ever blocks its caller.
  tasks_.CallWithPanicProtectionInNewTask([queue, request = std::move(request)] { (void)queue->Send(request); },
                                          "clip request", false);
}

// ---- Creation ----------------------------------------------------------------------------------

void reelmarkService::createClipTask(clipTypeData kind) {
  // One clip at a time is made for a kind. While createClip waits out its delay it reads this same
  // channel, so requests arriving then extend the clip in hand; the loop gets the next one only
  // after createClip has returned.
  for (;;) {
    auto request = kind.c->Receive({});
    if (!request) return;  // closed: the record goes
    // A failed clip ends that request only: the error is logged and the loop waits for the next.
    if (auto clip = createClip(kind, request->vyrelGame, request->vyrelEventTrigger); !clip) {
      base::LogError("%s", clip.error().Text());
    }
  }
}

// Builds the pending record, waits out the capture delay, settles start time and title, and then
// asks the recorder for the file. The returned clip has no length, timestamps or file size yet;
// reelmarkClipSaveCallback fills those in on the pending record once the file is written.
base::Result<rd::ReelmarkClip> reelmarkService::createClip(const clipTypeData& kind, const std::string& vyrelGame,
                                                           const std::string& trigger) {
  // 1.
  base::Error uuidError("");
  std::string id = base::NewUUIDString(&uuidError);
  // An empty error text means the id was made, which is why uuidError starts out empty.
  if (!uuidError.Text().empty()) {
    auto err = base::Errorf("Could not create UUID: %v", uuidError);
    base::LogError("%s", err.Text());
    return base::Fail(err);
  }
  // 2. Lock order: pendingClipsMutex before gameSessionMutex, as the save callback and the
  // session changes take them; pendingClipsMutex goes after step 7, gameSessionMutex at the end.
  std::unique_lock pending(pendingClipsMutex);
  // Held over the wait in step 8 as well, so the session checked in step 3 is still the one whose
  // options are read in step 10.
  std::unique_lock session(gameSessionMutex);
  // 3.
  if (!gameSession) {
    auto err = base::Errorf("Could not create clip without game session");
    base::LogError("%s", err.Text());
    return base::Fail(err);
  }
  // 4.
  if (reelmarkDesktopModeService) reelmarkDesktopModeService->RefreshNoClipTimer();
  // 5.
  auto [capturing, running] = reelmarkCapture->GetCapturingGame();
  if (!running) {
    auto err = base::Errorf("Could not get capturing game info");
    base::LogError("%s", err.Text());
    return base::Fail(err);
  }
  // 6.
  auto settings = reelmark_config::Config();
  // The moment of the request, before any delay. It dates the file name and the fallback title of
  // an automatic clip, while a manual clip's title takes the time after the wait.
  auto created = wallNow();
  std::string path = (std::filesystem::path(settings ? settings->CaptureDirectory() : std::string()) /
                      (convertGameNameForFilename(capturing.Game.Name, created) + ".mp4"))
                         .string();
  // 7.
  if (pendingClips.contains(id)) return base::Fail(base::Errorf("Duplicate UUID somehow for pending clip"));
  rd::ReelmarkClip clip;
  clip.Id = id;
  clip.Path = path;
  clip.LibraryGameUniqueId = capturing.Game.LibraryGameUniqueId;
  clip.Game = capturing.Game;
  clip.LastGameName = capturing.Game.Name;
  // Without settings these fields keep the defaults of a new record.
  if (settings) {
    clip.AudioBitrate = settings->AudioBitRate();
    clip.AudioSampleRate = settings->AudioSampleRate();
    clip.Framerate = settings->VideoFps();
    clip.ResolutionHeight = settings->VideoHeight();
    clip.ResolutionWidth = settings->VideoWidth();
  }
  clip.VyrelGame = vyrelGame;
  clip.TriggerName = trigger;
  clip.Tags = std::vector<rd::ReelmarkClipTag>{};
  clip.Effects = std::vector<rd::Effect>{};
  clip.EffectsSchemaVersion = 1;
  clip.SessionId = gameSession->Id;
  clip.CaptureMode = rd::String(interactor->GetCurrentCaptureMode());
  clip.RSDKVersion = "0.0.0.0";
  base::LogInfo("Created pending reelmark clip: %s", base::JsonMarshal(clip).value_or(id));
  // The record has to be in the map before the recorder is asked for the clip, because the save
  // callback ignores an id that is not pending. The duplicate test above and this insertion happen
  // under one hold of pendingClipsMutex.
  pendingClips[id] = clip;
  pending.unlock();
  // 8. The capture delay, restarted by each further request of the kind and capped at 30 s.
  const int64_t delay = kind.delayFunc ? kind.delayFunc() : 0;
  base::LogInfo("should be sleeping at least %d seconds", delay);
  // The cap is fixed once, while the other deadline moves. With a delay of 10 s and requests at 8,
  // 16 and 24 s, the deadline goes from 10 to 18, 26 and 34, and the wait ends at the cap of 30.
  auto capDeadline = clock_.Now() + std::chrono::seconds(kMaxCaptureDelaySeconds);
  auto delayDeadline = clock_.Now() + std::chrono::seconds(delay);
  for (;;) {
    bool more = false;
    base::Select(clock_)
        .Recv(*kind.c,
              [&](std::optional<clipChanType> next) {
                // Leaving more false ends the loop, but the clip already begun is still finished
                // and sent to the recorder.
                if (!next) return;  // closed: stop waiting
                more = true;
                // The last request wins: the clip is named after, and filed under, the trigger and
                // game that arrived last, not those that started it.
                clip.TriggerName = next->vyrelEventTrigger;
                clip.VyrelGame = next->vyrelGame;
                delayDeadline = clock_.Now() + std::chrono::seconds(delay);
              })
        .Until(std::min(delayDeadline, capDeadline))
        .Run();
    if (!more) break;
  }
  // 9.
  const int64_t clipLength = settings ? settings->ClipLength() : 60;
  auto end = wallNow();
  // One second more than the set length is asked for: with 60 s and an end at 12:00:00 the start
  // is 11:58:59.
  int64_t startTime = unixNanos(end - std::chrono::seconds(clipLength + 1));
  const std::string gameName = capturing.Game.Name;
  if (kind.clipType == ClipType::kAutomatic) {
    // 10.
    trackAnalytics("Clip Initiated", {{"capture_type", "autoclip"}, {"game_name", gameName}});
    std::string name;
    // Uses clip.VyrelGame, not the parameter, since the wait may have replaced it. A failed
    // request for the rules, or rules that give no name, leads to the dated title, so neither
    // stops the clip.
    if (auto rules = getAutoclipRulesForGame(clip.VyrelGame)) {
      auto [autoName, st] = options_.rules->GetAutoClipName(clip.VyrelGame, clip.TriggerName, *rules);
      name = st ? autoName : formatClipName(created);
    } else {
      name = formatClipName(created);
    }
    clip.Name = name;
    const auto& options = gameSession->Game.Options;
    // A session's game can name an event at which its recording has to begin; that replaces the
    // start computed from the clip length.
    if (options && options->contains("hard_start_point_event")) {
      const auto& option = options->at("hard_start_point_event");
      std::string wanted = option.is_string() ? option.get<std::string>() : std::string();
      // From here the computed start is gone: an option that is no string, is empty or matches no
      // recorded event leaves 0, and 0 is what the recorder is given.
      startTime = 0;
      // reelmarkVyrelEventsMutex comes after gameSessionMutex.
      std::lock_guard events(reelmarkVyrelEventsMutex);
      if (!wanted.empty()) {
        // Searched from the newest end, so with two matching events the later one sets the start.
        for (auto it = reelmarkVyrelEvents.rbegin(); it != reelmarkVyrelEvents.rend(); ++it) {
          if (it->Trigger == wanted) {
            startTime = it->InternalTimestamp;
            break;
          }
        }
      }
    }
  } else {
    // 11. The saved-clip marker goes to the events task from a task of its own: that task may be
    // waiting for gameSessionMutex (a talk event), which this clip holds.
    rd::ReelmarkVyrelEvent marker;
    // The marker enters the same list as game events and gets the clip's end as its time, so it
    // can be placed on the timeline like them.
    marker.Valid = true;
    marker.LocalizedNameKey = "reelmark.timelineEvents.savedClip";
    marker.InternalTimestamp = unixNanos(end);
    tasks_.CallWithPanicProtectionInNewTask(
        [events = incomingGameEventsChan, marker] { (void)events->Send(marker); }, "saved clip marker", false);
    trackAnalytics("Clip Initiated", {{"capture_type", "manual"}, {"game_name", gameName}});
    clip.Name = formatClipName(end);
  }
  // The pending record carries what the wait and the naming chose.
  // Lock order: pendingClipsMutex before gameSessionMutex, so the session lock is given up for
  // this moment and both are taken in order; the session is read again afterwards.
  session.unlock();
  {
    std::scoped_lock both(pendingClipsMutex, gameSessionMutex);
    auto it = pendingClips.find(id);
    // Only an entry that still exists is updated; one that has gone meanwhile is not put back.
    if (it != pendingClips.end()) it->second = clip;
  }
  session.lock();
  // 12.
  const uint64_t numClips = (gameSession ? gameSession->ClipCapturedCount : 0) + 1;
  tasks_.CallWithPanicProtectionInNewTask(
      [this, event = std::string(kind.clipType == ClipType::kAutomatic ? "CLIP-AUTOMATIC" : "CLIP-MANUAL"), gameName,
       numClips] { dispatchNotice(event, {{"frame", {{"game", gameName}, {"numClips", numClips}}}}); },
      std::string(reelmark_panic::kClipDispatchTask), false);
  // 13.
  reelmarkCapture->Clip(id, path, startTime);
  // 14.
  return clip;
}

base::Result<std::vector<rd::AutoclipRuleData>> reelmarkService::getAutoclipRulesForGame(const std::string& vyrelGame) {
  // Escaping keeps the game name a single path segment: "a/b" is requested as "a%2Fb" and does not
  // address a deeper path.
  auto response = tovaApi->Get("autoclipRules/" + base::url::PathEscape(vyrelGame));
  if (response.Err) return base::Fail(*response.Err);
  AutoclipRulesAnswer answer;
  // The generic JSON value is turned back into text so that the field declaration of
  // AutoclipRulesAnswer can do the conversion.
  if (auto st = base::JsonUnmarshal(base::NlohmannDump(response.Value), answer); !st) {
    base::LogError("Failed converting autoclip rules data");
    return base::Fail(st.error());
  }
  return answer.Rules;
}

std::string reelmarkService::formatClipName(std::chrono::system_clock::time_point t) {
  const bool desktop = reelmarkDesktopModeService && reelmarkDesktopModeService->IsInDesktopMode();
  auto title = reelmark_localization::GetLocalizedText(desktop ? "reelmark.defaultDesktopModeClipTitle"
                                                               : "reelmark.defaultClipTitle");
  // A missing translation gives an empty title, not an error, so the clip is still made.
  if (!title) return "";
  return replaceDay(*title, t);
}

// ---- Recent game events -------------------------------------------------------------------------

void reelmarkService::createReelmarkVyrelEventsTask() {
  // Events are added by this one task in the order they come off the channel; the marker of a
  // manual clip arrives the same way. A closed channel ends the task.
  for (;;) {
    auto event = incomingGameEventsChan->Receive({});
    if (!event) return;
    addReelmarkVyrelEvents(*event);
  }
}

void reelmarkService::addReelmarkVyrelEvents(const rd::ReelmarkVyrelEvent& event) {
  bool talk = false;
  bool laugh = false;
  {
    std::lock_guard lock(reelmarkVyrelEventsMutex);
    // Nothing is dropped here. The list is shortened in the save callback, which cuts away events
    // too old for a clip.
    reelmarkVyrelEvents.push_back(event);
    if (event.VyrelGame == "VOICE_DETECT") {
      talk = event.UnlocalizedDisplayName == "TALK";
      laugh = event.UnlocalizedDisplayName == "LAUGH";
    }
  }
  // Counted after releasing reelmarkVyrelEventsMutex: gameSessionMutex comes before it.
  if (talk) {
    std::lock_guard lock(gameSessionMutex);
    if (gameSession) ++gameSession->TalkCount;
  }
  if (laugh) {
    // A burst of laughs counts once, 5 s after the last.
    laughCountDebouncer->Trigger();
  }
}

// Hands out a copy, as the entry may change or be erased once the mutex is released.
std::optional<rd::ReelmarkClip> reelmarkService::PendingClip(const std::string& id) {
  std::lock_guard lock(pendingClipsMutex);
  auto it = pendingClips.find(id);
  if (it == pendingClips.end()) return std::nullopt;
  return it->second;
}

std::vector<rd::ReelmarkVyrelEvent> reelmarkService::RecentEvents() {
  std::lock_guard lock(reelmarkVyrelEventsMutex);
  return reelmarkVyrelEvents;
}

// ---- Names ---------------------------------------------------------------------------------------

std::string removeSpecialCharsFromFilename(std::string_view text) {
  // Separators and blanks become one dash per run, quotes and commas vanish, and dashes at the
  // ends are trimmed: "Tom's Game: Part 2!" gives "Toms-Game-Part-2".
  std::string replaced;
  for (char c : text) {
    switch (c) {
      case '\n': case '\r': case ' ': case '!': case '*': case '/': case ':': case '<': case '>': case '?':
      case '\\': case '|':
        if (replaced.empty() || replaced.back() != '-') replaced += '-';
        break;
      case '"': case '\'': case ',':
        break;
      case '-':
        if (replaced.empty() || replaced.back() != '-') replaced += '-';
        break;
      default:
        replaced += c;
    }
  }
  size_t first = replaced.find_first_not_of('-');
  // Text made up only of replaced or dropped characters has nothing left; the caller supplies a
  // name for that case.
  if (first == std::string::npos) return "";
  size_t last = replaced.find_last_not_of('-');
  return replaced.substr(first, last - first + 1);
}

std::string convertGameNameForFilename(std::string_view gameName, std::chrono::system_clock::time_point t) {
  // Desktop mode passes a text key in place of a game name, and the key itself should not end up
  // in a file name.
  std::string name = gameName == "reelmark.desktopModeGameName" ? std::string("DESKTOPCAPTURE") : std::string(gameName);
  name = removeSpecialCharsFromFilename(name);
  if (name.empty()) name = "Unknown";
  if (name.size() > 50) name.resize(50);
  std::tm tm = localTime(t);
  return base::Sprintf("%s__%04d-%02d-%02d__%02d-%02d-%02d", name, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The date uses local time and fixed English month names, whatever language the title is in: 5
// March 2024 is written "Mar 05, 2024".
std::string replaceDay(std::string title, std::chrono::system_clock::time_point t) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm = localTime(t);
  std::string day = base::Sprintf("%s %02d, %04d", kMonths[tm.tm_mon], tm.tm_mday, tm.tm_year + 1900);
  // The search goes on behind the inserted date, so every placeholder is replaced and the new text
  // is not scanned again.
  for (size_t at = title.find("#DAY#"); at != std::string::npos; at = title.find("#DAY#", at + day.size())) {
    title.replace(at, 5, day);
  }
  return title;
}

bool isCSGO(std::string_view libraryGameUniqueId, std::string_view recordingTimestamp) {
  if (libraryGameUniqueId != "1_730") return false;
  auto when = base::ParseRFC3339(recordingTimestamp);
  // A timestamp that cannot be parsed counts as no match.
  if (!when) return false;
  // 2023-09-27 22:50:00 +02:00 is 20:50:00 UTC.
  constexpr int64_t kLimit = 1695847800;
  // The limit itself is outside: a recording stamped exactly 20:50:00 UTC gives false.
  return when->Unix() < kLimit;
}

}  // namespace core::models::reelmark
