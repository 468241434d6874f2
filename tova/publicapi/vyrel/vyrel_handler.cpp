#include "tova/publicapi/vyrel/vyrel_handler.h"

#include <chrono>
#include <set>

#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"

namespace tova::publicapi::vyrel {

namespace ipc = tova::vyrel::vyrel_ipc;
using vyrel_types::GameEvent;

std::mutex& GameEventLock() {
  static std::mutex lock;
  return lock;
}

namespace {

int64_t WallClock() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

HandlerResultShowError Answer(const char* key, base::JsonAny value, int status, std::optional<base::Error> err,
                              bool show) {
  HandlerResultShowError r;
  r.key = key;
  r.value = std::move(value);
  r.status = status;
  r.err = std::move(err);
  r.showError = show;
  return r;
}

HandlerResultShowError BadRequest(const char* key, const base::Error& err) {
  base::LogDebug("%s: %s", key, err.Text());
  return Answer(key, {}, 400, err, true);
}

// The checks of one event, in the order games rely on: data type, game, event, empty data.
base::Status CheckEvent(GameEvent& event) {
  auto text = convertJsonToString(event.DataJson);
  if (!text) return std::unexpected(text.error());
  event.Data = *text;
  if (auto st = event.Game.CheckValidity(); !st) return st;
  if (auto st = event.Event.CheckValidity(); !st) return st;
  if (event.Data.empty()) return base::Fail(vyrel_types::ErrGameEventDataEmpty());
  return {};
}

bool IsClientError(const base::Error& err) {
  for (const base::Error* sentinel :
       {&vyrel_types::ErrGameReserved(), &vyrel_types::ErrDeinitializeTimer(), &vyrel_types::ErrGameNameEmpty(),
        &vyrel_types::ErrGameNameInvalid()}) {
    if (err.Is(*sentinel)) return true;
  }
  return false;
}

}  // namespace

base::Result<std::string> convertJsonToString(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_object()) {
    auto text = base::JsonMarshal(value);
    return text ? *text : std::string();
  }
  return base::Fail(vyrel_types::ErrValueNotStringOrJson());
}

VyrelHandler::VyrelHandler(std::shared_ptr<vyrelModel> model, std::shared_ptr<ipc::ipcService> ipc, Clock clock)
    : model_(std::move(model)), ipc_(std::move(ipc)), clock_(clock ? std::move(clock) : Clock(WallClock)) {}

HandlerResultShowError VyrelHandler::Forward(const char* key, int kind, base::Result<std::string> payload,
                                             base::JsonAny value, bool showError) {
  ipc::Response res = ipc_->MultiAppVyrelPostEncoded(kind, std::move(payload));
  // No status at all means the request never got an answer: as for an unreachable core.
  int status = res.Status == 0 ? 500 : static_cast<int>(res.Status);
  if (res.Err) base::LogDebug("%s: %s", key, res.Err->Text());
  return Answer(key, std::move(value), status, std::move(res.Err), showError);
}

HandlerResultShowError VyrelHandler::HandleGameEvent(GameEvent& event) {
  if (auto st = CheckEvent(event); !st) return BadRequest("game_event", st.error());
  return Forward("game_event", ipc::GameEventRequest, base::JsonMarshal(event), event, true);
}

HandlerResultShowError VyrelHandler::HandleMultipleEvents(vyrel_types::MultipleGameEvents& events) {
  if (auto st = events.Game.CheckValidity(); !st) return BadRequest("multiple_game_events", st.error());
  for (const GameEvent& original : events.Events) {
    GameEvent copy = original;
    if (copy.Game.empty()) copy.Game = events.Game;
    if (auto st = CheckEvent(copy); !st) {
      base::LogDebug("game_event: %s", st.error().Text());
      return Answer("multiple_game_event", {}, 400, st.error(), true);
    }
  }
  return Forward("multiple_game_event", ipc::MultipleGameEventsRequest, base::JsonMarshal(events), events, true);
}

