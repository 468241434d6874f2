// The Riot Games scanner, scanner id 7: "League of Legends", "Legends of Runeterra" and
// "VALORANT", each found through the product settings file the Riot client keeps for it. It is
// unsupported and not installed on this platform, so a scan never asks it for games.
#pragma once

#include <memory>
#include <string>

#include "lib/base/error.h"
#include "tova/application_library/scanners/scanner.h"

namespace tova::application_library::scanners {

// The install folder of product `productId` under the Riot folder `riotFolder`, from
// Metadata/<id>.live/<id>.live.product_settings.yaml; empty when the file does not exist.
base::Result<std::string> getRiotGamePath(ioutils::IUtils& fs, const std::string& productId,
                                          const std::string& riotFolder);

// The games of the Riot folder `riotFolder`, in table order; an error ends the walk and comes
// with the games found before it. What GamesFromScanner runs when the client is installed.
std::pair<std::vector<SimpleScannerGame>, base::Status> RiotGamesInFolder(ioutils::IUtils& fs,
                                                                          const std::string& riotFolder);

base::Result<std::shared_ptr<GameLibraryScannerI>> NewRiotScanner(ioutils::IUtils* fs, std::string programDataFolder);
// With the environment's "PROGRAMDATA" (read here, once) as the program-data folder.
base::Result<std::shared_ptr<GameLibraryScannerI>> NewRiotScannerWithOsProgramData(ioutils::IUtils* fs);

}  // namespace tova::application_library::scanners
