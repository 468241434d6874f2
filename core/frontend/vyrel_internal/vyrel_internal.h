// The internal game-event routes of the core UI API: the hub forwards what games post to its
// public game-event API, and its own binding edits, to these twelve routes under
// "/vyrelInternal/". Eight of them go through the gameEventHandler request kind, which serves
// one request of a game at a time under that game's request lock, held across the whole handler
// (dispatches included), so one game's slow handlers hold up only its own requests; the other
// four use the ordinary kinds and take no lock of their own.
//
// Only the hub calls these routes, through the core API's guard; they answer no
// "Access-Control-Allow-Origin", so no web page may read what they do.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "core/frontend/communication/wrappers.h"
#include "core/frontend/outgoing/outgoing_model.h"
#include "core/game_events/device_hooks.h"
#include "core/game_events/services.h"
#include "core/frontend/web/web.h"
#include "lib/base/error.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "shared/types/vyrel_types/types.h"

namespace core::frontend::vyrel_internal {

// The core database's map of every launchable companion application by id.
class LaunchableAppsReaderI {
 public:
  virtual ~LaunchableAppsReaderI() = default;
  virtual base::Result<std::map<std::string, vyrel_types::LaunchableDrevonAppMetadata>>
  GetAllLaunchableDrevonAppMetadatasAsMap() = 0;
};

// What the OLED check needs of a device record found by its id.
struct DeviceRecordState {
  std::int64_t Connected = 0;
  std::uint32_t ConnectedProductId = 0;
};
class DeviceRecordFinderI {
 public:
  virtual ~DeviceRecordFinderI() = default;
  // The record with that id; an error when there is none.
  virtual base::Result<DeviceRecordState> Find(std::int64_t id) = 0;
};

struct InternalRouteServices {
  std::shared_ptr<LaunchableAppsReaderI> launchableApps;
  std::shared_ptr<DeviceRecordFinderI> devices;
};

// Both over the core database.
InternalRouteServices DatabaseRouteServices();

// The client push model as the game-event dispatcher uses it: a game's initialisation changes
// reach the desktop client as "vyrelGameInitializationChanged".
class DispatcherPushModel final : public core::game_events::PushModelI {
 public:
  explicit DispatcherPushModel(std::shared_ptr<outgoing::IOutgoingModel> model) : model_(std::move(model)) {}
  void VyrelGameInitializationChanged(const std::string& game, bool initialized) override {
    (void)model_->VyrelGameInitializationChanged(game, initialized);
  }

 private:
  std::shared_ptr<outgoing::IOutgoingModel> model_;
};

// Registers the twelve routes, in their fixed order.
void RegisterVyrelInternalRoutes(web::Server& server, InternalRouteServices services);

// A JSON text value unchanged, an object encoded back to JSON text; anything else is the error
// "passed value not string or JSON object".
base::Result<std::string> convertJsonToString(const nlohmann::json& value);

// The game-event request locks. A request holds its game's lock across its handler; every route
// but the three that carry one event of one game (which edit bindings, stop games or merge the
// lighting of several events) also holds the binding lock, so those stay one at a time across
// games. Lock order: the binding lock, then a game's request lock, then (in dispatch) the game's
// dispatch lock. A game's entry lives while a request holds it.
class GameRequestLock {
 public:
  GameRequestLock(const std::string& game, bool withBindingLock);
  ~GameRequestLock();
  GameRequestLock(const GameRequestLock&) = delete;
  GameRequestLock& operator=(const GameRequestLock&) = delete;

  struct Slot;
  // How many requests hold or wait for the game's lock.
  static int Users(const std::string& game);

 private:
  std::unique_lock<std::mutex> binding_;
  std::string game_;
  std::shared_ptr<Slot> slot_;
};

// The game a request record names, and whether its route carries one event of one game.
template <class T>
const std::string& RequestGame(const T& record) {
  if constexpr (requires { record.Metadata.Game; }) {
    return record.Metadata.Game;
  } else {
    return record.Game;
  }
}
template <class T>
inline constexpr bool kOneEventRoute = std::is_same_v<T, vyrel_types::GameEvent> ||
                                       std::is_same_v<T, vyrel_types::GameEventWithRawDataString> ||
                                       std::is_same_v<T, core::game_events::AutoclipData>;

inline constexpr std::string_view kCouldNotParseParams =
    "Could not parse request params. Either submit form params or supply JSON in request body with "
    "\"application/json\" set in Content-Type field.";
inline constexpr std::string_view kCallerHungUp = "The caller hung up before the request could run.";
inline constexpr std::string_view kNoFormParams =
    "No form params found.  Either submit form params or supply JSON in request body with "
    "\"application/json\" set in Content-Type field.";

// The request kind of the game-event routes: a JSON body under any content type that contains
// "application/json", else the form values (first value of each key) read into the record.
template <class T>
web::RouteHandler gameEventHandler(std::function<communication::ShowOutcome(T&)> fn) {
  return web::ContextHandler([fn = std::move(fn)](web::Context& c) {
    auto shown = [](std::string_view message) {
      return communication::handleResponseShowError("", {}, true, base::Error::New(std::string(message)));
    };
    T record{};
    if (base::strings::Contains(c.Request.headers.Get("Content-Type"), "application/json")) {
      (void)base::JsonUnmarshal(c.Request.body, record);  // decoding errors are not reported
    } else {
      if (c.FormError) return shown(kCouldNotParseParams);
      bool any = false;
      for (const auto& [key, value] : c.Params) any = any || !value.empty();
      if (!any) return shown(kNoFormParams);
      auto params = base::JsonMarshal(c.Params);
      if (!params) return shown("Could not marshal params");
      if (!base::JsonUnmarshal(*params, record)) return shown("Could not unmarshal JSON");
    }
    // Decoding touches nothing shared; the lock is taken once the record names its game.
    GameRequestLock lock(RequestGame(record), !kOneEventRoute<T>);
    // The hub gives a request up after its bound and tells the game it failed; a request that
    // waited for the game's earlier ones past that point is not applied late.
    if (c.Request.ClientGone()) {
      base::LogDebug("Dropping a request of game %s: its caller hung up while it waited",
                     base::EscapeLogText(RequestGame(record)));
      return shown(kCallerHungUp);
    }
    communication::ShowOutcome o = fn(record);
    return communication::handleResponseShowError(o.key, o.value, o.show, o.err);
  });
}

}  // namespace core::frontend::vyrel_internal
