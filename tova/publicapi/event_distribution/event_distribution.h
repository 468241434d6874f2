// The hub's relays: one process-wide registry from name to relay. "local" carries /eventing and
// /sock of the main API and is the IEventDistributor of hub services; "external" carries
// /externalSock. Nothing passes from one to the other.
#pragma once

#include <memory>
#include <string_view>

#include "shared/event_distribution/event_distributor.h"

namespace tova::publicapi::event_distribution {

using ::event_distribution::EventDistributor;
using ::event_distribution::EventRegistrationHandler;
using ::event_distribution::IEventDistributor;

inline constexpr std::string_view kLocalRelay = "local";
inline constexpr std::string_view kExternalRelay = "external";

// The relay registered under `name`, made (not started) when there is none. Safe from any task.
std::shared_ptr<EventDistributor> CreateDistributor(std::string_view name);

}  // namespace tova::publicapi::event_distribution
