// The Battle.net scanner, scanner id 4. The launcher counts as installed when
// "$HOME/Library/Application Support/Battle.net" exists (a status failure other than "does not
// exist" counts too); its games are then the items `mdfind` finds for the launcher's bundle
// identifiers, less the launcher's own applications. Neither the folder nor `mdfind` exists on
// this platform, so the scanner reports not installed and starts nothing.
#pragma once

#include <memory>
#include <string>

#include "lib/base/error.h"
#include "tova/application_library/scanners/scanner.h"

namespace tova::application_library::scanners {

// The command line the shell runs for the search (99 characters).
std::string BlizzardQueryCommand();

// The entries of the search's output, one path a line, in output order.
std::vector<SimpleScannerGame> BlizzardGamesFromOutput(std::string_view output);

base::Result<std::shared_ptr<GameLibraryScannerI>> NewBlizzardScanner(
    std::shared_ptr<const ::platform::registry::IRegistry> registry, ioutils::IUtils* fs,
    executils::IExec* execUtils, std::string homeDir);

}  // namespace tova::application_library::scanners
