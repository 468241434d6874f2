// The game-event service: the rules under which games, their events and their handlers enter
// and leave the hub's store, and the reads that hand stored handlers to the core.
//
// The service keeps no state between calls; everything lives in the store. It has no lock of
// its own and may be called from any task: the store makes single rows of racing registrations
// and replaces an event's game-level handlers in one transaction.
//
// Errors: a failure that is the caller's fault (bad name, reserved row, a rule of the game-event
// types, a bad handler) is marked with vyrel_types::CallerFault and keeps the identity of the
// rule's sentinel; the public API answers it 400 with its text, anything else 500.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "shared/event_distribution/event_distributor.h"
#include "shared/types/vyrel_types/types.h"
#include "tova/publicapi/vyrel/vyrel_handler.h"
#include "tova/user/user.h"
#include "tova/vyrel/frontend_data_manipulator.h"
#include "tova/vyrel/vyrel_storage/vyrel_storage.h"

namespace tova::vyrel {

using vyrel_types::EventName;
using vyrel_types::GameName;

// What the service needs of the hub's user service: the id of the current user, the owner of
// user-level bindings.
class userProvider {
 public:
  virtual ~userProvider() = default;
  virtual base::Result<std::int64_t> CurrentUserID() = 0;
};
// The hub's user service as the provider.
std::shared_ptr<userProvider> CurrentUserFrom(std::shared_ptr<tova::user::Provider> users);

// The core's limit on handler source, and on what one binding may store in all.
inline constexpr std::size_t kMaxHandlerTextBytes = 1 << 20;
inline constexpr std::size_t kMaxBindingTextBytes = 4 << 20;

const base::Error& ErrHandlerNotObject();  // "Each handler must be a JSON object"

// Turns the binding's handler objects into handler texts (HandlerDatas), in order. Keys with a
// character outside A-Z a-z 0-9 - _ are dropped; an "rgb-zoned-device" handler with a zone
// becomes one handler per matching rgb-N-zone specifier; a per-key bitmap without zone gets
// zone "all". The objects are changed in place (the answer echoes them). Every error is the
// caller's: a non-object, a device-type or zone that is not text, a text over
// kMaxHandlerTextBytes or texts over kMaxBindingTextBytes in all.
base::Status processIncomingEventHandlerData(vyrel_types::GameEventWithMultipleHandlers& binding);

// The public API reaches it as its vyrelModel.
class vyrelService final : public publicapi::vyrel::vyrelModel {
 public:
  // `distributor` is the hub's "local" relay. `frontendDataService` builds and checks the
  // binding editor's data; none: a realDataManipulatorService over `storage`.
  vyrelService(std::shared_ptr<vyrel_storage::dbStorage> storage, std::shared_ptr<userProvider> users,
               std::shared_ptr<::event_distribution::IEventDistributor> distributor,
               std::shared_ptr<vyrelFrontendDataManipulatorInterface> frontendDataService = nullptr);

  // Registers the event (creating its game on first use) or updates a registered one; the basic
  // flag also updates range, visibility and reserved flag. Broadcasts EVENT_VYREL_NEW_DATA when
  // a game or event row was made.
  base::Status CreateOrUpdateRegisteredEvent(const vyrel_types::GameEventPairWithEventMetadata& event,
                                             bool updateBasic) override;
  // Registers the game if needed and stores its metadata; stored options win over given ones.
  base::Status CreateOrUpdateGameMetadata(const vyrel_types::GameMetadata& metadata) override;
  // The stored metadata. A game that is not stored fails with an error that is both
  // vyrel_types::ErrGameNotRegistered() and tova::db::ErrNoRows().
  base::Result<vyrel_types::GameMetadata> GetGameMetadata(const GameName& game) override;
  base::Status RemoveEvent(const GameName& game, const EventName& event) override;
  // The removed pairs (events that had bindings), in store order.
  base::Result<std::vector<vyrel_types::GameEventPair>> RemoveGameAndEvents(const GameName& game) override;
  base::Status EnableOrDisableGame(const GameName& game, bool enabled) override;
  void SendVyrelNewDataNotification(const GameName& game, const EventName& event) override;

