// The device image service: the address of a device's picture on the core's own HTTPS server,
// chosen by the device's internal name from the product image table, with a generic picture by
// device type when the name has no row or its file is missing under the data folder's assets.
//
// File names come only from the table, never from a device name. The service holds no mutable
// state; any task may call it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/config/config.h"
#include "core/models/device/loadout.h"
#include "lib/base/error.h"

namespace core::device_image {

// The file checks of the service.
class FileSystemI {
 public:
  virtual ~FileSystemI() = default;
  // No error when the path exists; std::errc::no_such_file_or_directory when it does not; any
  // other error when the check itself failed.
  virtual std::error_code Stat(const std::string& path) const = 0;
};
// The real file system.
std::shared_ptr<FileSystemI> OSFileSystem();

// (local path, address).
using ImageLocation = std::pair<std::string, std::string>;

// "image for specified device is not handled"
const base::Error& ErrImageNotHandled();

// The file name of a product image, by internal device name (byte-wise, 5 to 47 characters);
// empty when the table has none.
std::string_view ProductImageFile(std::string_view name);

class DeviceImageService final : public models::device::DeviceImageServiceI {
 public:
  DeviceImageService(std::shared_ptr<const config::ConfigI> config, std::shared_ptr<FileSystemI> fs);

  std::string GetLoadoutDeviceImage(const models::device::LoadoutDevice& device) const override;

  // The product image of a name, or ErrImageNotHandled with an empty location.
  base::Result<ImageLocation> resolveDeviceImage(std::string_view name) const;
  ImageLocation getGenericDeviceImage(std::int64_t deviceType) const;
  // Local path: the data folder, "assets", then the segments; address: "https://", the server
  // address, then each segment after a "/". No segments: both empty.
  ImageLocation buildImageLocationFromPath(const std::vector<std::string>& segments) const;

 private:
  std::shared_ptr<const config::ConfigI> config_;
  std::shared_ptr<FileSystemI> fs_;
};

}  // namespace core::device_image
