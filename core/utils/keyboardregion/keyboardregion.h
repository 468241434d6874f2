// The keyboard layout the user's system currently uses, as a layout name device descriptions
// understand. The launcher reports each input-source change through the core UI API; device files
// and the clip shortcuts read the current name.
//
// The current region is one process-wide text, empty at start and after an invalid report. It is
// replaced whole under its own lock, so readers see the old name or the new one.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/error.h"

namespace core::utils::keyboardregion {

class IKeyboardRegionUtils {
 public:
  virtual ~IKeyboardRegionUtils() = default;
  // The current region text; never an error.
  virtual std::pair<std::string, base::Status> GetRegion() = 0;
  virtual std::pair<std::string, base::Status> GetRegionFromClient() = 0;
  // Derives the layout name from an input source id; see macRegionStringToDrevonLayoutString.
  virtual std::pair<std::string, base::Status> SetRegionFromClient(std::string_view inputSourceId) = 0;
};

class keyboardRegionService final : public IKeyboardRegionUtils {
 public:
  std::pair<std::string, base::Status> GetRegion() override;
  std::pair<std::string, base::Status> GetRegionFromClient() override;
  std::pair<std::string, base::Status> SetRegionFromClient(std::string_view inputSourceId) override;
};

// Clears the current region, then stores and returns the name of the first table pattern the
// (lower-case) text contains, "us_english" when none does. A text under 2 bytes comes back
// unchanged with "Invalid layout string length" and leaves the region empty.
std::pair<std::string, base::Status> macRegionStringToDrevonLayoutString(std::string_view text);

// The process-wide service (a keyboardRegionService until start-up installs another).
std::shared_ptr<IKeyboardRegionUtils> KeyboardRegionService();
void SetKeyboardRegionService(std::shared_ptr<IKeyboardRegionUtils> service);

}  // namespace core::utils::keyboardregion
