// The system's name and version in the three-line form other parts of the suite parse:
//   ProductName:\t<NAME>\nProductVersion:\t<VERSION_ID>\nBuildVersion:\t<BUILD_ID>\n
// read from os-release(5). A line whose value is empty is left out, so that a parser that skips
// blanks after the colon never runs into the next line.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace platform::sw_vers {

// The files tried, in order.
inline const std::vector<std::string>& DefaultPaths() {
  static const std::vector<std::string> paths{"/etc/os-release", "/usr/lib/os-release"};
  return paths;
}

// KEY=value assignments; values unquoted and unescaped as the format says; comments and
// malformed lines skipped.
std::map<std::string, std::string> ParseOSRelease(std::string_view text);

// The text for the first file that can be read; without one, the error "cannot be run".
base::Result<std::string> Run(const std::vector<std::string>& paths = DefaultPaths());

// PRETTY_NAME of the first file that can be read; empty when none can, or it has none.
std::string PrettyName(const std::vector<std::string>& paths = DefaultPaths());

}  // namespace platform::sw_vers
