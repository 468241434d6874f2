#include "tova/platform/platform.h"

#include <map>

#include "lib/base/strings.h"
#include "platform/sw_vers/sw_vers.h"

namespace tova::platform {

VersionInfo ParseVersion(std::string_view text) {
  std::map<std::string, std::string, std::less<>> fields;
  std::string_view rest = base::strings::TrimSpace(text);
  while (true) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (auto colon = line.find(':'); colon != std::string_view::npos)
      fields[std::string(base::strings::TrimSpace(line.substr(0, colon)))] =
          std::string(base::strings::TrimSpace(line.substr(colon + 1)));
    if (nl == std::string_view::npos) break;
    rest = rest.substr(nl + 1);
  }
  VersionInfo v;
  auto name = fields.find("ProductName");
  v.OSName = name == fields.end() ? "Mac OS X" : name->second;
  if (auto ver = fields.find("ProductVersion"); ver != fields.end()) v.OSVersion = ver->second;
  return v;
}

Service::Service(Runner run) : run_(run ? std::move(run) : Runner([] { return ::platform::sw_vers::Run(); })) {}

base::Result<VersionInfo> Service::GetVersion() const {
  auto out = run_();
  if (!out) return base::Fail(out.error());
  return ParseVersion(*out);
}

}  // namespace tova::platform
