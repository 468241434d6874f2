// A Steam installation in the Linux layout for the running suite's hub to find: the Steam folder
// ".local/share/Steam" under a home folder that the hub is started with as HOME, holding one game
// with a Linux launch entry (its app cache entry, its manifest in S/steamapps and an empty list of
// further library folders).
//
//   const fs::path game = e2e::LayOutSteamGame(home, 440, "Team Fortress 2", "hl2.sh");
//   suite->StartHub({.extraEnv = {"HOME=" + home.string()}});
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "shared/steam_config_parsing/tests/app_info_writer.h"

namespace e2e {

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// App `appId` named and installed as `name`, launched by `executable`; returns its install folder
// (S/steamapps/common/<name>, made here).
inline std::filesystem::path LayOutSteamGame(const std::filesystem::path& home, std::uint32_t appId, const std::string& name,
                                             const std::string& executable) {
  namespace aw = ::app_info_writer;
  const std::filesystem::path steam = home / ".local/share/Steam";
  aw::tableWriter w(false, nullptr);
  w.Open("appinfo").Open("common").Str("type", "game").Close().Open("config").Open("launch");
  w.Open("0").Str("executable", executable).Open("config").Str("oslist", "linux").Close().Close();
  w.Close().Close().Close().Close();
  WriteFile(steam / "appcache/appinfo.vdf", aw::WriteAppInfo(aw::k28, {{appId, w.Bytes()}}, {}));
  const std::string id = std::to_string(appId);
  WriteFile(steam / ("steamapps/appmanifest_" + id + ".acf"), "\"AppState\"\n{\n\t\"appid\"\t\"" + id + "\"\n\t\"name\"\t\"" +
                                                                  name + "\"\n\t\"installdir\"\t\"" + name + "\"\n}\n");
  WriteFile(steam / "steamapps/libraryfolders.vdf", "\"libraryfolders\"\n{\n}\n");
  const std::filesystem::path game = steam / "steamapps/common" / name;
  std::filesystem::create_directories(game);
  return game;
}

}  // namespace e2e
