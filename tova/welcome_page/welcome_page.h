// The welcome page: on the very first run of an installation the hub opens the maker's welcome
// page in the user's browser, tagged with the installation identifier and the marketing campaign
// of the command line, and reports the redirect to analytics.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "lib/base/error.h"
#include "shared/executils/executils.h"
#include "tova/setting/setting_functions/setting_functions.h"

namespace tova::config {
class ConfigI;
}
namespace tova::application_metadata {
class Service;
}

namespace tova::welcome_page {

inline constexpr std::string_view kInstallIDPrefix = "tovainst_";

// Whether this start found the installation new (it decides before this step).
class metadataService {
 public:
  virtual ~metadataService() = default;
  virtual bool IsFirstRun() const = 0;
};

// The three entries of the hub configuration the page needs.
class configService {
 public:
  virtual ~configService() = default;
  virtual bool SkipOpenWelcomePage() const = 0;
  virtual std::string Campaign() const = 0;
  virtual std::string WelcomePageURL() const = 0;
};

using Tracker = setting::setting_functions::Tracker;
using Event = setting::setting_functions::Event;

// Fails, opening nothing, with the first of "metadata service cannot be nil", "config cannot be
// nil", "install ID cannot be empty", "exec utility cannot be nil", "analytics tracker cannot be
// nil". Then, only on a first run with the skip flag off, opens
//   WelcomePageURL + "/" + installID without "tovainst_" [+ "?utm_campaign=" + campaign]
// (the campaign escaped as a query component) and tracks "External Redirect". Returns whether
// it opened the page, and an error: false with LoadURL's when that fails (no event then), true
// with the tracker's otherwise.
std::pair<bool, std::optional<base::Error>> LoadWelcomePageOnFirstRun(const metadataService* metadata, const configService* config,
                                             const std::string& installID, executils::IExec* exec, Tracker* tracker);

// The hub's own services as the page reads them; each must outlive the adapter.
std::unique_ptr<metadataService> FromApplicationMetadata(const application_metadata::Service& metadata);
std::unique_ptr<configService> FromConfig(const config::ConfigI& config);

}  // namespace tova::welcome_page
