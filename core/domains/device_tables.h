// Records of the core's small device tables: device filter predicates, feature splashes,
// featured games and wireless-audio boot pairs.
#pragma once

#include <cstdint>
#include <string>

#include "lib/base/json.h"

namespace core::domains {

// One stored predicate of the device connection filter (a row of device_filters).
struct FilterPredicate {
  std::string Id;    // the row id as the database gives it, in decimal
  int64_t Type = 0;  // the filter's predicate kind
  std::string Data;  // the predicate's operand, JSON text
  static base::JsonFields JsonDecl() {
    return {"FilterPredicate",
            {base::JsonField<&FilterPredicate::Id>("id"), base::JsonField<&FilterPredicate::Type>("type"),
             base::JsonField<&FilterPredicate::Data>("data")}};
  }
};

// Whether the client has shown a feature's announcement, and for which version.
struct FeatureSplashInfo {
  std::string Feature;
  int64_t Shown = 0;
  std::string Version;
  static base::JsonFields JsonDecl() {
    return {"FeatureSplashInfo",
            {base::JsonField<&FeatureSplashInfo::Feature>("feature"), base::JsonField<&FeatureSplashInfo::Shown>("shown"),
             base::JsonField<&FeatureSplashInfo::Version>("version")}};
  }
};

// A featured game of the game library with its id in each game store (empty where it has
// none). No JSON form.
struct FeaturedGameInfo {
  int64_t Id = 0;
  std::string Name;
  std::string SteamAppId;
  std::string OriginAppId;
  std::string GogGalaxyAppId;
  std::string BlizzardAppId;
  std::string TwitchAppId;
  std::string WindowsGameExplorerAppId;
  std::string RiotAppId;
  std::string UPlayAppId;
  std::string EpicAppId;
};

// A wireless-audio transmitter and receiver pair with the product ids and flags used to update
// them. The "laoder" keys are the client's.
struct AvneraDevice {
  int64_t TXProductId = 0;
  int64_t TXBootloaderFlags = 0;
  int64_t TXUpdateId = 0;
  std::string TXName;
  int64_t RXProductId = 0;
  int64_t RXBootloaderFlags = 0;
  int64_t RXUpdateId = 0;
  std::string RXName;
  std::string DisplayName;  // the transmitter's full name
  static base::JsonFields JsonDecl() {
    return {"AvneraDevice",
            {base::JsonField<&AvneraDevice::TXProductId>("tx_id"),
             base::JsonField<&AvneraDevice::TXBootloaderFlags>("tx_bootlaoder_flag"),
             base::JsonField<&AvneraDevice::TXUpdateId>("tx_update_id"), base::JsonField<&AvneraDevice::TXName>("tx_name"),
             base::JsonField<&AvneraDevice::RXProductId>("rx_id"),
             base::JsonField<&AvneraDevice::RXBootloaderFlags>("rx_bootlaoder_flag"),
             base::JsonField<&AvneraDevice::RXUpdateId>("rx_update_id"), base::JsonField<&AvneraDevice::RXName>("rx_name"),
             base::JsonField<&AvneraDevice::DisplayName>("display_name")}};
  }
};

}  // namespace core::domains
