// Device images on a temporary data folder: product images by name, the generic fallbacks, and
// failed file checks.
#include "core/device_image/device_image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/config/fake.h"
#include "lib/base/log.h"

namespace core::device_image {
namespace device_image_test {

namespace fs = std::filesystem;

class DeviceImages : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder per test: a missing image is logged once per path and process.
    dir_ = fs::temp_directory_path() / ("device-images-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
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

// Lookups repeat for every device event: a missing file is one line per path, not one per lookup.
TEST_F(DeviceImages, AMissingImageIsLoggedOncePerPath) {
  auto lines = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("missing-images", base::LogLevel::kError, lines);
  DeviceImageService images(config_, nullptr);
  for (int i = 0; i < 3; ++i) {
    (void)images.GetLoadoutDeviceImage(Device("nothing", 4));
    (void)images.GetLoadoutDeviceImage(Device("nothing", 7));
    (void)images.GetLoadoutDeviceImage(Device("nothing", 1));  // present: no line
  }
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("missing-images");
  const std::string generics = (dir_ / "assets" / "loadoutImages" / "devices" / "generics").string();
  EXPECT_EQ(lines->Messages(), (std::vector<std::string>{generics + "/controller.webp does not exist",
                                                         generics + "/mousepad.webp does not exist"}));
}

// The installation ships an image for every product it names and for every device type.
TEST_F(DeviceImages, TheShippedImagesCoverEveryRecord) {
  const fs::path devices = dir_ / "assets" / "loadoutImages" / "devices";
  fs::remove_all(devices);
  fs::copy(KV_SHIPPED_DEVICE_IMAGES, devices, fs::copy_options::recursive);
  auto lines = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("shipped-images", base::LogLevel::kError, lines);
  DeviceImageService images(config_, nullptr);
  for (const char* name : {"kelvara_demo_keyboard", "kelvara_demo_keyboard_tkl", "kelvara_demo_mouse", "kelvara_demo_pad",
                           "kelvara_demo_headset", "kelvara_demo_headset_tx", "kelvara_demo_headset_rx",
                           "kelvara_demo_controller"}) {
    EXPECT_EQ(images.GetLoadoutDeviceImage(Device(name, 0)), kBase + std::string(ProductImageFile(name))) << name;
  }
  for (std::int64_t type : {0, 1, 2, 3, 4, 7}) (void)images.GetLoadoutDeviceImage(Device("nothing", type));
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("shipped-images");
  EXPECT_TRUE(lines->Messages().empty()) << lines->Messages().front();
}

}  // namespace device_image_test
}  // namespace core::device_image
