// The core setting "leagueClientRootCertificate": the PEM file of the root certificate the League
// of Legends client's local API is checked against, given by the installation (command line
// only, never a saved row). A relative path is taken against the installation folder.
#pragma once

#include <string>
#include <string_view>

#include "core/config/config.h"

namespace core::config {

inline constexpr std::string_view kDefaultLeagueClientRootCertificate = "league_client_root.pem";

// The setting of a configuration built by Init or Build; the default in the installation folder
// for any other ConfigI.
std::string LeagueClientRootCertificatePath(const ConfigI& config);

}  // namespace core::config
