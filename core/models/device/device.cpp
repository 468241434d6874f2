// The device records' model: derived fields, the user views and the connection state.
#include "core/models/device/device.h"

#include <algorithm>

#include "core/db/devices.h"
#include "core/db/physical_device_state.h"
#include "core/device/handler.h"
#include "core/device/support/declaration.h"
#include "core/device/support/functions.h"
#include "core/device/support/service.h"
#include "lib/base/format.h"
#include "lib/base/log.h"

namespace core::models::device {

namespace {

constexpr std::int64_t kApplicationDevice = 6;
// The lighting-sync loop's request binding a handle to a device record id.
constexpr int kGlimSyncBindHandleToDevice = 9;

std::uint32_t U32(std::int64_t v) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) & 0xFFFFFFFFu); }

std::string ChildDeviceName(const domains::Device& d) {
  for (const auto& c : d.ChildDevices) {
    if (c.Id == d.OptimizedFor) return c.Name;
  }
  return {};
}

void SortByFullName(std::vector<domains::Device>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const domains::Device& a, const domains::Device& b) { return a.FullName < b.FullName; });
}

}  // namespace

std::int64_t HideDeviceConfigLinkProductId() { return (std::int64_t{KVE_MAKER_VENDOR_ID} << 16) | 0x1422; }

DeviceModel::DeviceModel(Services services) : services_(std::move(services)) {}

std::shared_ptr<core::device::IDeviceHandler> DeviceModel::Handler() const {
  return services_.handler ? services_.handler : core::device::DeviceHandlerInstance();
}

std::shared_ptr<core::device::support::LegacyServiceInterface> DeviceModel::Support() const {
  return services_.deviceSupport ? services_.deviceSupport : core::device::support::LegacyService();
}

bool DeviceModel::IsTestEnv() const { return services_.config && services_.config->IsTestEnv(); }

void DeviceModel::GenericLists(domains::Device& d) const {
  if (!services_.genericSettings) {
    d.GenericDevicePropertiesRead.clear();
    d.GenericDevicePropertiesWrite.clear();
    d.GenericDevicePropertiesStatus.clear();
    return;
  }
  d.GenericDevicePropertiesRead = services_.genericSettings->GetSupportedReadableGenericDeviceProperties(d.Name);
  d.GenericDevicePropertiesWrite = services_.genericSettings->GetSupportedWritableGenericDeviceProperties(d.Name);
  d.GenericDevicePropertiesStatus = services_.genericSettings->GetSupportedStatusGenericDeviceProperties(d.Name);
}

void DeviceModel::Image(domains::Device& d) const {
  if (services_.images) d.ImageURL = services_.images->GetLoadoutDeviceImage(convertUserDeviceToLoadoutDevice(d));
}

void DeviceModel::populateDevice(domains::Device& d) {
  auto support = Support();
  if (support && d.DeviceType == kApplicationDevice) {
    auto status = support->GetAppStatus(U32(d.ProductId), 0);
    d.Connected = status.Connected ? 1 : 0;
    d.SoftwareUpdateURL = status.SoftwareURL;
    d.DeviceCardApp = status.DeviceCardApp;
    d.IsApplicationDisablingAllowed = status.IsDisablingAllowed;
    d.BackgroundSoftwareID = status.BackgroundSoftwareID;
    d.BackgroundSoftwareVersion = status.BackgroundSoftwareVersion;
  } else if (support) {
    auto declOf = [&](std::int64_t pid) -> std::shared_ptr<core::device::support::DeviceDeclaration> {
      if (pid == 0) return nullptr;
      auto r = support->GetDeviceWithPIDAllowLazyLoad(U32(pid));
      return r ? *r : nullptr;
    };
    auto own = declOf(d.ProductId);
    auto connected = declOf(d.ConnectedProductId);
    if (auto decl = own ? own : connected) {
      d.BackgroundSoftwareID = decl->BackgroundSoftwareID;
      d.BackgroundSoftwareVersion = decl->BackgroundSoftwareVersion;
      d.SequenceStepMs = decl->SequenceStepLengthMs;
      d.IsCounterfeit = decl->IsCounterfeitFlag.load() != 0;
      d.HideInTaskbarContextMenu = decl->HideInTaskbarContextMenu.load();
      d.GlimSyncV2Whitelisted = decl->GlimSyncV2Whitelisted.load();
    }
    if (auto decl = connected ? connected : own) d.SupportsGlimSync = decl->SupportsGlimSync.load();
    d.SoftwareUpdateURL = support->GetSoftwareURL(d.ProductId);
    d.CurrentDeviceHandles.clear();
    std::vector<std::int64_t> seen;
    for (std::int64_t pid : {d.ProductId, d.ConnectedProductId, d.SecondaryConnectedProductId}) {
      if (pid == 0 || std::find(seen.begin(), seen.end(), pid) != seen.end()) continue;
      seen.push_back(pid);
      if (auto decl = declOf(pid)) {
        for (std::uint32_t h : decl->Handles()) d.CurrentDeviceHandles.push_back(h);
      }
    }
  }
  GenericLists(d);
  Image(d);
}

