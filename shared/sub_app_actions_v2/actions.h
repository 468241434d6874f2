// The bindable actions that sub-applications announce for the controls of devices, each with
// its current value, as the core stores them and the client and sub-applications exchange them.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/json.h"

namespace sub_app_actions_v2 {

// "toggle", "finite-range", "infinite-range", "list", "trigger", or a type of a newer
// sub-application.
using ActionType = std::string;
using Tag = std::string;
using SupportedSubApp = std::string;

struct LocalizationData {
  std::string Locale;
  std::string LocalizationText;
  bool operator==(const LocalizationData&) const = default;
  static base::JsonFields JsonDecl() {
    return {"LocalizationData",
            {base::JsonField<&LocalizationData::Locale>("locale"),
             base::JsonField<&LocalizationData::LocalizationText>("localizationText")}};
  }
};

struct SAActionV2 {
  std::string Id;
  SupportedSubApp SubAppName;
  std::string ActionName;
  sub_app_actions_v2::ActionType ActionType;
  std::vector<Tag> Tags;
  nlohmann::json Value;     // any JSON value
  nlohmann::json Metadata;  // any JSON value; null when there is none
  LocalizationData Localization;
  static base::JsonFields JsonDecl() {
    return {"SAActionV2",
            {base::JsonField<&SAActionV2::Id>("id"), base::JsonField<&SAActionV2::SubAppName>("subAppName"),
             base::JsonField<&SAActionV2::ActionName>("actionName"), base::JsonField<&SAActionV2::ActionType>("actionType"),
             base::JsonField<&SAActionV2::Tags>("tags"), base::JsonField<&SAActionV2::Value>("value"),
             base::JsonField<&SAActionV2::Metadata>("metadata"), base::JsonField<&SAActionV2::Localization>("localization")}};
  }
};

// One sub-application's whole set of actions, as it posts them to the core.
struct SubAppActionV2API {
  SupportedSubApp SubAppName;
  std::vector<SAActionV2> Actions;
  static base::JsonFields JsonDecl() {
    return {"SubAppActionV2API",
            {base::JsonField<&SubAppActionV2API::SubAppName>("subAppName"),
             base::JsonField<&SubAppActionV2API::Actions>("actions")}};
  }
};

}  // namespace sub_app_actions_v2
