// One game-library scanner as the hub reports it to the desktop client and the clip service.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/base/json.h"

namespace application_scanning {

struct ApplicationScannerInfo {
  std::string ScannerName{};
  bool Installed = false;
  std::string ScannerInstallPath{};
  std::optional<std::vector<std::string>> ApplicationInstallPaths{};  // null when the scanner gives none
  bool operator==(const ApplicationScannerInfo&) const = default;
  static base::JsonFields JsonDecl() {
    using T = ApplicationScannerInfo;
    return {"ApplicationScannerInfo",
            {base::JsonField<&T::ScannerName>("scanner_name"), base::JsonField<&T::Installed>("installed"),
             base::JsonField<&T::ScannerInstallPath>("scanner_install_path"),
             base::JsonField<&T::ApplicationInstallPaths>("application_install_paths")}};
  }
};

}  // namespace application_scanning
