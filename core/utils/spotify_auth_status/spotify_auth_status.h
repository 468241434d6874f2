// Whether the client's Spotify account counts as signed in, for the life of the process (false
// at start; the core UI API reports and sets it), and the sign-out that clears it.
#pragma once

#include <memory>
#include <string>

#include "core/frontend/outgoing/outgoing_model.h"
#include "lib/base/error.h"

namespace core::utils::spotify_auth_status {

bool SpotifyAuthStatus();
void SetSpotifyAuthStatus(bool authenticated);

// Sets the status to false, pushes SpotifyAuthStatus(false) to the client (through `outgoing`,
// the process-wide push model when null) and removes the token file at `tokenFile` when one is
// given (this platform keeps none). A missing file is no error; another removal error is
// returned.
base::Status DeleteSpotifyToken(std::shared_ptr<frontend::outgoing::IOutgoingModel> outgoing = nullptr,
                                const std::string& tokenFile = "");

}  // namespace core::utils::spotify_auth_status
