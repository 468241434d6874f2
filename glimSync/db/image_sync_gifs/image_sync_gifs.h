// `image_sync_gifs`: the animated images the image-sync effect plays, read whole by id. The
// frames are a JSON document in the row: {"frames": [{"image": [row, ...], "delay": ms}]}, each
// row a byte string as base64 text or as an array of numbers.
#pragma once

#include <memory>
#include <string>

#include "glimSync/db/database.h"
#include "shared/glim/types/rendering_service_types/rendering_service_types.h"

namespace glimSync::db::image_sync_gifs {

using glim::types::rendering_service_types::ImageSyncGif;

// The row as stored.
struct gifRecord {
  std::string Id;
  std::string Name;
  uint8_t Width = 0;
  uint8_t Height = 0;
  std::string Data;
};

class storage {
 public:
  virtual ~storage() = default;
  // ErrNoRows for an unknown id.
  virtual base::Result<gifRecord> get(const std::string& id) = 0;
};

class dbStorage final : public storage {
 public:
  explicit dbStorage(std::shared_ptr<Database> db) : db_(std::move(db)) {}
  base::Result<gifRecord> get(const std::string& id) override;

 private:
  std::shared_ptr<Database> db_;
};

class service {
 public:
  explicit service(std::shared_ptr<storage> s) : storage_(std::move(s)) {}
  // An unknown id fails with ErrNoRows; undecodable frames with the decoding error.
  base::Result<ImageSyncGif> GetImageSyncGifById(const std::string& id);

 private:
  std::shared_ptr<storage> storage_;
};

std::shared_ptr<service> NewService(std::shared_ptr<Database> db);

}  // namespace glimSync::db::image_sync_gifs
