// Questions about the computer's hardware identifiers, which have no meaning on this platform:
// no identifier list holds the machine, and it is no supported OEM model.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace core::utils::oem_detection {

class IOEMDetector {
 public:
  virtual ~IOEMDetector() = default;
  virtual std::vector<std::string> GetCHIDListForIdentiferString(std::string_view listIdentifier) = 0;
  virtual bool IsMSISupportedCHID() = 0;
  virtual bool IsOEMSupportedCHID() = 0;
};

class macOEMDetector final : public IOEMDetector {
 public:
  std::vector<std::string> GetCHIDListForIdentiferString(std::string_view) override { return {}; }
  bool IsMSISupportedCHID() override { return false; }
  bool IsOEMSupportedCHID() override { return false; }
};

// The process-wide detector (a macOEMDetector until start-up installs another).
std::shared_ptr<IOEMDetector> OEMDetector();
void SetOEMDetector(std::shared_ptr<IOEMDetector> detector);

}  // namespace core::utils::oem_detection
