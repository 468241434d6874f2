#include "core/utils/spotify_auth_status/spotify_auth_status.h"

#include <atomic>
#include <filesystem>
#include <system_error>

#include "lib/base/format.h"
#include "lib/base/log.h"

namespace core::utils::spotify_auth_status {

namespace {
std::atomic<bool> authStatus{false};
}  // namespace

bool SpotifyAuthStatus() { return authStatus.load(); }
void SetSpotifyAuthStatus(bool authenticated) { authStatus.store(authenticated); }

base::Status DeleteSpotifyToken(std::shared_ptr<frontend::outgoing::IOutgoingModel> outgoing, const std::string& tokenFile) {
  SetSpotifyAuthStatus(false);
  if (!outgoing) outgoing = std::make_shared<frontend::outgoing::OutgoingModel>();
  if (auto st = outgoing->SpotifyAuthStatus(false); !st) base::LogError("Error pushing the Spotify status: %v", st.error());
  if (tokenFile.empty()) return {};
  std::error_code ec;
  std::filesystem::remove(tokenFile, ec);  // a missing file is not an error
  if (ec) return base::Fail(base::Errorf("remove %s: %s", tokenFile, ec.message()));
  return {};
}

}  // namespace core::utils::spotify_auth_status