base::Result<domains::Device> DeviceModel::Completed(base::Result<domains::Device> r) {
  if (r) populateDevice(*r);
  return r;
}

base::Result<domains::Device> DeviceModel::Find(std::int64_t id) { return Completed(db::FindDeviceById(id)); }
base::Result<domains::Device> DeviceModel::FindByProductId(std::int64_t pid) { return Completed(db::FindDeviceByProductId(pid)); }
base::Result<domains::Device> DeviceModel::FindByName(const std::string& name) { return Completed(db::FindDeviceByName(name)); }
base::Result<domains::Device> DeviceModel::FindByConnectedProductId(std::int64_t pid) {
  return Completed(db::FindDeviceByConnectedProductId(pid));
}
base::Result<domains::Device> DeviceModel::UserDevice(std::int64_t userId, std::int64_t deviceId) {
  return Completed(db::UserDevice(userId, deviceId));
}

base::Result<std::vector<domains::Device>> DeviceModel::UserDevices(std::int64_t userId) {
  auto all = db::userDevicesHelper(userId, db::kVisibleUserDevicesClause);
  if (!all) return all;
  auto support = Support();
  const bool test = IsTestEnv();
  std::vector<domains::Device> kept;
  for (auto& d : *all) {
    std::int64_t key = d.ConnectedProductId != 0 ? d.ConnectedProductId
                       : !d.PhysicalDevices.empty() ? d.PhysicalDevices.front().ProductId
                                                    : d.ProductId;
    bool known = test;
    if (!known && support) {
      auto decl = support->GetDeviceWithPIDAllowLazyLoad(U32(key));
      known = (decl && *decl) || support->GetAppWithID(U32(key)) != nullptr;
    }
    if (!known) continue;
    populateDevice(d);
    kept.push_back(std::move(d));
  }
  SortByFullName(kept);
  return kept;
}

base::Result<std::vector<domains::Device>> DeviceModel::UserDevicesIncludingHidden(std::int64_t userId) {
  auto all = db::userDevicesHelper(userId, db::kAllUserDevicesClause);
  if (!all) return all;
  for (auto& d : *all) populateDevice(d);
  SortByFullName(*all);
  return all;
}

base::Result<std::vector<domains::Device>> DeviceModel::UserConnectedDevices(std::int64_t userId) {
  auto all = UserDevices(userId);
  if (!all) return all;
  std::erase_if(*all, [](const domains::Device& d) { return d.Connected == 0; });
  return all;
}

LoadoutDevice DeviceModel::convertUserDeviceToLoadoutDevice(const domains::Device& d) const {
  LoadoutDevice l;
  l.Id = d.Id;
  l.ProductId = d.ProductId;
  l.Name = d.Name;
  l.FullName = d.FullName;
  l.DisplayName = d.DisplayName;
  l.DeviceType = d.DeviceType;
  l.DeviceTypeName = d.DeviceTypeName;
  l.Connected = d.Connected;
  l.HideDeviceCard = d.HideDeviceCard;
  l.FirstConnectionTime = d.FirstConnectionTime;
  l.GlimSyncV2Whitelisted = d.GlimSyncV2Whitelisted;
  for (const auto& m : d.ConfigurationMetadata) {
    l.ConfigurationMetadata.push_back({m.Id, m.Name, m.DeviceId, m.LastDeployed, m.Active, m.IsPivraAutoCreated == 1});
  }
  l.HideDeviceConfigLink = d.ProductId == HideDeviceConfigLinkProductId();
  if (d.ConnectedProductId != 0) {
    for (const auto& p : d.PhysicalDevices) {
      if ((p.ProductId == d.ConnectedProductId ||
           (d.SecondaryConnectedProductId != 0 && p.ProductId == d.SecondaryConnectedProductId)) &&
          p.Firmware.UpdateRequired) {
        l.NeedsFirmwareUpdate = true;
      }
    }
  }
  l.ChildDeviceName = ChildDeviceName(d);
  return l;
}

