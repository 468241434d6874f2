// The installation record, gathered in its fixed order.
#include "core/cloud/installation.h"

#include "core/config/config.h"
#include "core/db/devices.h"
#include "core/db/keyvalue_datastore/keyvalue_datastore.h"
#include "core/device/handler.h"
#include "core/models/application/application.h"
#include "core/models/configuration/configuration.h"
#include "core/utils/localization/localization.h"
#include "shared/os_version/os_version.h"

namespace core::cloud {

// The JSON keys are written out separately from the member names, so renaming a member leaves the
// report's format alone. A new member has to be listed here to be part of it.
base::JsonFields DeviceInfo::JsonDecl() {
  using T = DeviceInfo;
  return {"DeviceInfo",
          {base::JsonField<&T::Device>("Device"), base::JsonField<&T::FullName>("FullName"),
           base::JsonField<&T::ProductId>("ProductId"), base::JsonField<&T::UniqueId>("UniqueId"),
           base::JsonField<&T::Firmware>("Firmware"), base::JsonField<&T::NumberOfConfigs>("NumberOfConfigs"),
           base::JsonField<&T::Hidden>("Hidden"), base::JsonField<&T::Connected>("Connected"),
           base::JsonField<&T::FirstConnectionTime>("FirstConnectionTime")}};
}

base::JsonFields InstallationInfo::JsonDecl() {
  using T = InstallationInfo;
  return {"InstallationInfo",
          {base::JsonField<&T::GUID>("GUID"), base::JsonField<&T::User>("User"),
           base::JsonField<&T::AppVersion>("AppVersion"), base::JsonField<&T::Platform>("Platform"),
           base::JsonField<&T::Locale>("Locale"), base::JsonField<&T::AutoStartup>("AutoStartup"),
           base::JsonField<&T::NotificationsDisabled>("NotificationsDisabled"),
           base::JsonField<&T::DownloadBeforeNotify>("DownloadBeforeNotify"),
           base::JsonField<&T::AnalyticsOptedIn>("AnalyticsOptedIn"), base::JsonField<&T::Devices>("Devices"),
           base::JsonField<&T::Applications>("Applications")}};
}

namespace {

// The application device type: asked on its product id whether connected or not.
constexpr int64_t kApplicationDeviceType = 6;

// Chooses the product id to ask. Type 6 uses ProductId even when Connected is 0; another type uses
// ConnectedProductId, but only when Connected is 1. Otherwise the result is empty and the handler
// is not called.
std::string UniqueIdOf(core::device::IDeviceHandler* handler, const core::domains::Device& d) {
  if (!handler) return {};
  int64_t pid = 0;
  if (d.DeviceType == kApplicationDeviceType) {
    pid = d.ProductId;
  } else if (d.Connected == 1) {
    pid = d.ConnectedProductId;
  } else {
    return {};
  }
  auto [value, err] = handler->EvalDeviceFunction(static_cast<uint32_t>(pid), "get_unique_id");
  // An error, a missing value and a value that is not a string all become an empty id, so a device
  // that doesn't answer can't fail the whole record.
  if (err || !value || !value->is_string()) return {};
  return value->get<std::string>();
}

}  // namespace

// Each source given by the caller wins over its process-wide default. Version, UUID, user, device
// list and system version are required, and a failure returns at once, dropping what was gathered.
// A missing configuration model, application model or config only leaves the matching fields at
// their defaults.
base::Result<InstallationInfo> GetInstallationInfo(const InstallationSources& sources) {
  InstallationInfo info;
  // 1. Version and UUID.
  auto version = core::db::keyvalue_datastore::GetAppVersion();
  if (!version) return base::Fail(version.error());
  auto uuid = core::db::keyvalue_datastore::GetAppUUID();
  if (!uuid) return base::Fail(uuid.error());
  info.AppVersion = *version;
  info.GUID = *uuid;
  // 2. The user.
  auto users = sources.users ? sources.users : core::models::user::Service();
  if (!users) return base::Fail("no user service");
  auto user = users->GetCurrent();
  if (!user) return base::Fail(user.error());
  info.User = *user;
  // 3. and 4. The devices.
  auto devices = sources.userDevicesIncludingHidden
                     ? sources.userDevicesIncludingHidden(user->Id)
                     : core::db::userDevicesHelper(user->Id, core::db::kAllUserDevicesClause);
  if (!devices) return base::Fail(devices.error());
  auto configurations = sources.configurations ? sources.configurations : core::models::configuration::Instance();
  auto handler = sources.devices ? sources.devices : core::device::DeviceHandlerInstance();
  for (const auto& d : *devices) {
    DeviceInfo di;
    di.Device = d.Name;
    di.FullName = d.FullName;
    di.ProductId = static_cast<uint32_t>(d.ProductId);
    if (configurations) {
      // A failed lookup leaves the count at 0, which then reads the same as a device without
      // configurations.
      if (auto configs = configurations->ConfigurationsForDevice(user->Id, d.Id)) di.NumberOfConfigs = configs->size();
    }
    di.UniqueId = UniqueIdOf(handler.get(), d);
    // Only the first physical device's firmware is reported, even when several are linked; with
    // none the field stays empty.
    if (!d.PhysicalDevices.empty()) di.Firmware = d.PhysicalDevices.front().Firmware.Version;
    di.Hidden = d.Hidden;
    // Connected is a number in the database record and only 1 counts, the same test UniqueIdOf
    // makes.
    di.Connected = d.Connected == 1;
    di.FirstConnectionTime = d.FirstConnectionTime;
    info.Devices.push_back(std::move(di));
  }
  // 5. The applications.
  auto applications = sources.applications ? sources.applications : core::models::application::Instance();
  // A null model is tolerated and leaves the list empty, but a model that fails to list its
  // applications fails the record.
  if (applications) {
    auto apps = applications->ApplicationsForUser(user->Id);
    if (!apps) return base::Fail(apps.error());
    for (const auto& a : *apps) info.Applications.push_back(a.Name);
  }
  // 6. The system.
  std::shared_ptr<os_version::IVersionModel> os = sources.os;
  // There is no process-wide instance to fall back on, so a fresh model is made for this call.
  if (!os) os = std::make_shared<os_version::VersionModel>();
  auto platform = os->GetOSVersion();
  if (!platform) return base::Fail(platform.error());
  info.Platform = *platform;
  // 7. Preferences and the locale.
  auto config = sources.config ? sources.config : core::config::Get();
  // Without a config the four flags stay false, so NotificationsDisabled then reads as
  // notifications being on.
  if (config) {
    info.AutoStartup = config->IsAutoStartup();
    info.NotificationsDisabled = config->NotificationsDisabled();
    info.DownloadBeforeNotify = config->DownloadBeforeNotifyPreference();
    info.AnalyticsOptedIn = config->AnalyticsOptedIn();
  }
  info.Locale = sources.locale ? sources.locale() : core::utils::localization::GetLocale();
  return info;
}

}  // namespace core::cloud
