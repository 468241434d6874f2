// The envelope of every event-socket frame and of every item on an in-process manager's queue,
// and the records that events carry.
//
// Written as {"event":"NAME","data":...} in that order without blanks; "data" is null when the
// sender gives no payload. Readers keep "data" as a generic value (numbers as doubles) and each
// handler decodes it into the record it expects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/json_any.h"

namespace eventing {

struct Message {
  std::string Event;
  nlohmann::json Data;

  static base::JsonFields JsonDecl() {
    return {"Message", {base::JsonField<&Message::Event>("event"), base::JsonField<&Message::Data>("data")}};
  }
};

// The data of EVENT_SOCKET_AUTHENTICATION_TOKEN.
struct SocketAuthenticationData {
  std::string Token;

  static base::JsonFields JsonDecl() {
    return {"SocketAuthenticationData", {base::JsonField<&SocketAuthenticationData::Token>("token")}};
  }
};

// The data of EVENT_SOCKET_SUBSCRIPTION, which a socket client sends its server whenever the
// events it takes change: the server relays it only messages of those `events` (a client that
// never subscribed gets every message) from the moment it answers EVENT_SOCKET_SUBSCRIBED with
// the subscription's `serial`, and tells it in EVENT_SOCKET_LISTENERS whether some other client
// or the server's in-process manager takes each of `listeners`, events the client sends, so
// that it can leave unmade what nobody takes. The server relays none of these messages.
struct SocketSubscriptionData {
  std::vector<std::string> Events;
  std::vector<std::string> Listeners;
  std::int64_t Serial = 0;

  static base::JsonFields JsonDecl() {
    return {"SocketSubscriptionData",
            {base::JsonField<&SocketSubscriptionData::Events>("events"),
             base::JsonField<&SocketSubscriptionData::Listeners>("listeners"),
             base::JsonField<&SocketSubscriptionData::Serial>("serial")}};
  }
};

// The data of EVENT_SOCKET_SUBSCRIBED: the serial of the subscription that holds from now on.
struct SocketSubscribedData {
  std::int64_t Serial = 0;

  static base::JsonFields JsonDecl() {
    return {"SocketSubscribedData", {base::JsonField<&SocketSubscribedData::Serial>("serial")}};
  }
};

// The encoded envelope of `event` with `payload` (none: null data). Fails with the encoder's
// error when the payload has no JSON form.
base::Result<std::string> BuildMessage(std::string_view event, const base::JsonAny& payload);

// What a server answers a subscription message with, EVENT_SOCKET_SUBSCRIBED with its serial
// (for servers that take no subscription, such as test stand-ins of a parent); nullopt for any
// other frame.
std::optional<std::string> ConfirmSubscription(std::string_view frame);

// Reads one frame: a JSON object whose "event" is a string (missing: the empty name).
base::Result<Message> ParseMessage(std::string_view frame);

// The event name of a frame that starts as BuildMessage writes it ({"event":"NAME", with a name
// without escapes), read without parsing the frame; nullopt for any other frame, which only
// ParseMessage can read. Lets a receiver pass over a message no handler of its takes.
std::optional<std::string_view> PeekEventName(std::string_view frame);

inline constexpr std::string_view EVENT_SOCKET_AUTHENTICATION_REQUESTED = "EVENT_SOCKET_AUTHENTICATION_REQUESTED";
inline constexpr std::string_view EVENT_SOCKET_AUTHENTICATION_TOKEN = "EVENT_SOCKET_AUTHENTICATION_TOKEN";
inline constexpr std::string_view EVENT_NEW_CLIENT_CONNECTED = "EVENT_NEW_CLIENT_CONNECTED";
// Client to server: SocketSubscriptionData. Server to client: SocketSubscribedData, and an
// object of the asked event names, each true while someone takes it.
inline constexpr std::string_view EVENT_SOCKET_SUBSCRIPTION = "EVENT_SOCKET_SUBSCRIPTION";
inline constexpr std::string_view EVENT_SOCKET_SUBSCRIBED = "EVENT_SOCKET_SUBSCRIBED";
inline constexpr std::string_view EVENT_SOCKET_LISTENERS = "EVENT_SOCKET_LISTENERS";
inline constexpr std::string_view EVENT_SUB_APP_READY = "EVENT_SUB_APP_READY";
inline constexpr std::string_view EVENT_APPLICATIONS_SCANNED = "EVENT_APPLICATIONS_SCANNED";
inline constexpr std::string_view EVENT_FOREGROUND_APP_CHANGE = "EVENT_FOREGROUND_APP_CHANGE";
inline constexpr std::string_view EVENT_FOREGROUND_APP_OR_LOADOUT_CHANGE = "EVENT_FOREGROUND_APP_OR_LOADOUT_CHANGE";
inline constexpr std::string_view EVENT_LOADOUT_MODIFIED = "EVENT_LOADOUT_MODIFIED";
inline constexpr std::string_view EVENT_LOADOUTS_REMOVE_AUTO_CREATED_CONFIGS = "EVENT_LOADOUTS_REMOVE_AUTO_CREATED_CONFIGS";
inline constexpr std::string_view EVENT_KVE_COMMAND_BINDING = "EVENT_KVE_COMMAND_BINDING";
inline constexpr std::string_view EVENT_KEYBOARD_SHORTCUT = "EVENT_KEYBOARD_SHORTCUT";
inline constexpr std::string_view EVENT_GLIMSYNC_TRIGGER = "EVENT_GLIMSYNC_TRIGGER";
inline constexpr std::string_view EVENT_GLIMSYNC_RESETIDLE = "EVENT_GLIMSYNC_RESETIDLE";
inline constexpr std::string_view EVENT_LOCALE_CHANGED = "EVENT_LOCALE_CHANGED";
inline constexpr std::string_view EVENT_APP_SETTING_CHANGED = "EVENT_APP_SETTING_CHANGED";
inline constexpr std::string_view EVENT_DREVON_DEVICE_PRECONNECTION_COMPLETE = "EVENT_DREVON_DEVICE_PRECONNECTION_COMPLETE";
inline constexpr std::string_view EVENT_SUB_APP_ACTIONS_DATA_CHANGED = "EVENT_SUB_APP_ACTIONS_DATA_CHANGED";
inline constexpr std::string_view EVENT_TIMELINE_EVENTS = "EVENT_TIMELINE_EVENTS";
inline constexpr std::string_view EVENT_AUTOCLIP_RULES = "EVENT_AUTOCLIP_RULES";
inline constexpr std::string_view EVENT_DEVICE_LOADOUT_CONFIGURATION_SETTINGS_CHANGED =
    "EVENT_DEVICE_LOADOUT_CONFIGURATION_SETTINGS_CHANGED";
inline constexpr std::string_view EVENT_GLOBAL_DEVICE_SETTINGS_CHANGED = "EVENT_GLOBAL_DEVICE_SETTINGS_CHANGED";
inline constexpr std::string_view EVENT_DEVICE_STATUS_CHANGED = "EVENT_DEVICE_STATUS_CHANGED";
inline constexpr std::string_view EVENT_TASKBAR_NOTIFICATION_CLICK = "EVENT_TASKBAR_NOTIFICATION_CLICK";
inline constexpr std::string_view EVENT_TASKBAR_MENU_ITEM_CLICK = "EVENT_TASKBAR_MENU_ITEM_CLICK";

}  // namespace eventing
