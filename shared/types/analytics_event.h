// One analytics event as every service program hands it on: a name, the user it concerns (often
// empty) and its properties, values of any JSON kind.
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/base/json.h"

namespace types {

struct AnalyticsEvent {
  std::string Event;                              // "event": the event's name
  std::string UserID;                             // "user_id"
  std::map<std::string, nlohmann::json> Properties;  // "properties"
  bool operator==(const AnalyticsEvent&) const = default;
  static base::JsonFields JsonDecl();
};

}  // namespace types
