// The daily "App Heartbeat": the stored and connected lighting devices and the effects of the
// current configuration, sent at most once per UTC day.
#include <array>
#include <set>

#include "glimSync/utils/analytics/analytics.h"

namespace glimSync::utils::analytics {

using base::JsonField;

base::JsonFields DeviceData::JsonDecl() {
  using T = DeviceData;
  return {"DeviceData",
          {JsonField<&T::Id>("id"), JsonField<&T::Name>("name"), JsonField<&T::FullName>("fullName"),
           JsonField<&T::Type>("type"), JsonField<&T::Enabled>("enabled"),
           JsonField<&T::IsFirstTimeConnection>("isFirstTimeConnection")}};
}

base::JsonFields SingleEffectData::JsonDecl() {
  using T = SingleEffectData;
  return {"SingleEffectData", {JsonField<&T::Effect>("effect"), JsonField<&T::EffectId>("effectId")}};
}

base::JsonFields EffectsData::JsonDecl() {
  using T = EffectsData;
  return {"EffectsData",
          {JsonField<&T::Base>("base"), JsonField<&T::Idle>("idle"), JsonField<&T::IdleTimeMs>("idleTimeMs"),
           JsonField<&T::Reactive>("reactive"), JsonField<&T::SingleColorNumZones>("singleColorNumZones"),
           JsonField<&T::SingleColorDefaultPercent>("singleColorDefaultPercent"),
           JsonField<&T::ReflectNumZones>("reflectNumZones"), JsonField<&T::ReflectDefaultPercent>("reflectDefaultPercent")}};
}

namespace {

constexpr std::array<std::string_view, 13> kDeviceTypeNames{
    "Keyboard", "Mouse", "Voice", "Headset", "Controller", "Other", "Application",
    "Mousepad", "Motherboard", "OtherRGB", "Monitor", "Speakers", "Microphone"};

constexpr int64_t kSecondsPerDay = 24 * 60 * 60;

DeviceData DeviceDataOf(const CacheGlimSyncDevice& d) {
  return DeviceData{d.Id, d.Name, d.FullName, DeviceTypeName(d.Type), d.Enabled, d.IsFirstTimeConnection};
}

// The layer's effect type: the metadata's "effectType" when it is text; absent counts as "".
// nullopt when it is there but not text.
std::optional<std::string> EffectTypeOf(const nlohmann::json& metadata) {
  if (!metadata.is_object()) return std::string();
  auto it = metadata.find("effectType");
  if (it == metadata.end()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool IsDefaultSingleColor(const cfg::Color& c) { return c.Red == 0 && c.Green == 255 && c.Blue == 255; }

struct Sums {
  int64_t singleColor = 0, singleColorDefault = 0, reflect = 0, reflectDefault = 0;
};

// One layer's part of the single-colour and screen-reactive counts.
void CountLayer(const nlohmann::json& metadata, const cfg::Color& defaultColor, const cfg::UniqueEffectData& unique,
                SamplingArea defaultArea, Sums& sums) {
  auto type = EffectTypeOf(metadata);
  if (!type) return;
  if (*type == "SINGLE_COLOR") {
    ++sums.singleColor;
    if (IsDefaultSingleColor(defaultColor)) ++sums.singleColorDefault;
  } else if (*type == "REFLECT") {
    ++sums.reflect;
    if (unique.ReflectData && unique.ReflectData->SamplingArea == defaultArea) ++sums.reflectDefault;
  }
}

void getExtendedEffectData(const std::string& zoneId, const std::unordered_map<std::string, SamplingArea>& defaults,
                           const cfg::ZoneConfigData& zone, Sums& sums) {
  auto it = defaults.find(zoneId);
  const SamplingArea area = it == defaults.end() ? SamplingArea{0} : it->second;
  CountLayer(zone.BaseMetadata, zone.BaseDefaultColor, zone.BaseUniqueEffectData, area, sums);
  CountLayer(zone.IdleMetadata, zone.IdleDefaultColor, zone.IdleUniqueEffectData, area, sums);
}

using EffectSet = std::set<std::pair<std::string, std::string>>;  // (effect, id): sorted by effect

void AddEffect(EffectSet& set, SingleEffectData e) {
  if (!e.Effect.empty() || !e.EffectId.empty()) set.emplace(std::move(e.Effect), std::move(e.EffectId));
}

std::vector<SingleEffectData> ListOf(const EffectSet& set) {
  std::vector<SingleEffectData> out;
  out.reserve(set.size());
  for (const auto& [effect, id] : set) out.push_back({effect, id});
  return out;
}

int64_t Percent(int64_t part, int64_t whole) { return whole == 0 ? 0 : part * 100 / whole; }

nlohmann::json ValueOf(const base::Result<nlohmann::json>& v) { return v ? *v : nlohmann::json(); }

}  // namespace

std::string DeviceTypeName(int64_t type) {
  if (type < 0 || type >= static_cast<int64_t>(kDeviceTypeNames.size())) return "Unknown";
  return std::string(kDeviceTypeNames[static_cast<size_t>(type)]);
}

std::string FormatLastBeat(const std::optional<base::Time>& lastBeat) {
  if (!lastBeat) return "";
  return lastBeat->Format("01/02/2006 03:04:05");
}

Event AppHeartbeat(const std::optional<base::Time>& lastBeat, const std::vector<DeviceData>& allDevices,
                   const std::vector<DeviceData>& connectedDevices, const EffectsData& effects) {
  Event e;
  e.Event = std::string(kHeartbeatEvent);
  e.Properties["last_beat"] = FormatLastBeat(lastBeat);
  e.Properties["all_devices"] = ValueOf(base::JsonToValue(allDevices));
  e.Properties["connected_devices"] = ValueOf(base::JsonToValue(connectedDevices));
  e.Properties["effects"] = ValueOf(base::JsonToValue(effects));
  return e;
}

base::Result<std::shared_ptr<heartbeat>> heartbeat::NewHeartbeat(
    scheduler::IScheduler* scheduler, std::shared_ptr<Tracker> tracker,
    std::shared_ptr<analytics::settings> settings, std::shared_ptr<allDevicesService> allDevices,
    std::shared_ptr<connectedDevicesService> connectedDevices, base::Logger* logger,
    std::shared_ptr<analytics::configsDb> configsDb, std::shared_ptr<analytics::configAdapter> configAdapter,
    std::shared_ptr<analytics::presetsDb> presetsDb, std::shared_ptr<reflectService> reflect, Clock clock) {
  if (!scheduler) return base::Fail("nil scheduler received");
  if (!tracker) return base::Fail("nil tracker received");
  if (!settings) return base::Fail("nil settings received");
  if (!allDevices) return base::Fail("nil allDevicesService received");
  if (!connectedDevices) return base::Fail("nil connectedDevicesService received");
  if (!configsDb) return base::Fail("nil configsDb received");
  if (!configAdapter) return base::Fail("nil configAdapter received");
  if (!presetsDb) return base::Fail("nil presets db received");
  if (!reflect) return base::Fail("nil reflect service received");
  std::shared_ptr<heartbeat> h(new heartbeat());
  h->scheduler = scheduler;
  h->tracker = std::move(tracker);
  h->settings = std::move(settings);
  h->allDevices = std::move(allDevices);
  h->connectedDevices = std::move(connectedDevices);
  h->logger = logger ? logger : &base::DefaultLogger();
  h->configsDb = std::move(configsDb);
  h->configAdapter = std::move(configAdapter);
  h->presetsDb = std::move(presetsDb);
  h->reflect = std::move(reflect);
  h->now = clock ? std::move(clock) : Clock([] { return base::Time::Now(); });
  return h;
}

base::Status heartbeat::Start() {
  logger->Info("scheduling heartbeat");
  // The scheduler keeps the heartbeat alive as long as its jobs may run.
  return scheduler->ScheduleAfter([self = shared_from_this()] { self->startScheduledHeartbeat(); }, kHeartbeatDelay);
}

void heartbeat::startScheduledHeartbeat() {
  logger->Info("scheduling heartbeat every %s", interval);
  if (auto st = scheduler->ScheduleEvery([self = shared_from_this()] { self->Beat(); }, interval); !st)
    logger->Error("Error scheduling heartbeat event: %v", st.error());
}

void heartbeat::Beat() {
  auto text = settings->String(kHeartbeatSetting);
  if (!text || text->empty()) logger->Info("Could not fetch last heartbeat info");
  std::optional<base::Time> lastBeat;
  if (auto parsed = base::ParseRFC3339(text ? *text : std::string()); !parsed) {
    logger->Info("Could not parse last heartbeat time");
  } else {
    lastBeat = *parsed;
    // Days are whole 24-hour spans from the zero time, which is midnight UTC, as is the epoch.
    const int64_t now = this->now().Unix();
    int64_t day = now / kSecondsPerDay;
    if (now % kSecondsPerDay < 0) --day;
    if (!lastBeat->Before(base::Time::FromUnix(day * kSecondsPerDay))) return;
  }

  base::Status devicesErr;
  std::vector<DeviceData> all = getAllDeviceData(devicesErr);
  if (!devicesErr) {
    logger->Error("Error getting device data: %s", devicesErr.error());
    all.clear();
  }
  std::vector<DeviceData> connected = getConnectedDeviceData();
  auto [effects, effectsErr] = getEffectsData();
  if (!effectsErr) logger->Error("Error getting config effects data: %s", effectsErr.error());

  logger->Debug("sending glim heartbeat");
  auto [status, sent] = tracker->Track(AppHeartbeat(lastBeat, all, connected, effects));
  (void)status;
  if (!sent) {
    logger->Error("error sending heartbeat: %v", sent.error());
    return;
  }
  if (auto st = settings->Set(kHeartbeatSetting, base::FormatRFC3339(now().Local())); !st)
    logger->Error("error saving heartbeat time: %v", st.error());
}

std::vector<DeviceData> heartbeat::getAllDeviceData(base::Status& err) {
  auto [devices, st] = allDevices->GetDevices();
  err = st;
  std::vector<DeviceData> out;
  if (!st) return out;
  out.reserve(devices.size());
  for (const auto& d : devices) out.push_back(DeviceDataOf(d));
  return out;
}

std::vector<DeviceData> heartbeat::getConnectedDeviceData() {
  std::vector<DeviceData> out;
  for (const auto& [id, d] : connectedDevices->GetDevices()) out.push_back(DeviceDataOf(d));
  return out;
}

SingleEffectData heartbeat::getMetadataEffect(const nlohmann::json& metadata, const cfg::List<std::string>& graphicIds) {
  auto type = EffectTypeOf(metadata);
  if (!type) return {};
  if (*type != "PRESET") {
    std::string id;
    if ((*type == "COLOR_SHIFT" || *type == "BREATHE") && !cfg::Items(graphicIds).empty()) id = cfg::Items(graphicIds).front();
    return {*type, id};
  }
  auto presetId = metadata.find("presetId");
  if (presetId == metadata.end() || !presetId->is_string()) return {};
  const std::string id = presetId->get<std::string>();
  auto preset = presetsDb->GetPresetById(id);
  if (!preset) {
    logger->Info("Error looking up preset by ID %s during heartbeat", id);
    return {"", id};
  }
  return {preset->NameLocaleKey, id};
}

std::pair<EffectsData, base::Status> heartbeat::getEffectsData() {
  auto config = configsDb->GetCurrentConfig();
  if (!config) return {EffectsData{}, base::Fail(config.error())};
  auto zoneIds = allDevices->GetAllZoneIds();
  if (!zoneIds) return {EffectsData{}, base::Fail(zoneIds.error())};
  auto zones = allDevices->GetAllZones();
  if (!zones) return {EffectsData{}, base::Fail(zones.error())};
  auto zoneData = configAdapter->GetZonesConfigData(*config, *zoneIds);
  if (!zoneData) return {EffectsData{}, base::Fail(zoneData.error())};
  const auto defaults = reflect->GetDefaultSamplingAreaMapIndexedByZoneId(*zones);

  EffectSet baseSet, idleSet, reactiveSet;
  Sums sums;
  for (const auto& [zoneId, zone] : *zoneData) {
    AddEffect(baseSet, getMetadataEffect(zone.BaseMetadata, zone.BaseFoundationGraphicIDs));
    AddEffect(idleSet, getMetadataEffect(zone.IdleMetadata, zone.IdleFoundationGraphicIDs));
    AddEffect(reactiveSet, getMetadataEffect(zone.ReactiveMetadata, zone.ReactiveGraphicIDs));
    getExtendedEffectData(zoneId, defaults, zone, sums);
  }
  EffectsData out;
  out.IdleTimeMs = config->Data.IdleTimeMs;
  out.Base = ListOf(baseSet);
  out.Idle = ListOf(idleSet);
  out.Reactive = ListOf(reactiveSet);
  out.SingleColorNumZones = sums.singleColor;
  out.SingleColorDefaultPercent = Percent(sums.singleColorDefault, sums.singleColor);
  out.ReflectNumZones = sums.reflect;
  out.ReflectDefaultPercent = Percent(sums.reflectDefault, sums.reflect);
  return {std::move(out), {}};
}

}  // namespace glimSync::utils::analytics
