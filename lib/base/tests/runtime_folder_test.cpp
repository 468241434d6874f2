/*
 * Checks how the runtime and data folders are chosen from environment variables, both from the
 * real environment and from a lookup function passed in. The lookup form lets a test describe a
 * whole environment without changing the process's own.
 */
#include "lib/base/runtime_folder.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "lib/base/testing/scoped_env.h"

namespace base {
namespace runtime_folder_test {

namespace fs = std::filesystem;

TEST(RuntimeFolderTest, PrefersXdgRuntimeDirElseAPrivateCacheFolder) {
  const fs::path dir = fs::temp_directory_path() / ("runtime-folder-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.c_str());
    EXPECT_EQ(*RuntimeFolder(), dir.string());
  }
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").c_str());
    auto folder = RuntimeFolder();
    ASSERT_TRUE(folder) << folder.error().Text();
    EXPECT_EQ(*folder, (dir / "cache" / "kelvara-runtime").string());
    struct stat st {};
    // The test folder started out empty, so the call itself must have made this one, open to its
    // owner alone.
    ASSERT_EQ(stat(folder->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // The same from an environment handed in: a relative XDG_RUNTIME_DIR does not count.
  auto handed = RuntimeFolder([&](std::string_view name) {
    // The relative "run" is passed over and XDG_CACHE_HOME comes back empty, so the choice falls
    // to ".cache" under HOME.
    return name == "XDG_RUNTIME_DIR" ? std::string("run") : name == "HOME" ? dir.string() : std::string();
  });
  ASSERT_TRUE(handed) << handed.error().Text();
  EXPECT_EQ(*handed, (dir / ".cache" / "kelvara-runtime").string());
  fs::remove_all(dir);
}

TEST(SuiteDataFolderTest, IsTheSuitesFolderInTheUsersDataFolder) {
  auto env = [](std::string data) {
    // Captures the text by value because the returned lambda outlives the parameter.
    return [data](std::string_view name) {
      return name == "HOME" ? std::string("/home/kim") : name == "XDG_DATA_HOME" ? data : std::string();
    };
  };
  // An empty XDG_DATA_HOME counts as unset, which leads to ".local/share" under HOME.
  EXPECT_EQ(SuiteDataFolder(env("")), "/home/kim/.local/share/kelvara-tova");
  EXPECT_EQ(SuiteDataFolder(env("/data")), "/data/kelvara-tova");
  EXPECT_EQ(SuiteDataFolder([](std::string_view) { return std::string(); }), "") << "no folder without HOME";
}

}  // namespace runtime_folder_test
}  // namespace base
