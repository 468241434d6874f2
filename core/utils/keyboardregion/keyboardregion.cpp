#include "core/utils/keyboardregion/keyboardregion.h"

#include <mutex>

#include "lib/base/log.h"
#include "lib/base/strings.h"

namespace core::utils::keyboardregion {

namespace {

std::mutex regionMu;
std::string currentRegion;  // guarded by regionMu

void setRegion(std::string name) {
  std::lock_guard lock(regionMu);
  currentRegion = std::move(name);
}

std::string region() {
  std::lock_guard lock(regionMu);
  return currentRegion;
}

// In this order: the first pattern found anywhere in the text decides.
constexpr std::pair<std::string_view, std::string_view> kLayouts[] = {
    {"keylayout.us", "us_english"},
    {"keylayout.british", "uk_english"},
    {"keylayout.swissgerman", "swiss"},
    {"keylayout.german", "german"},
    {"keylayout.italian", "italian"},
    {"keylayout.belgian", "belgian"},
    {"keylayout.french", "french"},
    {"keylayout.spanish", "spanish"},
    {"keylayout.danish", "danish"},
    {"keylayout.norwegian", "norwegian"},
    {"keylayout.swedish", "swedish"},
    {"keylayout.portuguese", "european_portuguese"},
    {"keylayout.brazilian", "brazilian_portuguese"},
    {"keylayout.russian", "russian"},
    {"inputmethod.korean", "inputmethod.korean"},
    {"inputmethod.kotoeri.japanese", "japanese"},
    {"inputmethod.tcim", "traditional_chinese"},
    {"keylayout.scim", "simplified_chinese"},
};

}  // namespace

std::pair<std::string, base::Status> macRegionStringToDrevonLayoutString(std::string_view text) {
  setRegion("");
  if (text.size() < 2) return {std::string(text), base::Fail("Invalid layout string length")};
  std::string name = "us_english";
  for (const auto& [pattern, layout] : kLayouts) {
    if (text.find(pattern) != std::string_view::npos) {
      name = layout;
      break;
    }
  }
  setRegion(name);
  return {name, {}};
}

std::pair<std::string, base::Status> keyboardRegionService::GetRegion() { return {region(), {}}; }

std::pair<std::string, base::Status> keyboardRegionService::GetRegionFromClient() { return {region(), {}}; }

std::pair<std::string, base::Status> keyboardRegionService::SetRegionFromClient(std::string_view inputSourceId) {
  base::LogInfo("Setting input region from client to: %s", inputSourceId);
  return macRegionStringToDrevonLayoutString(base::strings::ToLower(inputSourceId));
}

namespace {
std::mutex serviceMu;
std::shared_ptr<IKeyboardRegionUtils> service;  // guarded by serviceMu
}  // namespace

std::shared_ptr<IKeyboardRegionUtils> KeyboardRegionService() {
  std::lock_guard lock(serviceMu);
  if (!service) service = std::make_shared<keyboardRegionService>();
  return service;
}

void SetKeyboardRegionService(std::shared_ptr<IKeyboardRegionUtils> s) {
  std::lock_guard lock(serviceMu);
  service = std::move(s);
}

}  // namespace core::utils::keyboardregion
