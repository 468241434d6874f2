// The device and zone cache: statements and the AddDevice change test.
#include "glimSync/db/all_devices/all_devices.h"

#include <algorithm>

#include "lib/base/format.h"

namespace glimSync::db::all_devices {

namespace {

using Stmt = Database::Stmt;

// The order is a contract: ReadDevice reads these columns by position and setDevice binds its
// values in the same order. A column added or moved here has to be changed in both.
constexpr const char* kDeviceColumns =
    "device_id, has_bitmap_coordinates, has_linear_indexing, device_type, name, full_name, region, enabled, "
    "first_connection, bitmap_x_min, bitmap_x_max, bitmap_x_size, bitmap_y_min, bitmap_y_max, bitmap_y_size, "
    "linear_min, linear_max, linear_size";

// The zone columns with their device's columns.
const std::string& ZoneSelect() {
  // Built once and shared by the zone queries, which append their own WHERE or ORDER BY. ReadZone
  // relies on the column positions, 0 to 10 from the zone and 11 to 22 from its device. The inner
  // join drops zones whose device has no row.
  static const std::string sql =
      "SELECT z.device_id, z.unique_id, z.x, z.y, z.bitmap_x, z.bitmap_y, z.hid_code, z.adjusted_x, z.adjusted_y, "
      "z.actuation_level, z.linear_index, d.device_type, d.has_bitmap_coordinates, d.has_linear_indexing, "
      "d.bitmap_x_min, d.bitmap_x_max, d.bitmap_x_size, d.bitmap_y_min, d.bitmap_y_max, d.bitmap_y_size, "
      "d.linear_min, d.linear_max, d.linear_size "
      "FROM zone_cache z JOIN device_cache d ON d.device_id = z.device_id";
  return sql;
}

// The casts keep only the low bits: a stored 300 would read as 44 here. A NULL column reads as 0.
uint8_t U8(SQLite::Statement& q, int i) { return static_cast<uint8_t>(q.getColumn(i).getInt64()); }
uint16_t U16(SQLite::Statement& q, int i) { return static_cast<uint16_t>(q.getColumn(i).getInt64()); }

// Fills a zone from one ZoneSelect row. The device columns are repeated in each zone, so a caller
// can use a zone without looking up its device.
CacheGlimSyncZone ReadZone(SQLite::Statement& q) {
  CacheGlimSyncZone z;
  z.DeviceId = q.getColumn(0).getInt64();
  z.UniqueID = q.getColumn(1).getString();
  z.X = U16(q, 2);
  z.Y = U16(q, 3);
  z.BitmapX = U8(q, 4);
  z.BitmapY = U8(q, 5);
  z.HidCode = U8(q, 6);
  z.AdjustedX = U16(q, 7);
  z.AdjustedY = U16(q, 8);
  z.ActuationLevel = U16(q, 9);
  z.LinearIndex = U8(q, 10);
  z.DeviceType = q.getColumn(11).getInt64();
  z.DeviceHasBitmapCoordinates = ColBool(q, 12);
  z.DeviceHasLinearIndexing = ColBool(q, 13);
  z.DeviceBitmapXMin = U8(q, 14);
  z.DeviceBitmapXMax = U8(q, 15);
  z.DeviceBitmapXSize = U8(q, 16);
  z.DeviceBitmapYMin = U8(q, 17);
  z.DeviceBitmapYMax = U8(q, 18);
  z.DeviceBitmapYSize = U8(q, 19);
  z.DeviceLinearMin = U8(q, 20);
  z.DeviceLinearMax = U8(q, 21);
  z.DeviceLinearSize = U8(q, 22);
  return z;
}

// Leaves the zones empty, since they are in another table; GetDevices adds them. The braces for
// the two metadata structs depend on the column order, minimum, maximum and size for each axis.
CacheGlimSyncDevice ReadDevice(SQLite::Statement& q) {
  CacheGlimSyncDevice d;
  d.Id = q.getColumn(0).getInt64();
  d.HasBitmapCoordinates = ColBool(q, 1);
  d.HasLinearIndexing = ColBool(q, 2);
  d.Type = q.getColumn(3).getInt64();
  d.Name = q.getColumn(4).getString();
  d.FullName = q.getColumn(5).getString();
  d.Region = q.getColumn(6).getString();
  d.Enabled = ColBool(q, 7);
  d.IsFirstTimeConnection = ColBool(q, 8);
  d.BitmapMetadata = {U8(q, 9), U8(q, 10), U8(q, 11), U8(q, 12), U8(q, 13), U8(q, 14)};
  d.LinearMetadata = {U8(q, 15), U8(q, 16), U8(q, 17)};
  return d;
}

base::Error BadLimit(int limit) { return base::Error(base::Sprintf("bad SQL variable count limit: %d", limit)); }

std::vector<GlimSyncZoneUniqueIdentifier> ReadIds(SQLite::Statement& q) {
  std::vector<GlimSyncZoneUniqueIdentifier> ids;
  while (q.executeStep()) ids.push_back(q.getColumn(0).getString());
  return ids;
}

}  // namespace

// ---- dbStorage

base::Result<RegionAndZoneCount> dbStorage::getRegionAndZoneCount(int64_t id) {
  return db_->Run([&](SQLite::Database& c) {
    // Through the zones: a device without zone rows reads as unknown.
    Stmt q(*db_, c,
           "SELECT d.region, COUNT(z.unique_id) FROM device_cache d JOIN zone_cache z ON z.device_id = d.device_id "
           "WHERE d.device_id = ? GROUP BY d.device_id");
    q->bind(1, id);
    RegionAndZoneCount out;
    // Without a row the default-made result is returned as a success, so an unknown device is not
    // an error for AddDevice.
    if (q->executeStep()) out = {q->getColumn(0).getString(), q->getColumn(1).getInt64()};
    return out;
  });
}

base::Result<std::vector<CacheGlimSyncDevice>> dbStorage::getDevices() {
  return db_->Run([&](SQLite::Database& c) {
    // The ordering is needed by GetDevices, which walks this list and the zone list side by side.
    Stmt q(*db_, c, base::Sprintf("SELECT %s FROM device_cache ORDER BY device_id", kDeviceColumns));
    std::vector<CacheGlimSyncDevice> out;
    while (q->executeStep()) out.push_back(ReadDevice(*q));
    return out;
  });
}

base::Result<int64_t> dbStorage::getDevicesCount() {
  return db_->Run([&](SQLite::Database& c) {
    Stmt q(*db_, c, "SELECT COUNT(*) FROM device_cache");
    // COUNT without GROUP BY gives exactly one row even for an empty table, so the result of the
    // step needs no check.
    q->executeStep();
    return q->getColumn(0).getInt64();
  });
}

base::Result<std::vector<int64_t>> dbStorage::getDeviceIdsForDeviceType(int64_t type) {
  return db_->Run([&](SQLite::Database& c) {
    Stmt q(*db_, c, "SELECT DISTINCT device_id FROM device_cache WHERE device_type = ?");
    q->bind(1, type);
    std::vector<int64_t> out;
    while (q->executeStep()) out.push_back(q->getColumn(0).getInt64());
    return out;
  });
}

base::Result<bool> dbStorage::getDeviceSupportsBitmapCoordinates(int64_t id) {
  return db_->Run([&](SQLite::Database& c) {
    Stmt q(*db_, c, "SELECT has_bitmap_coordinates FROM device_cache WHERE device_id = ?");
    q->bind(1, id);
    // An unknown device has no row and answers false, the same as a device without bitmap
    // coordinates.
    return q->executeStep() && ColBool(*q, 0);
  });
}

base::Result<std::vector<GlimSyncZoneUniqueIdentifier>> dbStorage::getZoneIdsForDevice(int64_t id) {
  return db_->Run([&](SQLite::Database& c) {
    Stmt q(*db_, c, "SELECT unique_id FROM zone_cache WHERE device_id = ? ORDER BY unique_id");
    q->bind(1, id);
    return ReadIds(*q);
  });
}

base::Result<std::vector<GlimSyncZoneUniqueIdentifier>> dbStorage::getAllZoneIds() {
  return db_->Run([&](SQLite::Database& c) {
    Stmt q(*db_, c, "SELECT unique_id FROM zone_cache ORDER BY unique_id");
    return ReadIds(*q);
  });
}

// Needs at least one area, since an empty list would leave empty parentheses in the SQL. Each area
// takes two variables, so the caller must keep twice the number of areas within the variable
// limit.
base::Result<std::vector<GlimSyncZoneUniqueIdentifier>> dbStorage::getZoneIdsMatchingBitmapAreas(
    std::span<const BitmapArea> areas) {
  return db_->Run([&](SQLite::Database& c) {
    std::string sql =
        "SELECT z.unique_id FROM zone_cache z JOIN device_cache d ON d.device_id = z.device_id "
        "WHERE d.has_bitmap_coordinates = 1 AND (";
    // The outer parentheses keep the OR chain together, so the has_bitmap_coordinates condition
    // applies to every cell and not just to the first.
    for (size_t i = 0; i < areas.size(); ++i) sql += i ? " OR (z.bitmap_x = ? AND z.bitmap_y = ?)" : "(z.bitmap_x = ? AND z.bitmap_y = ?)";
    sql += ")";
    Stmt q(*db_, c, sql);
    // SQLite numbers its placeholders from 1, and the counter runs on across the areas: the second
    // area binds 3 and 4.
    int n = 1;
    for (const BitmapArea& a : areas) {
      q->bind(n++, static_cast<int32_t>(a.X));
      q->bind(n++, static_cast<int32_t>(a.Y));
    }
    return ReadIds(*q);
  });
}

base::Result<std::vector<CacheGlimSyncZone>> dbStorage::getAllZones() {
  return db_->Run([&](SQLite::Database& c) {
    // Device id first, so that the zones of one device stand together, as the merge in GetDevices
    // requires.
    Stmt q(*db_, c, ZoneSelect() + " ORDER BY z.device_id, z.unique_id");
    std::vector<CacheGlimSyncZone> out;
    while (q->executeStep()) out.push_back(ReadZone(*q));
    return out;
  });
}

// Rows come back in no promised order, and ids without a zone are simply absent. The number of ids
// has to fit the variable limit; GetZonesSliceByIDs does the splitting.
base::Result<std::vector<CacheGlimSyncZone>> dbStorage::getZonesByIds(ZoneIds ids) {
  return db_->Run([&](SQLite::Database& c) {
    Stmt q(*db_, c, ZoneSelect() + " WHERE z.unique_id IN (" + Marks(ids.size()) + ")");
    int n = 1;
    for (const auto& id : ids) q->bind(n++, id);
    std::vector<CacheGlimSyncZone> out;
    while (q->executeStep()) out.push_back(ReadZone(*q));
    return out;
  });
}

base::Result<devices::EnabledAndFirstTime> dbStorage::isDeviceEnabledAndFirstTime(int64_t id) {
  return db_->Run([&](SQLite::Database& c) {
    Stmt q(*db_, c, "SELECT enabled, first_connection FROM device_cache WHERE device_id = ?");
    q->bind(1, id);
    devices::EnabledAndFirstTime out;
    // The third field is set to true only when a row was found, which marks the other two as read
    // from the store. An unknown id is returned as a success with the default-made value.
    if (q->executeStep()) out = {ColBool(*q, 0), ColBool(*q, 1), true};
    return out;
  });
}

// Inserts the device or updates the row with the same id. Of the 18 columns 17 are bound; the
// ninth, first_connection, is the literal 1, so a new device starts as a first-time one whatever
// IsFirstTimeConnection says.
base::Status dbStorage::setDevice(const CacheGlimSyncDevice& d) {
  return db_->Run([&](SQLite::Database& c) {
    // A known device keeps its first-time mark; everything else follows the record.
    Stmt q(*db_, c,
           base::Sprintf("INSERT INTO device_cache (%s) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                         "ON CONFLICT (device_id) DO UPDATE SET has_bitmap_coordinates = excluded.has_bitmap_coordinates, "
                         "has_linear_indexing = excluded.has_linear_indexing, device_type = excluded.device_type, "
                         "name = excluded.name, full_name = excluded.full_name, region = excluded.region, "
                         "enabled = excluded.enabled, bitmap_x_min = excluded.bitmap_x_min, "
                         "bitmap_x_max = excluded.bitmap_x_max, bitmap_x_size = excluded.bitmap_x_size, "
                         "bitmap_y_min = excluded.bitmap_y_min, bitmap_y_max = excluded.bitmap_y_max, "
                         "bitmap_y_size = excluded.bitmap_y_size, linear_min = excluded.linear_min, "
                         "linear_max = excluded.linear_max, linear_size = excluded.linear_size",
                         kDeviceColumns));
    int n = 1;
    q->bind(n++, d.Id);
    q->bind(n++, d.HasBitmapCoordinates ? 1 : 0);
    q->bind(n++, d.HasLinearIndexing ? 1 : 0);
    q->bind(n++, d.Type);
    q->bind(n++, d.Name);
    q->bind(n++, d.FullName);
    q->bind(n++, d.Region);
    q->bind(n++, d.Enabled ? 1 : 0);
    const auto& b = d.BitmapMetadata;
    // These follow the column order after the literal: six bitmap values, then three linear ones.
    // A swap would go unnoticed by SQLite, as all nine are small integers.
    for (uint8_t v : {b.BitmapXMin, b.BitmapXMax, b.BitmapXSize, b.BitmapYMin, b.BitmapYMax, b.BitmapYSize})
      q->bind(n++, static_cast<int32_t>(v));
    const auto& l = d.LinearMetadata;
    for (uint8_t v : {l.LinearMin, l.LinearMax, l.LinearSize}) q->bind(n++, static_cast<int32_t>(v));
    q->exec();
  });
}

// Writes the zones in as many statements as the variable limit demands. Each batch is a separate
// run, so a failure in a later one leaves earlier ones written unless the caller holds a
// transaction, as AddDevice does.
base::Status dbStorage::setZones(std::span<const CacheGlimSyncZone> zones) {
  if (zones.empty()) return {};
  const int limit = db_->VariableLimit();
  // One row binds 11 values. With a limit of 999 a statement takes 90 rows, or 990 variables, and
  // 200 zones go out as 90, 90 and 20. A new column changes this number, the column list, the
  // placeholders and the binds together.
  const int perStatement = limit / 11;
  // With a limit below 11 the step would be 0 and the loop would never move on, so this is an
  // error.
  if (perStatement <= 0) return base::Fail(BadLimit(limit));
  for (size_t start = 0; start < zones.size(); start += static_cast<size_t>(perStatement)) {
    // The last batch takes what is left over, hence the minimum.
    auto batch = zones.subspan(start, std::min(zones.size() - start, static_cast<size_t>(perStatement)));
    auto st = db_->Run([&](SQLite::Database& c) {
      std::string sql =
          "INSERT OR REPLACE INTO zone_cache (device_id, unique_id, x, y, bitmap_x, bitmap_y, hid_code, adjusted_x, "
          "adjusted_y, actuation_level, linear_index) VALUES ";
      for (size_t i = 0; i < batch.size(); ++i) sql += i ? ", (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)" : "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
      Stmt q(*db_, c, sql);
      int n = 1;
      for (const CacheGlimSyncZone& z : batch) {
        q->bind(n++, z.DeviceId);
        q->bind(n++, z.UniqueID);
        // Widened to int32_t so that all nine values share one type in the list. Their order has
        // to match the columns after unique_id.
        for (int32_t v : {int32_t{z.X}, int32_t{z.Y}, int32_t{z.BitmapX}, int32_t{z.BitmapY}, int32_t{z.HidCode},
                          int32_t{z.AdjustedX}, int32_t{z.AdjustedY}, int32_t{z.ActuationLevel}, int32_t{z.LinearIndex}})
          q->bind(n++, v);
      }
      q->exec();
    });
    if (!st) return st;
  }
  return {};
}

// Deleting nothing is a success too, which is what happens for a device that is being added for
// the first time.
base::Status dbStorage::removeZones(int64_t deviceId) {
  return db_->Run([&](SQLite::Database& c) {
    Stmt q(*db_, c, "DELETE FROM zone_cache WHERE device_id = ?");
    q->bind(1, deviceId);
    q->exec();
  });
}

base::Status dbStorage::setDevicesEnabled(std::span<const CacheGlimSyncDeviceEnabledStatus> devices, bool enabled) {
  // An empty list would produce an IN list without entries; there is nothing to update, so it
  // counts as done.
  if (devices.empty()) return {};
  return db_->Run([&](SQLite::Database& c) {
    // Enabling or disabling a device also ends its first-time state.
    Stmt q(*db_, c,
           "UPDATE device_cache SET enabled = ?, first_connection = 0 WHERE device_id IN (" + Marks(devices.size()) + ")");
    int n = 1;
    // The enabled value is the first placeholder in the statement, ahead of the ids, so it has to
    // be bound first. Ids without a row are ignored.
    q->bind(n++, enabled ? 1 : 0);
    for (const auto& d : devices) q->bind(n++, d.Id);
    q->exec();
  });
}

base::Status dbStorage::clearFirstTimeStatus(std::span<const int64_t> ids) {
  if (ids.empty()) return {};
  return db_->Run([&](SQLite::Database& c) {
    // Leaves the enabled column as it is, unlike setDevicesEnabled, which writes both.
    Stmt q(*db_, c, "UPDATE device_cache SET first_connection = 0 WHERE device_id IN (" + Marks(ids.size()) + ")");
    int n = 1;
    for (int64_t id : ids) q->bind(n++, id);
    q->exec();
  });
}

// ---- service

service::service(std::shared_ptr<Database> db, std::shared_ptr<configPreviewDbService> previews)
    : storage_(std::move(db)), previews_(std::move(previews)) {}

// Stores the device and rewrites its zones only when something relevant changed. The bool tells
// whether the zones were rewritten and the status whether a step failed. The argument is modified:
// its bitmap and linear metadata are filled in.
std::pair<bool, base::Status> service::AddDevice(CacheGlimSyncDevice& device, bool force) {
  auto stored = storage_.getRegionAndZoneCount(device.Id);
  if (!stored) return {false, base::Fail(stored.error())};
  // Compares region and zone count, not the zones themselves. A device stored with 104 zones and
  // the same region that arrives with 104 zones counts as unchanged unless `force` is set or an
  // actuation level differs below.
  bool changed = force || stored->ZoneCount != static_cast<int64_t>(device.Zones.size()) || stored->Region != device.Region;
  // The levels are looked at only for devices that have them, which spares the others a read of
  // all their zones.
  if (device.HasActuations) {
    std::vector<GlimSyncZoneUniqueIdentifier> ids;
    ids.reserve(device.Zones.size());
    for (const auto& z : device.Zones) ids.push_back(z.UniqueID);
    auto storedZones = GetZonesMapByIDs(ids);
    if (!storedZones) return {false, base::Fail(storedZones.error())};
    for (const auto& z : device.Zones) {
      auto it = storedZones->find(z.UniqueID);
      // A zone that is not stored counts as level 0, so an incoming level of 0 is no change by
      // itself, while a stored 20 against an incoming 25 is one. The first difference settles it.
      uint16_t level = it == storedZones->end() ? 0 : it->second.ActuationLevel;
      if (level != z.ActuationLevel) {
        changed = true;
        break;
      }
    }
  }
  // Has to run before setDevice, which binds the metadata it fills in.
  device.PopulateBitmapAndLinearMetadata();
  // Written even when the zones are unchanged, because the name, the enabled flag and the metadata
  // may differ without affecting `changed`.
  if (auto st = storage_.setDevice(device); !st) return {false, st};
  if (!changed) return {false, {}};
  // The old zones go only together with the new ones written: a failed write keeps them whole.
  auto st = storage_.DB().Transaction([&](dbconfig::Tx&) -> base::Status {
    // Removal comes first so that zones the device no longer has disappear; INSERT OR REPLACE
    // alone would leave them in the table.
    if (auto removed = storage_.removeZones(device.Id); !removed) return removed;
    return storage_.setZones(device.Zones);
  });
  if (!st) return {false, st};
  // The bool can be true beside a failed status: the zones are already written by then and only
  // the previews could not be invalidated. Without a preview service the step counts as done.
  return {true, previews_ ? previews_->InvalidateAllPreviews() : base::Status{}};
}

base::Result<bool> service::AddDevice(const CacheGlimSyncDevice& device, bool force) {
  // Works on a copy because the other overload fills in metadata on its argument. The copy is not
  // const, so the call below picks that overload and not this one again.
  CacheGlimSyncDevice copy = device;
  auto [rewritten, st] = AddDevice(copy, force);
  // An error wins over the bool, so a caller of this overload cannot see that the zones were
  // rewritten when only the preview step failed.
  if (!st) return base::Fail(st.error());
  return rewritten;
}

// Returns a pair so that a failure while reading the zones still hands over the devices, with
// empty zone lists, next to the error.
std::pair<std::vector<CacheGlimSyncDevice>, base::Status> service::GetDevices() {
  auto devices = storage_.getDevices();
  if (!devices) return {{}, base::Fail(devices.error())};
  auto zones = storage_.getAllZones();
  if (!zones) return {std::move(*devices), base::Fail(zones.error())};
  // Both lists are ordered by device id: each device takes its run of zones.
  size_t z = 0;
  // The index only moves forward, so each zone is visited once. With devices 1 and 3 and zones of
  // 1, 1, 3, device 1 takes the first two and device 3 the last. The first inner loop passes over
  // zones of a device missing from the list, which can occur because the two lists are read
  // separately.
  for (CacheGlimSyncDevice& d : *devices) {
    while (z < zones->size() && (*zones)[z].DeviceId < d.Id) ++z;
    while (z < zones->size() && (*zones)[z].DeviceId == d.Id) d.Zones.push_back(std::move((*zones)[z++]));
  }
  return {std::move(*devices), {}};
}

base::Result<int64_t> service::GetDevicesCount() { return storage_.getDevicesCount(); }

base::Result<std::vector<int64_t>> service::GetDeviceIdsForDeviceType(int64_t type) {
  return storage_.getDeviceIdsForDeviceType(type);
}

base::Result<bool> service::DoesDeviceSupportBitmapCoordinates(int64_t id) {
  return storage_.getDeviceSupportsBitmapCoordinates(id);
}

base::Result<std::vector<GlimSyncZoneUniqueIdentifier>> service::GetZoneIdsForDevice(int64_t id) {
  return storage_.getZoneIdsForDevice(id);
}

base::Result<std::vector<GlimSyncZoneUniqueIdentifier>> service::GetAllZoneIds() { return storage_.getAllZoneIds(); }

base::Result<std::vector<CacheGlimSyncZone>> service::GetAllZones() { return storage_.getAllZones(); }

// Looks up any number of ids in batches that fit the variable limit. The zones do not come in the
// order of `ids`, a repeated id gives one zone, and an unknown id gives none.
base::Result<std::vector<CacheGlimSyncZone>> service::GetZonesSliceByIDs(ZoneIds ids) {
  if (ids.empty()) return std::vector<CacheGlimSyncZone>{};
  const int limit = storage_.DB().VariableLimit();
  // A limit of 0 would make the loop below step by nothing and run forever.
  if (limit < 1) return base::Fail(BadLimit(limit));
  std::vector<GlimSyncZoneUniqueIdentifier> sorted(ids.begin(), ids.end());
  // Duplicates have to go before the split, or an id falling into two batches would be returned
  // twice. With a limit of 3, the ids b, a, b, c, d become the batches a, b, c and d. Sorting
  // first is what lets std::unique see them side by side.
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<CacheGlimSyncZone> out;
  for (size_t start = 0; start < sorted.size(); start += static_cast<size_t>(limit)) {
    // The batch is a view into `sorted`, which therefore must stay unchanged while the loop runs.
    ZoneIds batch = ZoneIds(sorted).subspan(start, std::min(sorted.size() - start, static_cast<size_t>(limit)));
    auto rows = storage_.getZonesByIds(batch);
    if (!rows) return base::Fail(rows.error());
    for (auto& z : *rows) out.push_back(std::move(z));
  }
  return out;
}

base::Result<std::unordered_map<std::string, CacheGlimSyncZone>> service::GetZonesMapByIDs(ZoneIds ids) {
  auto zones = GetZonesSliceByIDs(ids);
  if (!zones) return base::Fail(zones.error());
  std::unordered_map<std::string, CacheGlimSyncZone> out;
  for (auto& z : *zones) {
    // The key is copied out before the zone is handed over, so it does not depend on when the
    // zone's own string is moved from.
    std::string id = z.UniqueID;
    out.emplace(std::move(id), std::move(z));
  }
  return out;
}

// Finds the zones lying on any of the given cells, in batches. Ids are gathered batch by batch, so
// the result as a whole has no promised order.
base::Result<std::vector<GlimSyncZoneUniqueIdentifier>> service::GetZoneIdsMatchingBitmapAreas(
    std::span<const BitmapArea> areas) {
  if (areas.empty()) return std::vector<GlimSyncZoneUniqueIdentifier>{};
  const int limit = storage_.DB().VariableLimit();
  // Each cell binds an x and a y, so a limit of 999 allows 499 cells in one statement. A limit of
  // 1 gives 0 and is refused, as the loop could not advance.
  const int perStatement = limit / 2;
  if (perStatement < 1) return base::Fail(BadLimit(limit));
  // Repeated cells would match their zones once per batch they fall into.
  std::vector<BitmapArea> cells(areas.begin(), areas.end());
  // Packs a cell into one number for sorting: x 1 and y 2 give 258. Equal cells get equal keys and
  // end up next to each other, as the std::unique call needs.
  auto key = [](const BitmapArea& a) { return (a.X << 8) | a.Y; };
  std::sort(cells.begin(), cells.end(), [&](const BitmapArea& a, const BitmapArea& b) { return key(a) < key(b); });
  cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
  std::vector<GlimSyncZoneUniqueIdentifier> out;
  for (size_t start = 0; start < cells.size(); start += static_cast<size_t>(perStatement)) {
    auto batch = std::span<const BitmapArea>(cells).subspan(start, std::min(cells.size() - start, static_cast<size_t>(perStatement)));
    auto ids = storage_.getZoneIdsMatchingBitmapAreas(batch);
    if (!ids) return base::Fail(ids.error());
    // A zone has one bitmap cell and each distinct cell is in one batch only, so appending cannot
    // bring in the same zone twice.
    for (auto& id : *ids) out.push_back(std::move(id));
  }
  return out;
}

base::Result<devices::EnabledAndFirstTime> service::IsDeviceEnabledAndFirstTime(int64_t id) {
  return storage_.isDeviceEnabledAndFirstTime(id);
}

// Also ends the first-time state of these devices, since both switches go through the same update;
// DisableDevices does so too.
base::Status service::EnableDevices(std::span<const CacheGlimSyncDeviceEnabledStatus> devices) {
  return storage_.setDevicesEnabled(devices, true);
}

base::Status service::DisableDevices(std::span<const CacheGlimSyncDeviceEnabledStatus> devices) {
  return storage_.setDevicesEnabled(devices, false);
}

base::Status service::ClearFirstTimeStatusForDevices(std::span<const int64_t> ids) {
  return storage_.clearFirstTimeStatus(ids);
}

}  // namespace glimSync::db::all_devices
