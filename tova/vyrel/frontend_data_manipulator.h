// The binding editor's data: for every connected device, each user-visible game and event with
// its lighting, vibration and screen slots (the handler in force, the game's default, presets,
// zones), the templates per product, and the check of what the editor sends back.
//
// All editor data is keyed by a device's main product id, so the components of one product
// share their entries. Everything is rebuilt from the store on each request; nothing is cached.
// The service holds only the store and may be called from any task.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "shared/types/vyrel_types/types.h"
#include "tova/vyrel/vyrel_storage/vyrel_storage.h"

namespace tova::vyrel {

// main product id -> game -> event -> the event's slots.
using EditorEntries =
    std::map<std::int64_t, std::map<vyrel_types::GameName, std::map<vyrel_types::EventName, vyrel_types::HandlerForEvent>>>;
// product id -> game -> templates, in store order.
using TemplateMap = std::map<std::int64_t, std::map<vyrel_types::GameName, std::vector<vyrel_types::VyrelTemplateDef>>>;
// game -> event -> device-type specifier -> zone names.
using DefaultHandlerZones =
    std::map<std::string, std::map<std::string, std::map<std::string, std::vector<std::string>>>>;

// The empty entries with the side tables recorded the first time each game is seen.
struct InitialEditorData {
  EditorEntries entries;
  std::map<vyrel_types::GameName, std::string> displayNames;
  std::map<vyrel_types::GameName, bool> enabled;
  std::map<vyrel_types::GameName, vyrel_types::LaunchableDrevonAppMetadata> launchableMetadata;
  std::map<vyrel_types::GameName, std::string> localLogoPaths;
};

// Slot levels as the editor sees them.
inline constexpr std::string_view kLevelNone = "none";

// The product ids whose templates the editor shows, in device order: each device's product id
// when not 0, then its main product id when not 0 and different.
std::vector<std::int64_t> TemplateProductIds(const std::vector<vyrel_types::VyrelDevice>& devices);

class vyrelFrontendDataManipulatorInterface {
 public:
  virtual ~vyrelFrontendDataManipulatorInterface() = default;
  // One entry per device's main product id, game and valid event, every slot at level "none"
  // with the event's placeholder as handler and default. A store failure: the error alone.
  virtual base::Result<InitialEditorData> createAllInitialData(
      const std::vector<vyrel_types::GameAndEventsWithDisplayKeys>& games,
      const std::vector<vyrel_types::VyrelDevice>& devices, const DefaultHandlerZones& zones,
      const std::map<std::string, vyrel_types::LaunchableDrevonAppMetadata>& launchable) = 0;
  // Fills the slots from the stored bindings, in store order; `entries` is changed in place and
  // left as it was when the store fails.
  virtual base::Status loadDbHandlerData(const std::vector<vyrel_types::VyrelDevice>& devices,
                                         EditorEntries& entries) = 0;
  // The templates of the devices' product ids and, where different, main product ids.
  virtual base::Result<TemplateMap> makeTemplateMap(const std::vector<vyrel_types::VyrelDevice>& devices) = 0;
  // Drops the events the core drives from its developer-local bindings.
  virtual void removeHax0rBoundEvents(const std::vector<vyrel_types::GameEventPair>& pairs,
                                      const std::vector<vyrel_types::VyrelDevice>& devices,
                                      EditorEntries& entries) = 0;
  // Checks a user save, stopping at the first failure; default handlers are not checked.
  virtual base::Status validateHandlerData(const vyrel_types::HandlersForEventForGame& data) = 0;
};

class realDataManipulatorService final : public vyrelFrontendDataManipulatorInterface {
 public:
  explicit realDataManipulatorService(std::shared_ptr<vyrel_storage::dbStorage> storage)
      : vyrelStorage(std::move(storage)) {}

  base::Result<InitialEditorData> createAllInitialData(
      const std::vector<vyrel_types::GameAndEventsWithDisplayKeys>& games,
      const std::vector<vyrel_types::VyrelDevice>& devices, const DefaultHandlerZones& zones,
      const std::map<std::string, vyrel_types::LaunchableDrevonAppMetadata>& launchable) override;
  base::Status loadDbHandlerData(const std::vector<vyrel_types::VyrelDevice>& devices,
                                 EditorEntries& entries) override;
  base::Result<TemplateMap> makeTemplateMap(const std::vector<vyrel_types::VyrelDevice>& devices) override;
  void removeHax0rBoundEvents(const std::vector<vyrel_types::GameEventPair>& pairs,
                              const std::vector<vyrel_types::VyrelDevice>& devices, EditorEntries& entries) override;
  base::Status validateHandlerData(const vyrel_types::HandlersForEventForGame& data) override;

 private:
  std::shared_ptr<vyrel_storage::dbStorage> vyrelStorage;
};

}  // namespace tova::vyrel