Partial<std::vector<LoadoutDevice>> DeviceModel::UserLoadoutDevices(std::int64_t userId) {
  auto all = UserDevicesIncludingHidden(userId);
  if (!all) return {{}, all.error()};
  Partial<std::vector<LoadoutDevice>> out;
  for (const auto& d : *all) {
    if (d.HideDeviceCard) continue;
    LoadoutDevice l = convertUserDeviceToLoadoutDevice(d);
    if (services_.images) l.ImageUrl = services_.images->GetLoadoutDeviceImage(l);
    out.value.push_back(std::move(l));
  }
  return out;
}

base::Result<std::vector<domains::Device>> DeviceModel::AllKVDevices(std::int64_t userId) {
  auto all = db::GetAllExistingDevices();
  if (!all) return all;
  auto mine = UserDevices(userId);
  if (!mine) return base::Fail(mine.error());
  for (auto& d : *all) {
    auto it = std::find_if(mine->begin(), mine->end(), [&](const domains::Device& u) { return u.Id == d.Id; });
    if (it != mine->end()) {
      d = *it;
    } else {
      GenericLists(d);
      Image(d);
    }
  }
  return all;
}

base::Result<std::vector<LoadoutDeviceNoStatus>> DeviceModel::AllDevicesAsLoadoutDeviceNoStatus() {
  auto all = db::GetAllExistingDevices();
  if (!all) return base::Fail(all.error());
  std::vector<LoadoutDeviceNoStatus> out;
  for (const auto& d : *all) {
    out.push_back({d.Id, d.ProductId, d.Name, d.FullName, d.DisplayName, d.DeviceType, d.DeviceTypeName, d.HideDeviceCard,
                   ChildDeviceName(d), d.FirstConnectionTime});
  }
  return out;
}

base::Result<std::vector<domains::Device>> DeviceModel::GetConnectedDevices() { return db::GetConnectedDevices(); }

Partial<std::vector<domains::DeviceMetadata>> DeviceModel::GetDeviceMetadata(std::int64_t userId) {
  auto r = db::UserDevicesMetadata(userId);
  if (!r) return {{}, r.error()};
  return {std::move(*r), std::nullopt};
}

Partial<ConnectedPhysicalDevice> DeviceModel::FindConnectedPhysicalDevice(std::int64_t pid) {
  if (auto p = db::FindPhysicalDeviceByProductId(pid)) return {{std::move(*p), false}, std::nullopt};
  auto b = db::FindPhysicalDeviceByBootloaderPId(pid);
  if (!b) return {{{}, true}, b.error()};
  return {{std::move(*b), true}, std::nullopt};
}

Partial<ConnectedDevice> DeviceModel::FindConnectedDevice(std::int64_t connectingPid, std::int64_t mainPid) {
  auto found = FindConnectedPhysicalDevice(connectingPid);
  if (!found.ok()) return {{found.value.bootloaderMatched, mainPid, {}}, found.err};
  Partial<ConnectedDevice> out{{found.value.bootloaderMatched, mainPid, {}}, std::nullopt};
  if (found.value.device.CachedMainDevicePId != 0) out.value.mainPid = found.value.device.CachedMainDevicePId;
  auto record = FindByProductId(out.value.mainPid);
  if (!record) {
    out.err = record.error();
    return out;
  }
  out.value.device = std::move(*record);
  domains::Device& d = out.value.device;

  std::vector<domains::PhysicalDevice> collected{found.value.device};
  const std::int64_t foundPid = found.value.device.ProductId;
  if (d.ConnectedProductId != 0 && d.ConnectedProductId != foundPid) {
    auto p = db::FindPhysicalDeviceByProductId(d.ConnectedProductId);
    if (!p) {
      out.err = p.error();
      return out;
    }
    collected.push_back(std::move(*p));
  }
  if (d.SecondaryConnectedProductId != 0 && d.SecondaryConnectedProductId != foundPid &&
      d.SecondaryConnectedProductId != d.ConnectedProductId) {
    auto p = db::FindPhysicalDeviceByProductId(d.SecondaryConnectedProductId);
    if (!p) {
      out.err = p.error();
      return out;
    }
    collected.push_back(std::move(*p));
  }
  std::stable_sort(collected.begin(), collected.end(),
                   [](const domains::PhysicalDevice& a, const domains::PhysicalDevice& b) { return a.Priority > b.Priority; });
  d.ConnectedProductId = collected[0].ProductId;
  if (collected.size() >= 2) d.SecondaryConnectedProductId = collected[1].ProductId;
  if (collected.size() > 2) {
    base::LogDebug(
        "We now have a device that needs to track 3 connected physical devices?  Figure that out if all of them need to be "
        "firmware updated");
  }
  return out;
}

