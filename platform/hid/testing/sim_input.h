// Test support: input for the simulated HID back end's devices, as another process gives it.
// The back end watches its device file and sends each entry appended to a device's "input" list
// once to every open handle of that device; the file is replaced whole, so the watcher never
// reads half of it.
//
//   platform::hid::testing::AppendSimInput(file, "keyboard-input", {"00 00 04 00 00 00 00 00"});
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform::hid::testing {

// Writes the device file whole: the watcher sees the old text or the new one.
inline bool WriteSimFile(const std::filesystem::path& file, const nlohmann::json& doc) {
  std::filesystem::path tmp = file;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << doc.dump(1);
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, file, ec);
  return !ec;
}

// Appends `reports` (hex text) to the "input" list of the device whose "id" is `device`. False
// when the file cannot be read or written.
inline bool AppendSimInput(const std::filesystem::path& file, std::string_view device,
                           const std::vector<std::string>& reports) {
  std::ifstream in(file);
  nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  if (!doc.is_object() || !doc["devices"].is_array()) return false;
  for (auto& d : doc["devices"]) {
    if (d.value("id", "") != device) continue;
    for (const auto& r : reports) d["input"].push_back(r);
  }
  return WriteSimFile(file, doc);
}

}  // namespace platform::hid::testing
