// The what's-new releases and their notes.
#include "tova/whats_new/whats_new.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

#include "lib/base/log.h"
#include "lib/base/semver.h"

namespace tova::whats_new {

namespace {

struct releasesDocument {
  std::optional<std::vector<std::string>> Releases;
  static base::JsonFields JsonDecl() {
    return {"whats_new.releasesDocument", {base::JsonField<&releasesDocument::Releases>("releases")}};
  }
};

base::Error NoSource() { return base::Error("no HTTP client or address provider"); }

}  // namespace

std::string ContentURL::base() const {
  return IsTestContentEnabled && IsTestContentEnabled() ? TestBaseURL : ProductionBaseURL;
}

std::string ContentURL::GetReleasesURL() const { return base() + "whatsnew/" + "releases.json"; }

std::string ContentURL::GetContentForReleaseURL(std::string_view release) const {
  return base() + "whatsnew/" + std::string(release) + "/" + "whats_new.json";
}

base::Result<std::vector<std::string>> ContentSource::GetReleases() const {
  if (!Client || !URLSource) return base::Fail(NoSource());
  releasesDocument doc;
  if (auto st = utils::json::FetchJSON(*Client, URLSource->GetReleasesURL(), doc); !st) return base::Fail(st.error());
  if (!doc.Releases) return base::Fail(base::Error(std::string(utils::json::kInvalidBucketData)));
  return std::move(*doc.Releases);
}

base::Result<std::string> ContentSource::GetMostRecentValidReleaseFor(std::string_view version) const {
  auto releases = GetReleases();
  if (!releases) return base::Fail(releases.error());
  auto current = base::semver::Parse(version);
  if (!current) return base::Fail(current.error());
  // A hub at 2.4.0-beta.3 gets the notes of 2.4.0.
  current->pre.clear();

  std::vector<base::semver::Version> versions;
  versions.reserve(releases->size());
  for (const auto& text : *releases) {
    auto parsed = base::semver::Parse(text);
    if (!parsed) {
      base::LogDebug("Could not parse semver release version from WN releases");
      versions.emplace_back();
      continue;
    }
    versions.push_back(std::move(*parsed));
  }
  std::stable_sort(versions.begin(), versions.end(),
                   [](const base::semver::Version& a, const base::semver::Version& b) { return a.GT(b); });
  for (const auto& v : versions) {
    if (v.LTE(*current)) return v.String();
  }
  return std::string("0.0.0");
}

base::Result<Object> ContentSource::GetContentForRelease(std::string_view version) const {
  auto release = GetMostRecentValidReleaseFor(version);
  if (!release) return base::Fail(release.error());
  Object notes;
  if (auto st = utils::json::FetchJSON(*Client, URLSource->GetContentForReleaseURL(*release), notes); !st) {
    return base::Fail(st.error());
  }
  return notes;
}

}  // namespace tova::whats_new
