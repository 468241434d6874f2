// The configuration operations of the lighting API.
#include "glimSync/publicapi/config_handler/config_handler.h"

#include "lib/base/format.h"

namespace glimSync::publicapi::config_handler {

namespace {

// Turns whatever went wrong into status 500 with the error kept as the message, so an unknown
// configuration id also answers 500, not 404.
HandlerResult Failed(base::Error err) { return HandlerResult{.result = {}, .status = 500, .err = std::move(err)}; }

HandlerResult Answered(base::JsonAny result) { return HandlerResult{.result = std::move(result), .status = 200, .err = std::nullopt}; }

// The argument is put into the sentence: "configuration mutator" gives "the configuration mutator
// is not available".
HandlerResult Unavailable(const char* service) { return Failed(base::Error(std::string("the ") + service + " is not available")); }

}  // namespace

configHandler::configHandler(std::shared_ptr<AllDevicesCache> allDevicesCache,
                             std::shared_ptr<ConfigDbService> configDbService, std::shared_ptr<ConfigAdapter> configAdapter,
                             EditingServices editing)
    : AllDevicesCache_(std::move(allDevicesCache)),
      ConfigDbService_(std::move(configDbService)),
      ConfigAdapter_(std::move(configAdapter)),
      editing_(std::move(editing)) {
  // The edits dereference the lock without checking it, so one must exist from construction on. A
  // lock made here orders only this handler's edits; other code that changes the current
  // configuration is kept out only when both are given the same mutex.
  if (!editing_.currentConfigLock) editing_.currentConfigLock = std::make_shared<std::mutex>();
}

// Does nothing without a preview renderer and reports no status, so a preview cannot fail the
// operation that asked for it.
void configHandler::queuePreview(const std::string& configId, const std::string& mode) {
  if (editing_.DeradorPreviewRendering) editing_.DeradorPreviewRendering->StartPreviewGeneration({configId, mode});
}

base::Result<cfg::ConfigurationDataForFrontend> configHandler::view(
    const cfg::GlimSyncConfiguration& config, const std::vector<GlimSyncZoneUniqueIdentifier>& zoneIds) {
  // The adapter returns data and status side by side; the data is dropped when the status is a
  // failure, so callers get either a view or an error.
  auto [data, st] = ConfigAdapter_->GetFrontendConfigDataFromConfig(config, zoneIds);
  if (!st) return base::Fail(st.error());
  return data;
}

HandlerResult configHandler::GetActiveConfigs() {
  auto configs = ConfigDbService_->GetActiveConfigs();
  if (!configs) return Failed(configs.error());
  // Read once and reused, so the views in one answer cover the same zones. It is read even when
  // there are no configurations, so a failing zone store fails an empty list too.
  auto zoneIds = AllDevicesCache_->GetAllZoneIds();
  if (!zoneIds) return Failed(zoneIds.error());
  std::vector<cfg::ConfigurationDataForFrontend> views;
  views.reserve(configs->size());
  for (const cfg::GlimSyncConfiguration& config : *configs) {
    auto one = view(config, *zoneIds);
    if (!one) return Failed(one.error());
    views.push_back(std::move(*one));
  }
  return Answered(base::JsonAny(views));
}

// Takes no lock, so it can answer an edit that is already saved but not yet rendered.
HandlerResult configHandler::GetCurrentConfig() {
  auto config = ConfigDbService_->GetCurrentConfig();
  if (!config) return Failed(config.error());
  auto zoneIds = AllDevicesCache_->GetAllZoneIds();
  if (!zoneIds) return Failed(zoneIds.error());
  auto one = view(*config, *zoneIds);
  if (!one) return Failed(one.error());
  return Answered(base::JsonAny(*one));
}

HandlerResult configHandler::GetConfigById(const UrlVars& vars) {
  auto it = vars.find("configId");
  // A missing `configId` is passed on as an empty id; the store's answer decides the result.
  auto config = ConfigDbService_->GetConfigById(it == vars.end() ? std::string() : it->second, false, false);
  if (!config) return Failed(config.error());
  auto zoneIds = AllDevicesCache_->GetAllZoneIds();
  if (!zoneIds) return Failed(zoneIds.error());
  auto one = view(*config, *zoneIds);
  if (!one) return Failed(one.error());
  return Answered(base::JsonAny(*one));
}

HandlerResult configHandler::ApplyConfigUpdate(const UrlVars& vars, ConfigurationUpdatePayload& body) {
  // Checked before the lock and the first read, so nothing is saved that could not then be
  // rendered. Either missing service gives the same message.
  if (!editing_.ConfigMutator || !editing_.DeradorRendering) return Unavailable("configuration mutator");
  auto it = vars.find("mode");
  const std::string mode = it == vars.end() ? std::string() : it->second;
  // Declared outside the locked block because the preview and the answer use the edited record
  // after the lock is released.
  cfg::GlimSyncConfiguration config;
  {
    // Read, change, save and render as one step: a concurrent edit waits and starts from this
    // one's saved result.
    std::lock_guard lock(*editing_.currentConfigLock);
    auto current = ConfigDbService_->GetCurrentConfig();
    if (!current) return Failed(current.error());
    config = std::move(*current);
    // The mutator changes `config` in place and saves it. The mode is not checked here, so a bad
    // one comes back as the mutator's error.
    if (auto st = editing_.ConfigMutator->ApplyConfigurationUpdateToConfiguration(config, body.ConfigurationUpdateData, mode,
                                                                                  body.SelectionInfo, true);
        !st)
      return Failed(st.error());
    // Rendering stays under the lock so that the devices receive edits in the order they were
    // saved. A failure here answers 500, but the saved edit stays.
    if (auto st = editing_.DeradorRendering->RenderConfiguration(config); !st) return Failed(st.error());
  }
  // Reached only after a successful render, and outside the lock, so queueing does not hold up the
  // next edit.
  queuePreview(config.Id, mode);
  return Answered(base::JsonAny(config));
}

HandlerResult configHandler::SetIdleTimeout(SetIdleTimePayload& body) {
  if (!editing_.ConfigMutator || !editing_.DeradorRendering) return Unavailable("configuration mutator");
  cfg::GlimSyncConfiguration config;
  {
    std::lock_guard lock(*editing_.currentConfigLock);
    auto current = ConfigDbService_->GetCurrentConfig();
    if (!current) return Failed(current.error());
    config = std::move(*current);
    if (auto st = editing_.ConfigMutator->UpdateIdleTimeoutInConfiguration(config, body.IdleTimeMs); !st) return Failed(st.error());
    if (auto st = editing_.DeradorRendering->RenderConfiguration(config); !st) return Failed(st.error());
  }
  // The request carries no mode; the idle time concerns the idle layer, so that preview is the one
  // renewed.
  queuePreview(config.Id, "idle");
  return Answered(base::JsonAny(config));
}

// Works on the configuration named by `configId`, current or not, and renders nothing.
HandlerResult configHandler::ApplyMetadataUpdate(const UrlVars& vars, cfg::ConfigurationMetadataUpdateData& body) {
  if (!editing_.ConfigMutator || !editing_.IPCNotifier) return Unavailable("configuration mutator");
  auto it = vars.find("configId");
  const std::string id = it == vars.end() ? std::string() : it->second;
  cfg::GlimSyncConfiguration config;
  {
    // The same lock: a rename of the current configuration must not be saved over by an edit
    // that read it before.
    std::lock_guard lock(*editing_.currentConfigLock);
    auto found = ConfigDbService_->GetConfigById(id, false, false);
    if (!found) return Failed(found.error());
    config = std::move(*found);
    if (auto st = editing_.ConfigMutator->ApplyMetadataUpdateToConfiguration(config, body); !st) return Failed(st.error());
  }
  // The core is told only when the update carries a name. The record is already saved by then, so
  // a failed notice answers 500 with the new name in place.
  if (body.Name) {
    if (auto st = editing_.IPCNotifier->SendConfigRenamed(id); !st) return Failed(st.error());
  }
  return Answered(base::JsonAny(config));
}

namespace {

std::string Var(const UrlVars& vars, const char* name) {
  auto it = vars.find(name);
  return it == vars.end() ? std::string() : it->second;
}

}  // namespace

// Takes no lock here: the manager takes it itself, and locking the same `std::mutex` twice on one
// thread is undefined behaviour, typically a deadlock.
HandlerResult configHandler::SetCurrentConfigById(const UrlVars& vars) {
  if (!editing_.CurrentConfigManager) return Unavailable("current configuration manager");
  auto now = editing_.CurrentConfigManager->SetCurrentConfigById(Var(vars, "configId"));
  if (!now) return Failed(now.error());
  return Answered(base::JsonAny(*now));
}

// Callers must have checked the mutator, the notifier and the manager, which are used here without
// a check. Nothing is undone on failure: a failed switch leaves the new configuration stored and
// its previews queued, and a failed notice leaves it current as well.
HandlerResult configHandler::createFrom(const std::string& name, const cfg::GlimSyncConfiguration& source) {
  auto [created, st] = editing_.ConfigMutator->CreateConfig(name, source);
  if (!st) return Failed(st.error());
  for (const char* mode : {"base", "idle", "reactive"}) queuePreview(created.Id, mode);
  if (auto now = editing_.CurrentConfigManager->SetCurrentConfigById(created.Id); !now) return Failed(now.error());
  if (auto sent = editing_.IPCNotifier->SendConfigCreated(created.Id); !sent) return Failed(sent.error());
  // As created: the switch that followed is not reflected in its `isCurrent`.
  return Answered(base::JsonAny(created));
}

HandlerResult configHandler::CreateNewConfig(NewConfigurationPayload& body) {
  if (!editing_.CurrentConfigManager) return Unavailable("current configuration manager");
  if (!editing_.ConfigMutator || !editing_.IPCNotifier) return Unavailable("configuration mutator");
  // The default is hidden, so it has its own call; the lookup by id with both flags false would
  // not find it.
  auto source = ConfigDbService_->GetDefaultConfigData();
  if (!source) return Failed(source.error());
  return createFrom(body.Name, *source);
}

HandlerResult configHandler::DuplicateConfig(const UrlVars& vars, NewConfigurationPayload& body) {
  if (!editing_.CurrentConfigManager) return Unavailable("current configuration manager");
  if (!editing_.ConfigMutator || !editing_.IPCNotifier) return Unavailable("configuration mutator");
  // With both flags false, a hidden or deleted configuration cannot be the source of a copy.
  auto source = ConfigDbService_->GetConfigById(Var(vars, "configId"), false, false);
  if (!source) return Failed(source.error());
  return createFrom(body.Name, *source);
}

HandlerResult configHandler::DeleteConfig(const UrlVars& vars) {
  if (!editing_.CurrentConfigManager) return Unavailable("current configuration manager");
  if (!editing_.ConfigMutator || !editing_.IPCNotifier) return Unavailable("configuration mutator");
  const std::string id = Var(vars, "configId");
  // Needed even when another configuration is being deleted: without the current id the handler
  // cannot tell whether a switch must come first, so a failure ends the request.
  auto current = ConfigDbService_->GetCurrentConfigId();
  if (!current) return Failed(base::Errorf("Error in GetCurrentConfigId: %w", current.error()));
  if (*current == id) {
    // The devices must never show a deleted configuration: another one becomes current first.
    auto next = ConfigDbService_->GetNextConfigIdThatIsNotThisId(id);
    // When no other active configuration exists the request ends here, so the last one cannot be
    // deleted while it is current.
    if (!next) return Failed(base::Errorf("Error in GetNextConfigIdThatIsNotThisId: %w", next.error()));
    if (auto now = editing_.CurrentConfigManager->SetCurrentConfigById(*next); !now)
      return Failed(base::Errorf("Error in SetCurrentConfigById: %w", now.error()));
  }
  // A failure from here on leaves an earlier switch in place. The prefix names the step, as in
  // "Error in DeleteConfig: database is locked".
  if (auto st = editing_.ConfigMutator->DeleteConfig(id); !st) return Failed(base::Errorf("Error in DeleteConfig: %w", st.error()));
  if (auto st = editing_.IPCNotifier->SendConfigDeleted(id); !st)
    return Failed(base::Errorf("Error in SendConfigDeleted: %w", st.error()));
  return Answered(base::JsonAny());
}

}  // namespace glimSync::publicapi::config_handler