Partial<ConnectResult> DeviceModel::Connect(std::int64_t connectingPid, std::int64_t mainPid) {
  auto found = FindConnectedDevice(connectingPid, mainPid);
  if (!found.ok()) return {{false, found.value.device}, found.err};
  domains::Device record = found.value.device;
  const bool bootloader = found.value.bootloaderMatched;

  // Bind the connecting interface's handles to the record for the lighting sync.
  if (auto support = Support()) {
    auto decl = support->GetDeviceWithPID(U32(connectingPid));
    if (decl && *decl) {
      for (std::uint32_t h : (*decl)->Handles()) {
        (void)core::device::support::SendGlimSyncControlEvent({kGlimSyncBindHandleToDevice, h, record.Id});
      }
    }
  }

  domains::PhysicalDevice picked;
  if (record.ConnectedProductId != 0) {
    auto it = std::find_if(record.PhysicalDevices.begin(), record.PhysicalDevices.end(), [&](const domains::PhysicalDevice& p) {
      return p.ProductId == connectingPid &&
             (p.ProductId == record.ConnectedProductId || p.ProductId == record.SecondaryConnectedProductId);
    });
    if (it == record.PhysicalDevices.end()) {
      it = std::find_if(record.PhysicalDevices.begin(), record.PhysicalDevices.end(),
                        [&](const domains::PhysicalDevice& p) { return p.ProductId == record.ConnectedProductId; });
    }
    if (it != record.PhysicalDevices.end()) picked = *it;
  }
  picked.BootloaderMode = bootloader;

  if (bootloader) {
    // A bootloader connection during an update belongs to the update; nothing is stored.
    if (picked.Firmware.UpdateInProgress) return {{false, record}, std::nullopt};
    picked.Firmware.UpdateRequired = true;
  } else {
    auto [version, valid] = Handler()->ReadDeviceFirmwareVersion(U32(connectingPid));
    picked.Firmware.Version = version;
    picked.Firmware.Incompatible = !valid;
    picked.Firmware.UpdateRequired =
        services_.firmware && services_.firmware->IsFirmwareUpgradeAvailable(picked.ProductId, version, valid);

    auto stored = std::find_if(record.PhysicalDevices.begin(), record.PhysicalDevices.end(),
                               [&](const domains::PhysicalDevice& p) { return p.ProductId == record.ConnectedProductId; });
    bool restoreFailed = false;
    if (stored != record.PhysicalDevices.end() && stored->CachedTypeId != 0 && !stored->Firmware.UpdateRequired &&
        stored->CachedMainDevicePId != 0) {
      // The cache is cleared only once the type is back on the device; a failed write keeps it,
      // with the main id that marks it, for the next connection.
      if (auto st = Handler()->SetDeviceType(U32(picked.ProductId), picked.CachedTypeId); st) {
        picked.CachedTypeId = 0;
      } else {
        restoreFailed = true;
        base::LogError("Error restoring the device type of %d: %v", picked.ProductId, st.error());
      }
    }
    if (picked.Firmware.UpdateRequired) {
      picked.CachedMainDevicePId = found.value.mainPid;
    } else if (!restoreFailed) {
      picked.CachedMainDevicePId = 0;
    }
  }

  // Whether an update runs belongs to the update's marks, which may have changed it meanwhile.
  if (auto st = db::UpdatePhysicalDeviceConnectionState(picked); !st) return {{false, record}, st.error()};

  Partial<ConnectResult> out{{true, record}, std::nullopt};
  auto again = FindConnectedDevice(connectingPid, found.value.mainPid);
  if (!again.ok()) {
    out.err = again.err;
  } else if (auto st = db::UpdateDevice(again.value.device); !st) {
    out.err = st.error();
  }
  const std::int64_t id = again.ok() ? again.value.device.Id : record.Id;
  auto reloaded = Find(id);
  if (reloaded) {
    out.value.device = std::move(*reloaded);
  } else if (!out.err) {
    out.err = reloaded.error();
  }
  return out;
}