HandlerResultShowError VyrelHandler::HandleCsGoEvent(const std::string& body) {
  vyrel_types::GameEventWithRawDataString raw{"CSGO", "STATE-UPDATE", body};
  return Forward("csgo_game_event", ipc::GameEventRawDataRequest, base::JsonMarshal(raw), body, true);
}

HandlerResultShowError VyrelHandler::HandleDota2Event(const std::string& body) {
  vyrel_types::GameEventWithRawDataString raw{"DOTA2", "STATE-UPDATE", body};
  return Forward("dota2_game_event", ipc::GameEventRawDataRequest, base::JsonMarshal(raw), body, true);
}

HandlerResultShowError VyrelHandler::HandleGameHeartbeat(vyrel_types::Game& game) {
  if (auto st = game.Game.CheckValidity(); !st) return BadRequest("game_heartbeat", st.error());
  GameEvent heartbeat;
  heartbeat.Game = game.Game;
  heartbeat.Event = "HEARTBEAT";
  heartbeat.DataJson = nlohmann::json::object();
  return Forward("game_heartbeat", ipc::GameEventRequest, base::JsonMarshal(heartbeat), game, false);
}

HandlerResultShowError VyrelHandler::HandleStopGame(vyrel_types::Game& game) {
  if (auto st = game.Game.CheckValidity(); !st) return BadRequest("stop_game", st.error());
  return Forward("stop_game", ipc::StopGameRequest, base::JsonMarshal(game), game, true);
}

HandlerResultShowError VyrelHandler::handleSetGameMetadata(vyrel_types::GameMetadata& metadata, bool external) {
  constexpr const char* kKey = "game_metadata";
  if (auto st = metadata.Game.CheckValidity(); !st) return BadRequest(kKey, st.error());
  if (external && haveTooManyGamesBeenRegisteredRecently(metadata.Game)) {
    return Answer(kKey, {}, 429, vyrel_types::ErrTooManyGames(), true);
  }
  if (auto st = model_->CreateOrUpdateGameMetadata(metadata); !st) {
    if (IsClientError(st.error())) return BadRequest(kKey, st.error());
    return Answer(kKey, {}, 500, st.error(), false);
  }
  return Answer(kKey, metadata, 200, std::nullopt, true);
}

HandlerResultShowError VyrelHandler::HandleGetGameMetadata(const std::string& id) {
  constexpr const char* kKey = "game_metadata";
  vyrel_types::GameName game(id);
  // The name reaches only bound parameters, but a bad one is the caller's fault, not ours.
  if (auto st = game.CheckValidity(); !st) return Answer(kKey, {}, 400, st.error(), true);
  auto stored = model_->GetGameMetadata(game);
  if (!stored) {
    if (stored.error().Is(vyrel_types::ErrGameNotRegistered())) {
      return Answer(kKey, {}, 404, stored.error(), true);
    }
    return Answer(kKey, {}, 500, stored.error(), false);
  }
  return Answer(kKey, *stored, 200, std::nullopt, false);
}

bool VyrelHandler::haveTooManyGamesBeenRegisteredRecently(const std::string& game) {
  int64_t now = clock_();
  if (now < cooldownEnds_.load()) return true;
  std::lock_guard<std::mutex> lock(timesGamesRegisteredMutex_);
  TimesGamesRegistered[now].push_back(game);
  std::set<std::string> names;
  for (auto it = TimesGamesRegistered.begin(); it != TimesGamesRegistered.end();) {
    if (it->first < now - kRegistrationWindowSeconds) {
      it = TimesGamesRegistered.erase(it);
      continue;
    }
    names.insert(it->second.begin(), it->second.end());
    ++it;
  }
  if (names.size() < kRegistrationGameLimit) return false;
  cooldownEnds_.store(now + kCooldownSeconds);
  base::LogDebug("timesGamesRegistered: %v, nonRemovedGames: %v", TimesGamesRegistered.size(),
                 std::vector<std::string>(names.begin(), names.end()));
  return true;
}

}  // namespace tova::publicapi::vyrel
