// Device images on a temporary data folder: product images by name, the generic fallbacks, and
// failed file checks.
#include "core/device_image/device_image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/config/fake.h"

namespace core::device_image {
namespace device_image_test {

namespace fs = std::filesystem;

class DeviceImages : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("device-images-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    const fs::path devices = dir_ / "assets" / "loadoutImages" / "devices";
    fs::create_directories(devices / "generics");
    const fs::path pixel = fs::path(std::getenv("KV_TEST_DATA")) / "pixel.webp";
    for (const char* f : {"kelvara_demo_keyboard.webp", "kelvara_demo_headset.webp"}) fs::copy_file(pixel, devices / f);
    for (const char* f : {"keyboard.webp", "mouse.webp", "headset.webp"}) fs::copy_file(pixel, devices / "generics" / f);
    config_->DataDir = dir_.string();
    config_->ServerAddress = "127.0.0.1:27301";
  }
  void TearDown() override { fs::remove_all(dir_); }

  static models::device::LoadoutDevice Device(std::string name, std::int64_t type, std::string child = "") {
    models::device::LoadoutDevice d;
    d.Name = std::move(name);
    d.DeviceType = type;
    d.ChildDeviceName = std::move(child);
    return d;
  }

  fs::path dir_;
  std::shared_ptr<config::FakeConfig> config_ = std::make_shared<config::FakeConfig>();
};

constexpr const char* kBase = "https://127.0.0.1:27301/loadoutImages/devices/";

TEST_F(DeviceImages, NamesPickProductImagesOrTheGenericOfTheirType) {
  DeviceImageService images(config_, nullptr);
  struct Case {
    const char* what;
    models::device::LoadoutDevice device;
    std::string address;
  };
  for (const Case& c : {
           Case{"known name", Device("kelvara_demo_keyboard", 0), "kelvara_demo_keyboard.webp"},
           Case{"receiver maps to its headset", Device("kelvara_demo_headset_rx", 3), "kelvara_demo_headset.webp"},
           Case{"the child's name wins", Device("kelvara_demo_keyboard", 0, "kelvara_demo_headset"), "kelvara_demo_headset.webp"},
           Case{"unknown child, own name ignored", Device("kelvara_demo_keyboard", 1, "kelvara_other"), "generics/mouse.webp"},
           Case{"file missing", Device("kelvara_demo_mouse", 1), "generics/mouse.webp"},
           Case{"case differs", Device("Kelvara_Demo_Keyboard", 3), "generics/headset.webp"},
           Case{"type 2", Device("nothing", 2), "generics/keyboard.webp"},
           Case{"unlisted type", Device("nothing", 12), "generics/keyboard.webp"},
           Case{"controller, generic file missing", Device("nothing", 4), "generics/controller.webp"},
           Case{"mousepad", Device("nothing", 7), "generics/mousepad.webp"},
           Case{"too short", Device("kelv", 1), "generics/mouse.webp"},
       }) {
    EXPECT_EQ(images.GetLoadoutDeviceImage(c.device), kBase + c.address) << c.what;
  }
}

TEST_F(DeviceImages, LocationsJoinTheDataFolderAndTheServerAddress) {
  DeviceImageService images(config_, nullptr);
  auto [path, address] = images.buildImageLocationFromPath({"a", "b.webp"});
  EXPECT_EQ(path, (dir_ / "assets" / "a" / "b.webp").string());
  EXPECT_EQ(address, "https://127.0.0.1:27301/a/b.webp");
  EXPECT_EQ(images.buildImageLocationFromPath({}), ImageLocation{});
  auto unknown = images.resolveDeviceImage("kelvara_unknown");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().Is(ErrImageNotHandled()));
  EXPECT_TRUE(ProductImageFile(std::string(48, 'k')).empty());
}

// Every check fails with a permission error.
class DeniedFS : public FileSystemI {
 public:
  std::error_code Stat(const std::string&) const override { return std::make_error_code(std::errc::permission_denied); }
};

TEST_F(DeviceImages, AFailedCheckOtherThanMissingKeepsTheProductImage) {
  DeviceImageService images(config_, std::make_shared<DeniedFS>());
  EXPECT_EQ(images.GetLoadoutDeviceImage(Device("kelvara_demo_mouse", 1)), std::string(kBase) + "kelvara_demo_mouse.webp");
}

}  // namespace device_image_test
}  // namespace core::device_image
