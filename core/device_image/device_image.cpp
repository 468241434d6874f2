// The product image table, the generic images and the image service.
#include "core/device_image/device_image.h"

#include <array>
#include <filesystem>
#include <mutex>
#include <set>

#include "lib/base/log.h"

namespace core::device_image {

namespace {

struct ImageRow {
  std::string_view name;
  std::string_view file;
};

// Internal device names of the installation's models and their image files. Variants map to
// their base model's image; a base station's transmitter and receiver ("_tx", "_rx") to their
// headset's.
constexpr std::array kProductImages{
    ImageRow{"kelvara_demo_keyboard", "kelvara_demo_keyboard.webp"},
    ImageRow{"kelvara_demo_keyboard_tkl", "kelvara_demo_keyboard.webp"},
    ImageRow{"kelvara_demo_mouse", "kelvara_demo_mouse.webp"},
    ImageRow{"kelvara_demo_pad", "kelvara_demo_pad.webp"},
    ImageRow{"kelvara_demo_headset", "kelvara_demo_headset.webp"},
    ImageRow{"kelvara_demo_headset_tx", "kelvara_demo_headset.webp"},
    ImageRow{"kelvara_demo_headset_rx", "kelvara_demo_headset.webp"},
    ImageRow{"kelvara_demo_controller", "kelvara_demo_controller.webp"},
};

constexpr std::size_t kMinNameLength = 5;
constexpr std::size_t kMaxNameLength = 47;

class OSFS final : public FileSystemI {
 public:
  std::error_code Stat(const std::string& path) const override {
    std::error_code ec;
    auto st = std::filesystem::status(path, ec);
    if (st.type() == std::filesystem::file_type::not_found) return std::make_error_code(std::errc::no_such_file_or_directory);
    return ec;
  }
};

bool Missing(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

// Device lookups are frequent: a missing image is worth one line per path and process.
void LogMissingOnce(const std::string& path) {
  static std::mutex mu;
  static std::set<std::string> logged;  // guarded by mu
  {
    std::lock_guard lock(mu);
    if (!logged.insert(path).second) return;
  }
  base::LogError("%s does not exist", path);
}

}  // namespace

std::shared_ptr<FileSystemI> OSFileSystem() { return std::make_shared<OSFS>(); }

const base::Error& ErrImageNotHandled() {
  static const base::Error e = base::Error::New("image for specified device is not handled");
  return e;
}

std::string_view ProductImageFile(std::string_view name) {
  if (name.size() < kMinNameLength || name.size() > kMaxNameLength) return {};
  for (const auto& row : kProductImages) {
    if (row.name == name) return row.file;
  }
  return {};
}

DeviceImageService::DeviceImageService(std::shared_ptr<const config::ConfigI> config, std::shared_ptr<FileSystemI> fs)
    : config_(std::move(config)), fs_(fs ? std::move(fs) : OSFileSystem()) {}

ImageLocation DeviceImageService::buildImageLocationFromPath(const std::vector<std::string>& segments) const {
  if (segments.empty()) return {};
  std::filesystem::path local = std::filesystem::path(config_ ? config_->DataPath() : std::string()) / "assets";
  std::string address = "https://" + (config_ ? config_->EncryptedServerAddress() : std::string());
  for (const auto& s : segments) {
    local /= s;
    address += "/" + s;
  }
  return {local.string(), address};
}

base::Result<ImageLocation> DeviceImageService::resolveDeviceImage(std::string_view name) const {
  std::string_view file = ProductImageFile(name);
  if (file.empty()) {
    base::LogDebug("unable to find render for device %s", name);
    return base::Fail(ErrImageNotHandled());
  }
  return buildImageLocationFromPath({"loadoutImages", "devices", std::string(file)});
}

ImageLocation DeviceImageService::getGenericDeviceImage(std::int64_t deviceType) const {
  std::string file = "keyboard.webp";
  switch (deviceType) {
    case 1: file = "mouse.webp"; break;
    case 3: file = "headset.webp"; break;
    case 4: file = "controller.webp"; break;
    case 7: file = "mousepad.webp"; break;
    default: break;
  }
  return buildImageLocationFromPath({"loadoutImages", "devices", "generics", file});
}

std::string DeviceImageService::GetLoadoutDeviceImage(const models::device::LoadoutDevice& device) const {
  const std::string& name = device.ChildDeviceName.empty() ? device.Name : device.ChildDeviceName;
  ImageLocation loc;
  if (auto product = resolveDeviceImage(name); !product) {
    loc = getGenericDeviceImage(device.DeviceType);
  } else {
    loc = *product;
    // Only a file known to be absent falls back; a check that failed keeps the product image.
    if (loc.first.empty() || Missing(fs_->Stat(loc.first))) loc = getGenericDeviceImage(device.DeviceType);
  }
  if (Missing(fs_->Stat(loc.first))) LogMissingOnce(loc.first);
  return loc.second;
}

}  // namespace core::device_image
