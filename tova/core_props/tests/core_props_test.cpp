#include "tova/core_props/core_props.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tova::core_props {
namespace core_props_test {

namespace fs = std::filesystem;

std::unique_ptr<config::ConfigStruct> ConfigIn(const fs::path& data) {
  config::BuildInputs in;
  in.executableFolder = data.string();
  in.env = [](std::string_view) { return std::string(); };
  in.defaultDataPath = (data / "none").string();
  in.legacyCorePropsPath = (data / "none").string();
  return std::move(*config::ConfigStruct::Build(in));
}

TEST(CoreProps, RewritesTheStoredRecordWithTheCoreAddress) {
  fs::path dir = fs::temp_directory_path() / ("coreprops-svc-" + std::to_string(getpid()));
  fs::create_directories(dir);
  auto config = ConfigIn(dir);
  auto svc = Service::New(config.get());
  ASSERT_TRUE(svc);

  // No file yet: all three addresses empty.
  EXPECT_EQ((*svc)->BuildUpdatedCoreProps("127.0.0.1:7000"), config::CoreProperties{});

  ASSERT_TRUE(config->StoreCoreProps({"", "127.0.0.1:6327", "127.0.0.1:5000"}));
  auto updated = (*svc)->BuildUpdatedCoreProps("127.0.0.1:7000");
  EXPECT_EQ(updated, (config::CoreProperties{"127.0.0.1:7000", "127.0.0.1:6327", "127.0.0.1:5000"}));
  fs::remove_all(dir);
}

TEST(CoreProps, NeedsAConfiguration) {
  auto svc = Service::New(nullptr);
  ASSERT_FALSE(svc);
  EXPECT_EQ(svc.error().Text(), "config cannot be nil: nil argument");
  EXPECT_TRUE(svc.error().Is(ErrNilArgument()));
}

}  // namespace core_props_test
}  // namespace tova::core_props
