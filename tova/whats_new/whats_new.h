// The what's-new notes of the hub's releases, from the maker's content-delivery network: the
// list of releases that have notes, the choice of the release whose notes fit a hub version, and
// those notes. The test-content switch picks the test host instead of the production one.
//
// Releases compare by Semantic Versioning 2.0.0 precedence. A release enters the notes' address
// only as the canonical text of a parsed version, so it cannot carry "/" or "..".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "tova/utils/json/json.h"

namespace web {
class HttpClient;
}

namespace tova::whats_new {

using Object = utils::json::Object;

class urlSource {
 public:
  virtual ~urlSource() = default;
  virtual std::string GetReleasesURL() const = 0;
  virtual std::string GetContentForReleaseURL(std::string_view release) const = 0;
};

// "<base>whatsnew/releases.json" and "<base>whatsnew/<release>/whats_new.json", the base the test
// host while the switch is on (read at every call; a missing one counts as off).
struct ContentURL final : urlSource {
  ContentURL(std::function<bool()> isTest, std::string testBase, std::string productionBase)
      : IsTestContentEnabled(std::move(isTest)), TestBaseURL(std::move(testBase)), ProductionBaseURL(std::move(productionBase)) {}
  std::function<bool()> IsTestContentEnabled;
  std::string TestBaseURL;
  std::string ProductionBaseURL;
  std::string GetReleasesURL() const override;
  std::string GetContentForReleaseURL(std::string_view release) const override;

 private:
  std::string base() const;
};

// Safe for concurrent use (the client is); keeps no state.
struct ContentSource {
  std::shared_ptr<web::HttpClient> Client;
  std::shared_ptr<const urlSource> URLSource;

  // The published list; a list that is missing or null fails with
  // "invalid data returned from S3 bucket".
  base::Result<std::vector<std::string>> GetReleases() const;
  // The newest release not newer than `version` (parsed strictly, its pre-release part dropped),
  // in canonical form; "0.0.0" when none is. A release that does not parse counts as 0.0.0.
  base::Result<std::string> GetMostRecentValidReleaseFor(std::string_view version) const;
  // The notes of the release GetMostRecentValidReleaseFor picks for `version`.
  base::Result<Object> GetContentForRelease(std::string_view version) const;
};

}  // namespace tova::whats_new
