// An application model for tests: answers ApplicationsForUser from `apps`, records every Create
// as "<name>|<path>|<image>|<library path>|<unique id>|<icon style>|<scanner id>" and gives the
// new application an id of "app-<n>", and records AssociateAppToConfig as "link <app> <config>";
// a Create of a name in `failCreate` fails.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/models/application/application.h"

namespace core::models::application::testing {

// Stands in for the model in tests of code that uses it. Create and AssociateAppToConfig write to
// one shared log under mu_; the other changing operations succeed without a trace. The public
// fields are read without the lock, so set them before the calls start.
class RecordingInstance : public InstanceI {
 public:
  // Returned as it stands: Create does not add to it, so a test that needs a new application
  // listed must add it here.
  std::vector<domains::Application> apps;
  std::optional<base::Error> failList;
  std::set<std::string> failCreate;

  std::vector<std::string> Created() {
    std::lock_guard lock(mu_);
    return created_;
  }

  base::Result<std::vector<domains::Application>> ApplicationsForUser(std::int64_t) override {
    // While set, this error wins over `apps`.
    if (failList) return base::Fail(*failList);
    return apps;
  }
  base::Result<domains::Application> Create(std::int64_t, const std::string& name, const std::string& path,
                                            const std::string& imagePath, const std::string& libraryDirectory,
                                            const std::string& uniqueId, const std::string& specialIconCss,
                                            std::int64_t scannerType) override {
    // Refused before the counter moves and before anything is logged, so Created does not show the
    // attempt and the next success takes the next number.
    if (failCreate.contains(name)) return base::Fail("hub refused " + name);
    std::lock_guard lock(mu_);
    domains::Application app;
    // The counter is raised first, so the first application is "app-1".
    app.Id = "app-" + std::to_string(++apps_);
    // Empty fields keep their bars: a Create with just the name Alpha and scanner 0 is logged as
    // "Alpha||||||0".
    created_.push_back(name + "|" + path + "|" + imagePath + "|" + libraryDirectory + "|" + uniqueId + "|" +
                       specialIconCss + "|" + std::to_string(scannerType));
    app.Name = name;
    app.Path = path;
    app.ImagePath = imagePath;
    app.LibraryPath = libraryDirectory;
    app.LibraryGameUniqueId = uniqueId;
    app.SpecialIconCss = specialIconCss;
    app.ScannerId = scannerType;
    return app;
  }
  base::Status AssociateAppToConfig(std::string_view appId, std::string_view configId) override {
    std::lock_guard lock(mu_);
    // Goes into the same list as the creates, so a test can check that an application was created
    // before it was linked.
    created_.push_back("link " + std::string(appId) + " " + std::string(configId));
    return {};
  }
  base::Status AssociateAppToSoftwareConfig(std::string_view, std::string_view, std::string_view) override { return {}; }
  base::Status Delete(std::string_view) override { return {}; }
  base::Status DissociateAllAppsForConfig(std::string_view) override { return {}; }
  base::Status DissociateAppFromConfig(std::string_view, std::string_view) override { return {}; }
  base::Status DissociateAppFromSoftwareConfig(std::string_view, std::string_view) override { return {}; }
  std::vector<domains::Application> GetAllAppsFromLoadouts() override { return apps; }
  base::Result<std::string> GetConfigAlreadyUsingApplication(std::string_view, std::string_view, std::int64_t,
                                                             std::int64_t) override {
    // Answers that no other configuration uses the application.
    return std::string();
  }
  void Initialize(std::shared_ptr<settingsService>, std::shared_ptr<eventing::IEventManager>) override {}

 private:
  std::mutex mu_;
  std::vector<std::string> created_;
  int apps_ = 0;
};

}  // namespace core::models::application::testing