  // Prepares the handler texts, registers the event and replaces its game-level bindings;
  // user-level bindings stay.
  base::Status BindEventHandlers(vyrel_types::GameEventWithMultipleHandlers& binding) override;
  // The event with its game-level texts and the current user's user-level texts.
  base::Result<vyrel_types::GameEventWithBothHandlerLevels> GetEventWithAllHandlers(const GameName& game,
                                                                                   const EventName& event) override;
  base::Result<vyrel_types::GameEventWithBothHandlerLevels> getEventWithAllHandlers(const GameName& game,
                                                                                   const EventName& event,
                                                                                   std::int64_t userId);
  // Every event with at least one binding, as the core loads them at its start.
  base::Result<vyrel_types::GameEventListWithBothHandlerLevels> GetAllGameEventPairsWithHandlerData() override;

  // The binding editor's devices: each device of the core's list with, per user-visible game,
  // its events' slots under the device's main product id, its templates and custom zones.
  base::Result<std::vector<vyrel_types::VyrelDevice>> FillInHandlersForDrevon3VyrelDevices(
      const vyrel_types::Drevon3VyrelDeviceList& list) override;
  // Validates the editor's save, then replaces the current user's handlers of the request's
  // product on the game's user-visible events in one transaction (a failure keeps the former
  // ones), and reads each event of the request back. Every error is internal; nothing is
  // broadcast (the caller forwards the list to the core).
  base::Result<vyrel_types::GameEventListWithBothHandlerLevels> SetUserHandlersForDeviceAndGame(
      const vyrel_types::HandlersForEventForGame& data) override;

  // Replaces the game's timeline entries in one transaction: entries of unregistered events are
  // skipped, and so are reserved ones (whose entries also stay) unless includeReserved.
  base::Status SetTimelineEvents(const vyrel_types::TimelineEventList& list, bool includeReserved) override;
  // Replaces the game's rules in one transaction; a rule key keeps its id (and so every user's
  // choice), a new key gets a new one, the sort order is the list position.
  base::Status SetAutoclipRules(const vyrel_types::AutoclipRuleList& list) override;
  base::Result<vyrel_types::AutoclipRuleList> GetAutoclipRulesForCurrentUser(const GameName& game) override;
  base::Status SetAutoclipSettingsForCurrentUser(const vyrel_types::AutoclipSettingsData& setting) override;
  // Every game with rules, by name in byte order.
  base::Result<std::vector<vyrel_types::AutoclipGameSettings>> GetAllAutoclipSettingsForCurrentUser() override;
  base::Result<vyrel_storage::Options> GetGameIntegrationGamesOptions(const GameName& game) override;
  // The given options win over stored ones; "VOICE_DETECT" broadcasts EVENT_VOICECLIP_CHANGED.
  base::Status SetGameIntegrationGamesOptions(const GameName& game, const vyrel_storage::Options& options) override;

 private:
  struct registration {
    bool created = false;  // this call made the game or the event row: it broadcasts
  };
  base::Result<registration> registerEvent(const vyrel_types::GameEventPairWithEventMetadata& event,
                                           bool updateBasic);

  std::shared_ptr<vyrel_storage::dbStorage> vyrelStorage;
  std::shared_ptr<userProvider> userService;
  std::shared_ptr<::event_distribution::IEventDistributor> distributor;
  std::shared_ptr<vyrelFrontendDataManipulatorInterface> frontendDataService;
};

// The store as the main API's game-integration rows read it; forwards each read unchanged.
std::shared_ptr<publicapi::vyrel::vyrelStorage> StorageView(std::shared_ptr<vyrel_storage::dbStorage> storage);

}  // namespace tova::vyrel