Partial<domains::Device> DeviceModel::UpdateCachedProperties(const domains::Device& device) {
  if (device.Connected == 0) return {device, std::nullopt};
  auto stored = db::FindPhysicalDeviceByProductId(device.ConnectedProductId);
  if (!stored) return {device, stored.error()};
  domains::PhysicalDevice p = *stored;
  if (p.BootloaderMode && p.Firmware.UpdateInProgress) return {device, std::nullopt};
  if (p.BootloaderMode) {
    p.Firmware.UpdateRequired = true;
  } else {
    auto [version, valid] = Handler()->ReadDeviceFirmwareVersion(U32(device.ConnectedProductId));
    p.Firmware.Version = version;
    p.Firmware.Incompatible = !valid;
    p.Firmware.UpdateRequired = services_.firmware && services_.firmware->IsFirmwareUpgradeAvailable(p.ProductId, version, valid);
  }
  // Only the physical device's firmware columns change here. The device row is not written: the
  // record was read before the firmware read waited for the device's lock, and its connected ids
  // written back would undo an unplug or a connection made meanwhile.
  Partial<domains::Device> out{device, std::nullopt};
  if (auto st = db::UpdatePhysicalDeviceConnectionState(p); !st) out.err = st.error();
  if (auto r = Find(device.Id)) {
    out.value = std::move(*r);
  } else if (!out.err) {
    out.err = r.error();
  }
  return out;
}

Partial<domains::Device> DeviceModel::Disconnect(std::int64_t pid) {
  auto phys = FindConnectedPhysicalDevice(pid);
  if (!phys.ok()) return {{}, phys.err};
  const std::int64_t physicalPid = phys.value.device.ProductId;
  auto records = db::FindDevicesByPhysicalDeviceProductId(physicalPid);
  if (!records) return {{}, records.error()};
  for (auto& d : *records) {
    bool changed = false;
    if (d.SecondaryConnectedProductId == physicalPid) {
      d.SecondaryConnectedProductId = 0;
      changed = true;
    }
    if (d.ConnectedProductId == physicalPid) {
      d.ConnectedProductId = d.SecondaryConnectedProductId;
      d.SecondaryConnectedProductId = 0;
      changed = true;
    }
    if (!changed) continue;
    if (auto st = db::UpdateDevice(d); !st) return {d, st.error()};
    GenericLists(d);
    return {d, std::nullopt};
  }
  return {};
}

base::Status DeviceModel::OptimizeForChildDevice(std::int64_t userId, std::int64_t deviceId, std::int64_t childDeviceId) {
  auto mine = UserDevices(userId);
  if (!mine) return base::Fail(mine.error());
  base::Status last;
  for (const auto& d : *mine) {
    if (d.Id == deviceId) last = db::OptimizeForChildDevice(deviceId, childDeviceId);
  }
  return last;
}

base::Status DeviceModel::OptimizeForChildDeviceUsingName(std::int64_t userId, std::int64_t deviceId,
                                                          const std::string& childName, bool overwrite) {
  auto mine = UserDevices(userId);
  if (!mine) return base::Fail(mine.error());
  base::Status last;
  for (const auto& d : *mine) {
    if (d.Id == deviceId) last = db::OptimizeForChildDeviceFromName(deviceId, childName, overwrite);
  }
  return last;
}

base::Status DeviceModel::ClearFirstPluginForDevice(std::int64_t userId, std::int64_t deviceId) {
  auto mine = UserDevices(userId);
  if (!mine) return base::Fail(mine.error());
  base::Status last;
  for (const auto& d : *mine) {
    if (d.Id == deviceId) last = db::ClearFirstPluginForDevice(deviceId);
  }
  return last;
}

