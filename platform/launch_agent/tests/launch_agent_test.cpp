#include "platform/launch_agent/launch_agent.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform::launch_agent {
namespace launch_agent_test {

namespace fs = std::filesystem;

TEST(LaunchAgent, EntryPathFollowsXdg) {
  auto env = [](std::string xdg) {
    return [xdg](const char* name) { return std::string(name) == "HOME" ? std::string("/home/u") : xdg; };
  };
  EXPECT_EQ(EntryPath(env("/cfg")), "/cfg/autostart/com.kelvara.Orvane.desktop");
  EXPECT_EQ(EntryPath(env("")), "/home/u/.config/autostart/com.kelvara.Orvane.desktop");
  EXPECT_EQ(EntryPath(env("rel/cfg")), "/home/u/.config/autostart/com.kelvara.Orvane.desktop");
}

TEST(LaunchAgent, OnlyTheRunAtLoadLinesChange) {
  struct Case {
    std::string in;
    bool run;
    std::string want;
  };
  const std::string head = "# installed with the suite\n[Desktop Entry]\n";
  for (const auto& c : std::vector<Case>{
           {head + "Type=Application\nExec=/opt/orvane --auto\n", false,
            head + "Hidden=true\nType=Application\nExec=/opt/orvane --auto\n"},
           {head + "Name=Orvane\nHidden = true\r\nHidden=true\n", true,
            head + "Name=Orvane\nHidden=false\r\nHidden=true\n"},
           {head + "Hidden=false\nX-GNOME-Autostart-enabled=true\n[Other]\nHidden=false\n", false,
            head + "Hidden=true\nX-GNOME-Autostart-enabled=false\n[Other]\nHidden=false\n"},
           {"[Desktop Entry]", true, "[Desktop Entry]\nHidden=false\n"},
       }) {
    auto out = WithRunAtLoad(c.in, c.run);
    ASSERT_TRUE(out) << c.in;
    EXPECT_EQ(*out, c.want) << c.in;
    EXPECT_EQ(*WithRunAtLoad(*out, c.run), *out) << "a second save changes nothing";
  }
  EXPECT_FALSE(WithRunAtLoad("Hidden=true\n", true));
}

TEST(LaunchAgent, AMissingEntryIsNotCreated) {
  fs::path dir = fs::temp_directory_path() / ("agent-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string path = (dir / "com.kelvara.Orvane.desktop").string();
  EXPECT_FALSE(SetRunAtLoad(path, true));
  EXPECT_FALSE(fs::exists(path));

  std::ofstream(path) << "[Desktop Entry]\nHidden=true\n";
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(SetRunAtLoad(path, true));
  std::stringstream ss;
  ss << std::ifstream(path).rdbuf();
  EXPECT_EQ(ss.str(), "[Desktop Entry]\nHidden=false\n");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  fs::remove_all(dir);
}

TEST(LaunchAgent, TheDiscordBridgesEntryFollowsTheSuites) {
  fs::path dir = fs::temp_directory_path() / ("agent-bridge-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path suite = dir / kEntryName, bridge = dir / kBridgeEntryName;
  auto read = [](const fs::path& p) {
    std::stringstream ss;
    ss << std::ifstream(p).rdbuf();
    return ss.str();
  };
  // Without the bridge's entry the suite's alone is switched, and none is made.
  std::ofstream(suite) << "[Desktop Entry]\nHidden=false\n";
  ASSERT_TRUE(SetRunAtLoad(suite.string(), false));
  EXPECT_FALSE(fs::exists(bridge));
  std::ofstream(bridge) << "[Desktop Entry]\nExec=/x/vyrel-discord\nHidden=false\n";
  for (bool run : {false, true, false}) {
    ASSERT_TRUE(SetRunAtLoad(suite.string(), run));
    const std::string hidden = run ? "Hidden=false" : "Hidden=true";
    EXPECT_NE(read(suite).find(hidden), std::string::npos) << run;
    EXPECT_NE(read(bridge).find(hidden), std::string::npos) << run;
    EXPECT_NE(read(bridge).find("Exec=/x/vyrel-discord\n"), std::string::npos);
  }
  // Another entry of the folder switches only itself.
  const fs::path other = dir / "other.desktop";
  std::ofstream(other) << "[Desktop Entry]\nHidden=true\n";
  ASSERT_TRUE(SetRunAtLoad(other.string(), true));
  EXPECT_NE(read(bridge).find("Hidden=true"), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace launch_agent_test
}  // namespace platform::launch_agent
