#include "platform/launch_agent/launch_agent.h"

#include <vector>

#include "lib/base/atomic_file.h"
#include "lib/base/file.h"
#include "lib/base/path.h"
#include "lib/base/strings.h"
#include "lib/base/xdg.h"

namespace platform::launch_agent {

std::string EntryPath(const std::function<std::string(const char*)>& getenv) {
  base::xdg::Getenv env;
  if (getenv) env = [&getenv](std::string_view name) { return getenv(std::string(name).c_str()); };
  return base::path::Join(base::xdg::ConfigHome(env), "autostart", kEntryName);
}

namespace {

// The key of an "Key=value" line, blanks around it dropped; empty for other lines.
std::string_view KeyOf(std::string_view line) {
  auto eq = line.find('=');
  if (eq == std::string_view::npos) return {};
  return base::strings::TrimSpace(line.substr(0, eq));
}

}  // namespace

base::Result<std::string> WithRunAtLoad(std::string_view text, bool runAtLoad) {
  // Split into lines, each keeping its own line break, so that joining gives the text back.
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.emplace_back(text.substr(pos, end - pos));
    pos = end;
  }
  auto body = [](const std::string& l) {
    std::string_view v = l;
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.remove_suffix(1);
    return v;
  };
  auto ending = [&](const std::string& l) { return l.substr(body(l).size()); };

  size_t header = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (base::strings::TrimSpace(body(lines[i])) == "[Desktop Entry]") {
      header = i;
      break;
    }
  }
  if (header == lines.size()) return base::Fail("autostart entry has no [Desktop Entry] group");

  std::string hidden = runAtLoad ? "false" : "true";
  std::string enabled = runAtLoad ? "true" : "false";
  bool replacedHidden = false;
  for (size_t i = header + 1; i < lines.size(); ++i) {
    std::string_view l = base::strings::TrimSpace(body(lines[i]));
    if (l.starts_with("[")) break;  // the next group
    std::string_view key = KeyOf(l);
    if (key == "Hidden" && !replacedHidden) {
      lines[i] = "Hidden=" + hidden + ending(lines[i]);
      replacedHidden = true;
    } else if (key == "X-GNOME-Autostart-enabled") {
      lines[i] = "X-GNOME-Autostart-enabled=" + enabled + ending(lines[i]);
    }
  }
  if (!replacedHidden) {
    std::string eol = ending(lines[header]).empty() ? "\n" : ending(lines[header]);
    if (ending(lines[header]).empty()) lines[header] += eol;
    lines.insert(lines.begin() + static_cast<long>(header) + 1, "Hidden=" + hidden + eol);
  }
  std::string out;
  for (const auto& l : lines) out += l;
  return out;
}

namespace {

base::Status Rewrite(const std::string& path, bool runAtLoad) {
  auto text = base::ReadFile(path);
  if (!text) return base::Fail(text.error());
  auto next = WithRunAtLoad(*text, runAtLoad);
  if (!next) return base::Fail(next.error());
  if (*next == *text) return {};
  return base::WriteFileAtomic(path, *next, 0644);
}

}  // namespace

base::Status SetRunAtLoad(const std::string& path, bool runAtLoad) {
  if (auto st = Rewrite(path, runAtLoad); !st) return st;
  if (base::path::Base(path) != kEntryName) return {};
  const std::string bridge = base::path::Join(base::path::Dir(path), kBridgeEntryName);
  if (!base::ReadFile(bridge)) return {};
  return Rewrite(bridge, runAtLoad);
}

}  // namespace platform::launch_agent
