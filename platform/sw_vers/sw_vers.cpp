#include "platform/sw_vers/sw_vers.h"

#include <fstream>
#include <sstream>

#include "lib/base/strings.h"

namespace platform::sw_vers {

namespace {

std::string Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    char q = v.front();
    v = v.substr(1, v.size() - 2);
    if (q == '\'') return std::string(v);
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '\\' && i + 1 < v.size() && std::string_view("$\"\\`").find(v[i + 1]) != std::string_view::npos) {
        out += v[++i];
      } else {
        out += v[i];
      }
    }
    return out;
  }
  return std::string(v);
}

}  // namespace

std::map<std::string, std::string> ParseOSRelease(std::string_view text) {
  std::map<std::string, std::string> out;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = base::strings::TrimSpace(line);
    if (l.empty() || l.front() == '#') continue;
    auto eq = l.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    out[std::string(l.substr(0, eq))] = Unquote(l.substr(eq + 1));
  }
  return out;
}

base::Result<std::string> Run(const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    std::ifstream f(p);
    if (!f) continue;
    std::stringstream ss;
    ss << f.rdbuf();
    auto fields = ParseOSRelease(ss.str());
    std::string name = fields["NAME"].empty() ? "Linux" : fields["NAME"];
    std::string out = "ProductName:\t" + name + "\n";
    if (!fields["VERSION_ID"].empty()) out += "ProductVersion:\t" + fields["VERSION_ID"] + "\n";
    if (!fields["BUILD_ID"].empty()) out += "BuildVersion:\t" + fields["BUILD_ID"] + "\n";
    return out;
  }
  return base::Fail("sw_vers: cannot be run: no os-release file");
}

std::string PrettyName(const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    std::ifstream f(p);
    if (!f) continue;
    std::stringstream ss;
    ss << f.rdbuf();
    return ParseOSRelease(ss.str())["PRETTY_NAME"];
  }
  return {};
}

}  // namespace platform::sw_vers
