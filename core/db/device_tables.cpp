// Statements of the small device tables.
#include "core/db/device_tables.h"

#include <charconv>

#include "core/db/db.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"

namespace core::db {

namespace {

// This platform's columns of launchable_drevon_apps.
constexpr std::string_view kSupportColumn = "mac_supported";
constexpr std::string_view kPathColumn = "mac_path";

// The start of every launchable-application read, made once.
const std::string& launchableColumns() {
  static const std::string columns = "select id, has_launchable_ui, ui_params, startup_params, " +
                                     std::string(kSupportColumn) + ", " + std::string(kPathColumn) + ", launched ";
  return columns;
}

std::vector<std::string> splitParams(const std::string& text) {
  if (text.empty()) return {};
  return base::strings::Split(text, ",");
}

base::Result<LaunchableDrevonAppMetadata> transformToVyrelLaunchableDrevonAppMetadata(SQLite::Statement& row) {
  LaunchableDrevonAppMetadata m;
  m.Id = row.getColumn(0).getString();
  m.HasLaunchableUI = row.getColumn(1).getInt64() != 0;
  m.UIParams = splitParams(row.getColumn(2).getString());
  m.StartupParams = splitParams(row.getColumn(3).getString());
  m.Supported = row.getColumn(4).getInt64() != 0;
  m.Path = row.getColumn(5).getString();
  m.Launched = row.getColumn(6).getInt64() != 0;
  return m;
}

struct appSupportRow {
  std::string Id;
  int64_t SupportedInt = 0;
};

base::Result<appSupportRow> transformToSupportRow(SQLite::Statement& row) {
  return appSupportRow{row.getColumn(0).getString(), row.getColumn(1).getInt64()};
}

base::Result<domains::FeatureSplashInfo> transformToFeatureSplashInfo(SQLite::Statement& row) {
  return domains::FeatureSplashInfo{row.getColumn(0).getString(), row.getColumn(1).getInt64(), row.getColumn(2).getString()};
}

base::Result<VyrelDeviceWithoutHandlers> transformToGameIntegrationDeviceWithoutHandlers(SQLite::Statement& row) {
  VyrelDeviceWithoutHandlers d;
  d.Id = row.getColumn(0).getInt64();
  d.ProductId = row.getColumn(1).getInt64();
  d.Name = row.getColumn(2).getString();
  d.FullName = row.getColumn(3).getString();
  d.DeviceType = row.getColumn(4).getInt64();
  d.ZoneToCustomZoneKeysLookup.emplace();  // an empty map; the other lookups stay null
  return d;
}

// The column order of game_library_featured_games differs from the record's field order, so
// each column is taken by its store.
constexpr std::string_view kFeaturedGames =
    "select id, name, steam_app_id, blizzard_app_id, gog_galaxy_app_id, origin_app_id, twitch_app_id, "
    "windows_game_explorer_app_id, riot_app_id, uplay_app_id, epic_app_id from game_library_featured_games";

base::Result<domains::FeaturedGameInfo> transformToFeaturedGameInfo(SQLite::Statement& row) {
  domains::FeaturedGameInfo g;
  g.Id = row.getColumn(0).getInt64();
  g.Name = row.getColumn(1).getString();
  g.SteamAppId = row.getColumn(2).getString();
  g.BlizzardAppId = row.getColumn(3).getString();
  g.GogGalaxyAppId = row.getColumn(4).getString();
  g.OriginAppId = row.getColumn(5).getString();
  g.TwitchAppId = row.getColumn(6).getString();
  g.WindowsGameExplorerAppId = row.getColumn(7).getString();
  g.RiotAppId = row.getColumn(8).getString();
  g.UPlayAppId = row.getColumn(9).getString();
  g.EpicAppId = row.getColumn(10).getString();
  return g;
}

base::Result<domains::AvneraDevice> transformToAvneraDevice(SQLite::Statement& row) {
  domains::AvneraDevice a;
  a.TXProductId = row.getColumn(0).getInt64();
  a.TXUpdateId = row.getColumn(1).getInt64();
  a.TXBootloaderFlags = row.getColumn(2).getInt64();
  a.RXProductId = row.getColumn(3).getInt64();
  a.RXUpdateId = row.getColumn(4).getInt64();
  a.RXBootloaderFlags = row.getColumn(5).getInt64();
  a.TXName = row.getColumn(6).getString();
  a.DisplayName = row.getColumn(7).getString();
  a.RXName = row.getColumn(8).getString();
  return a;
}

// A decimal integer with an optional sign, nothing else.
bool parseScannerNumber(std::string_view s, int64_t& out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

base::Status SetDrevonAppLaunch(std::string_view id, bool launched) {
  return UpdateQuery("update launchable_drevon_apps set launched = ? where id = ?", Params(launched, id));
}

base::Result<std::vector<LaunchableDrevonAppMetadata>> GetAllLaunchableDrevonApps() {
  return QueryRows<LaunchableDrevonAppMetadata>(launchableColumns() + " from launchable_drevon_apps", {},
                                                transformToVyrelLaunchableDrevonAppMetadata);
}

base::Result<LaunchableDrevonAppMetadata> GetLaunchableDrevonAppById(std::string_view id) {
  return QueryRowTransform<LaunchableDrevonAppMetadata>(launchableColumns() + " from launchable_drevon_apps where id = ?",
                                                        Params(id), transformToVyrelLaunchableDrevonAppMetadata);
}

base::Result<std::map<std::string, bool>> GetDrevonAppsSupportedMap() {
  auto rows = QueryRows<appSupportRow>("select id, " + std::string(kSupportColumn) + " from launchable_drevon_apps", {},
                                       transformToSupportRow);
  if (!rows) return base::Fail(rows.error());
  std::map<std::string, bool> out;
  for (const auto& r : *rows) out[r.Id] = r.SupportedInt != 0;
  return out;
}

base::Result<std::map<std::string, LaunchableDrevonAppMetadata>> GetAllLaunchableDrevonAppMetadatasAsMap() {
  auto apps = GetAllLaunchableDrevonApps();
  if (!apps) {
    base::LogError("Error loading launchable app metadata: %s", apps.error().Text());
    return base::Fail(apps.error());
  }
  std::map<std::string, LaunchableDrevonAppMetadata> out;
  for (auto& a : *apps) out[a.Id] = std::move(a);
  return out;
}

base::Status UpdateFeatureSplashInfo(std::string_view feature, int64_t shown, std::string_view version) {
  return UpdateQuery("update feature_splash_info set shown = ?, version = ? where feature = ?", Params(shown, version, feature));
}

base::Result<std::vector<domains::FeatureSplashInfo>> GetFeatureSplashInfos() {
  return QueryRows<domains::FeatureSplashInfo>("select feature, shown, version from feature_splash_info", {},
                                               transformToFeatureSplashInfo);
}

base::Result<std::vector<VyrelDeviceWithoutHandlers>> GetBaseGameIntegrationDeviceInfoByConnectedProductIds(
    const std::vector<int64_t>& productIds) {
  std::string sql = "select id, connected_product_id, name, full_name, type from devices where connected_product_id in (";
  Args args;
  for (size_t i = 0; i < productIds.size(); ++i) {
    sql += i == 0 ? "?" : ",?";
    args.emplace_back(productIds[i]);
  }
  sql += ")";
  return QueryRows<VyrelDeviceWithoutHandlers>(sql, args, transformToGameIntegrationDeviceWithoutHandlers);
}

base::Result<std::vector<domains::FeaturedGameInfo>> GetAllGameLibraryFeaturedGames() {
  return QueryRows<domains::FeaturedGameInfo>(kFeaturedGames, {}, transformToFeaturedGameInfo);
}

bool DoesGameMatchAFeaturedScannerGame(std::string_view uniqueId, const domains::FeaturedGameInfo& game) {
  std::vector<std::string> parts = base::strings::Split(uniqueId, "_");
  if (parts.size() != 2) return false;
  int64_t scanner = 0;
  if (!parseScannerNumber(parts[0], scanner)) return false;
  const std::string* storeId = nullptr;
  switch (scanner) {
    case 1: storeId = &game.SteamAppId; break;
    case 2: storeId = &game.OriginAppId; break;
    case 3: storeId = &game.GogGalaxyAppId; break;
    case 4: storeId = &game.BlizzardAppId; break;
    case 5: storeId = &game.TwitchAppId; break;
    case 6: storeId = &game.WindowsGameExplorerAppId; break;
    case 7: storeId = &game.RiotAppId; break;
    case 8: storeId = &game.UPlayAppId; break;
    case 9: storeId = &game.EpicAppId; break;
    default: return false;
  }
  // A game without an id in that store is not every game of the store without one.
  return !storeId->empty() && parts[1] == *storeId;
}

base::Result<GlobalDeviceSettings> GetGlobalDeviceSettingsForDevice(int64_t deviceId) {
  GlobalDeviceSettings out;
  int64_t schema = 0;
  auto st = QueryRow("select settings, schema from global_device_settings where device_id = ?", Params(deviceId),
                     {&out.Settings, &schema});
  if (!st) {
    if (st.error().Is(ErrNoRows())) return GlobalDeviceSettings{};
    return base::Fail(st.error());
  }
  out.Schema = static_cast<uint64_t>(schema);
  return out;
}

base::Status UpdateGlobalDeviceSettingsAndSchemaForDevice(int64_t deviceId, std::string_view settings, uint64_t schema) {
  return UpdateQuery("INSERT OR REPLACE INTO global_device_settings (device_id, settings, schema) VALUES (?, ?, ?)",
                     Params(deviceId, settings, schema));
}

base::Status UpdateGlobalDeviceSettingsForDevice(int64_t deviceId, std::string_view settings) {
  return UpdateQuery(
      "INSERT INTO global_device_settings (device_id, settings) VALUES (?, ?) ON CONFLICT (device_id) DO UPDATE SET "
      "settings = excluded.settings",
      Params(deviceId, settings));
}

base::Result<std::vector<domains::AvneraDevice>> GetAvneraDeviceInfo() {
  return QueryRows<domains::AvneraDevice>(
      "select abd.tx_product_id, abd.tx_pid_for_update, abd.tx_update_flags, abd.rx_product_id, abd.rx_pid_for_update, "
      "abd.rx_update_flags, d1.name, d1.full_name, d2.name from avnera_boot_devices abd inner join devices d1 on "
      "abd.tx_product_id = d1.product_id inner join devices d2 on abd.rx_product_id = d2.product_id",
      {}, transformToAvneraDevice);
}

}  // namespace core::db