base::Result<domains::Device> DeviceModel::ApplicationDeploymentDisable(std::int64_t deviceId) {
  auto d = Find(deviceId);
  if (!d) return d;
  if (d->DeviceType != kApplicationDevice || !d->IsApplicationDisablingAllowed) {
    return base::Fail(base::Errorf("cannot disable deployment for device with ID %d", deviceId));
  }
  auto [value, err] = Handler()->EvalDeviceFunction(U32(d->ProductId), "pre-disable");
  if (err) return base::Fail(*err);
  // The device function waited for the device: only the flag is written, not the ids read before.
  d->IsApplicationDeployDisabled = true;
  if (auto st = db::SetDeviceDeploymentDisabled(d->Id, true); !st) return base::Fail(st.error());
  return d;
}

base::Result<domains::Device> DeviceModel::ApplicationDeploymentEnable(std::int64_t deviceId) {
  auto d = Find(deviceId);
  if (!d) return d;
  if (d->DeviceType != kApplicationDevice) return d;
  d->IsApplicationDeployDisabled = false;
  if (auto st = db::SetDeviceDeploymentDisabled(d->Id, false); !st) return base::Fail(st.error());
  auto [value, err] = Handler()->EvalDeviceFunction(U32(d->ProductId), "post-enable");
  if (err) return base::Fail(*err);
  return d;
}

base::Status DeviceModel::DisplayedCounterfeitMessage(std::int64_t deviceId) {
  auto d = Find(deviceId);
  if (!d) return base::Fail(d.error());
  auto physical = db::PhysicalDevicesOfADevice(d->ProductId);
  if (!physical) return base::Fail(physical.error());
  for (const auto& p : *physical) {
    if (auto st = db::SetPhysicalDeviceDisplayedCounterfeitMsg(p.ProductId); !st) return st;
  }
  return {};
}

Partial<OnboardProfileConfigs> DeviceModel::GetInitialOnboardProfileConfigs(std::int64_t pid) {
  Partial<OnboardProfileConfigs> out;
  auto support = Support();
  if (!support) {
    out.err = base::Error("device support is not running");
    return out;
  }
  auto configs = support->EvalDeviceFunctionToJson(U32(pid), "get_onboard_configs");
  if (!configs) {
    out.err = configs.error();
    return out;
  }
  if (!*configs || !(*configs)->is_array()) {
    out.err = base::Error("error converting get_onboard_configs profiles to array");
    return out;
  }
  for (const auto& element : **configs) {
    auto call = [&](std::string_view fn) { return support->EvalDeviceFunctionToJsonWithParams(U32(pid), fn, {element}); };
    auto name = call("get_name_from_settings");
    if (!name) {
      out.err = name.error();
      return out;
    }
    if (!*name || !(*name)->is_string()) {
      out.err = base::Error("expected string from get_name_from_settings");
      return out;
    }
    auto undeployed = call("get_undeployed_settings_from_settings");
    if (!undeployed) {
      out.err = undeployed.error();
      return out;
    }
    auto guid = call("get_guid_from_settings");
    if (!guid) {
      out.err = guid.error();
      return out;
    }
    if (!*guid || !(*guid)->is_string()) {
      out.err = base::Error("expected string from get_guid_from_settings");
      return out;
    }
    out.value.settings.push_back(element);
    out.value.undeployedSettings.push_back(undeployed->value_or(nlohmann::json()));
    out.value.names.push_back((*name)->get<std::string>());
    out.value.guids.push_back((*guid)->get<std::string>());
  }
  return out;
}

base::Result<std::string> DeviceModel::ExecuteCommand(std::int64_t deviceId, const std::string& command) {
  auto d = Find(deviceId);
  if (!d) return base::Fail(d.error());
  if (d->Connected != 1) return std::string();
  return Handler()->ExecuteCommand(U32(d->ConnectedProductId), command);
}

base::Result<std::string> DeviceModel::ExecuteReadFromDevice(std::int64_t deviceId, const std::string& command) {
  return ExecuteCommand(deviceId, command);
}

base::Result<std::string> DeviceModel::ExecuteWriteCommand(std::int64_t deviceId, const std::string& command) {
  auto d = Find(deviceId);
  if (!d) return base::Fail(d.error());
  if (d->Connected != 1) return std::string();
  return Handler()->ExecuteWriteCommand(U32(d->ConnectedProductId), command);
}

}  // namespace core::models::device
