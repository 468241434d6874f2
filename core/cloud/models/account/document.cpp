// The account document: its JSON form and how it is built from the core database.
#include <atomic>

#include "core/cloud/models/account/account.h"
#include "core/db/cloud.h"
#include "core/db/configurations.h"
#include "core/db/devices.h"
#include "core/db/keyvalue_datastore/keyvalue_datastore.h"
#include "core/db/macros.h"
#include "core/db/user_devices.h"
#include "lib/base/log.h"

namespace core::cloud::models::account {

base::JsonFields Configuration::JsonDecl() {
  using C = Configuration;
  return {"Configuration",
          {base::JsonField<&C::Id>("id"), base::JsonField<&C::Name>("name"), base::JsonField<&C::Settings>("settings"),
           base::JsonField<&C::UndeployedSettings>("undeployedSettings"), base::JsonField<&C::Bindings>("bindings"),
           base::JsonField<&C::CloudLastUpdatedAt>("cloud_last_updated_at"),
           base::JsonField<&C::IsDeleted>("is_deleted")}};
}

base::JsonFields Device::JsonDecl() {
  using D = Device;
  return {"Device",
          {base::JsonField<&D::Id>("id"), base::JsonField<&D::Name>("name"),
           base::JsonField<&D::Configurations>("configurations"), base::JsonField<&D::Hidden>("hidden"),
           base::JsonField<&D::OptimizedFor>("optimized_for"),
           base::JsonField<&D::CloudLastUpdatedAt>("cloud_last_updated_at")}};
}

base::JsonFields Client::JsonDecl() {
  return {"Client",
          {base::JsonField<&Client::GUID>("GUID"), base::JsonField<&Client::AppVersion>("app_version"),
           base::JsonField<&Client::SchemaVersion>("schema_version")}};
}

base::JsonFields Metadata::JsonDecl() {
  return {"Metadata", {base::JsonField<&Metadata::UpdatedAt>("updated_at"), base::JsonField<&Metadata::client>("client")}};
}

base::JsonFields Application::JsonDecl() {
  using A = Application;
  return {"Application",
          {base::JsonField<&A::Name>("name"), base::JsonField<&A::ConfigId>("config_id"),
           base::JsonField<&A::DeviceId>("device_id"), base::JsonField<&A::DeviceName>("device_name")}};
}

base::JsonFields Account::JsonDecl() {
  using A = Account;
  return {"Account",
          {base::JsonField<&A::Devices>("devices"), base::JsonField<&A::Macros>("macros"),
           base::JsonField<&A::metadata>("metadata"), base::JsonField<&A::Apps>("apps"),
           base::JsonField<&A::NeedToSync>("need_to_sync")}};
}

namespace {

std::atomic<std::shared_ptr<AccountFactoryInterface>>& FactorySlot() {
  static std::atomic<std::shared_ptr<AccountFactoryInterface>> slot{std::make_shared<AccountFactory>()};
  return slot;
}

// The user's mutable configurations of the device, deleted ones included, in name order.
std::vector<Configuration> DocumentConfigurations(std::int64_t deviceId, std::int64_t userId) {
  std::vector<Configuration> out;
  auto stored = db::ConfigurationsForDevice(deviceId, userId, true);
  if (!stored) {
    base::LogError("cloud/createAccount: error reading configurations of device %v: %v", deviceId, stored.error());
    return out;
  }
  for (const auto& c : *stored) {
    if (c.Mutable == 0) continue;
    out.push_back(Configuration{.Id = c.Id,
                                .Name = c.Name,
                                .Settings = c.Settings,
                                .UndeployedSettings = c.UndeployedSettings,
                                .Bindings = c.Bindings,
                                .CloudLastUpdatedAt = c.CloudLastUpdatedAt,
                                .IsDeleted = c.IsDeleted != 0 ? 1 : 0});
  }
  return out;
}

}  // namespace

std::shared_ptr<AccountFactoryInterface> Factory() { return FactorySlot().load(); }
void SetFactory(std::shared_ptr<AccountFactoryInterface> factory) {
  FactorySlot().store(factory ? std::move(factory) : std::make_shared<AccountFactory>());
}

std::pair<Account, base::Status> AccountFactory::createAccount(std::int64_t userId) {
  Account account;
  auto links = db::AllUserDevices(userId);
  if (!links) return {std::move(account), base::Fail(links.error())};
  for (const auto& link : *links) {
    Device device;
    device.Id = link.DeviceId;
    if (auto record = db::FindDeviceById(link.DeviceId)) device.Name = record->Name;
    device.Configurations = DocumentConfigurations(link.DeviceId, userId);
    device.Hidden = link.Hidden;
    device.OptimizedFor = link.OptimizedFor;
    device.CloudLastUpdatedAt = link.CloudLastUpdatedAt;
    account.Devices.push_back(std::move(device));
  }
  if (auto macros = db::MacrosForUser(userId, true)) account.Macros = std::move(*macros);
  if (auto state = db::GetSyncInfo(userId)) account.metadata.UpdatedAt = state->info.CloudLastUpdatedAt;
  if (auto guid = db::keyvalue_datastore::GetAppUUID()) account.metadata.client.GUID = *guid;
  if (auto version = db::keyvalue_datastore::GetAppVersion()) account.metadata.client.AppVersion = *version;
  if (auto schema = db::keyvalue_datastore::GetSchemaVersion()) account.metadata.client.SchemaVersion = *schema;
  return {std::move(account), {}};
}

}  // namespace core::cloud::models::account
