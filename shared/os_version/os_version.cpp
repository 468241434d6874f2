/*
 * Runs a version tool, or a runner handed in instead, and reduces its key-value text to name and
 * version; a failed run's error is passed on unparsed.
 */
#include "shared/os_version/os_version.h"

#include <map>
#include <regex>

#include "platform/sw_vers/sw_vers.h"

namespace os_version {

std::string ParseOSVersion(std::string_view text) {
  static const std::regex kLine(R"((\w+)\s*:\s*(.*))");
  std::map<std::string, std::string> fields;
  std::string s(text);
  for (auto it = std::sregex_iterator(s.begin(), s.end(), kLine); it != std::sregex_iterator(); ++it)
    fields[(*it)[1].str()] = (*it)[2].str();
  // operator[] adds an empty string for a missing key, so empty text gives a single blank.
  return fields["ProductName"] + " " + fields["ProductVersion"];
}

VersionModel::VersionModel(Runner run) : run_(run ? std::move(run) : Runner([] { return platform::sw_vers::Run(); })) {}

base::Result<std::string> VersionModel::GetOSVersion() {
  auto out = run_();
  if (!out) return base::Fail(out.error());
  return ParseOSVersion(*out);
}

}  // namespace os_version
