// `image_sync_gifs` statement and frame decoding.
#include "glimSync/db/image_sync_gifs/image_sync_gifs.h"

#include "lib/base/json.h"

namespace glimSync::db::image_sync_gifs {

namespace {

// Decoding target for a row's JSON text: JsonDecl ties the "frames" key to Frames, and the other
// columns of the row never pass through it.
struct gifData {
  std::vector<glim::types::rendering_service_types::ImageSyncFrame> Frames;
  static base::JsonFields JsonDecl() { return {"gifData", {base::JsonField<&gifData::Frames>("frames")}}; }
};

}  // namespace

base::Result<gifRecord> dbStorage::get(const std::string& id) {
  return db_->Run([&](SQLite::Database& c) -> base::Result<gifRecord> {
    Database::Stmt q(*db_, c, "SELECT id, name, width, height, data FROM image_sync_gifs WHERE id = ?");
    q->bind(1, id);
    if (!q->executeStep()) return base::Fail(ErrNoRows());
    // Columns are read by their position in the SELECT. The strings are copied into the record
    // here because the statement is reset when q goes out of scope.
    return gifRecord{q->getColumn(0).getString(), q->getColumn(1).getString(),
                     static_cast<uint8_t>(q->getColumn(2).getInt64()), static_cast<uint8_t>(q->getColumn(3).getInt64()),
                     q->getColumn(4).getString()};
  });
}

base::Result<ImageSyncGif> service::GetImageSyncGifById(const std::string& id) {
  auto row = storage_->get(id);
  if (!row) return base::Fail(row.error());
  gifData data;
  // Decoding happens after get has returned, so the connection is not held while a long frame
  // document is parsed.
  if (auto st = base::JsonUnmarshal(row->Data, data); !st) return base::Fail(st.error());
  // The frames are moved, not copied, as `data` ends with this call.
  return ImageSyncGif{row->Id, row->Name, row->Width, row->Height, std::move(data.Frames)};
}

std::shared_ptr<service> NewService(std::shared_ptr<Database> db) {
  return std::make_shared<service>(std::make_shared<dbStorage>(std::move(db)));
}

}  // namespace glimSync::db::image_sync_gifs
