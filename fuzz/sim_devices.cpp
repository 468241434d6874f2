// Fuzz target: the simulated device-file reader. The text is read as a device file is; the
// devices it describes are plugged, opened and sent one report of each kind, so that their
// scripts run.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/hid/sim_backend.h"

namespace {

class Collect final : public platform::hid::Listener {
 public:
  void DeviceMatched(platform::hid::DeviceId id, const platform::hid::DeviceProperties&) override {
    ids.push_back(id);
  }
  void DeviceRemoved(platform::hid::DeviceId) override {}
  std::vector<platform::hid::DeviceId> ids;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return 0;
  // No watcher thread, and traces go nowhere whatever the file says.
  platform::hid::SimOptions options;
  options.tracePath = "/dev/null";
  options.pollMs = 0;
  auto backend = platform::hid::SimBackend::FromJson(doc, options, "/nonexistent");
  if (!backend) return 0;
  Collect listener;
  if (!(*backend)->Start(listener)) return 0;
  const std::uint8_t report[] = {0x00, 0x5a, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  for (std::size_t i = 0; i < listener.ids.size() && i < 8; ++i) {
    auto open = (*backend)->Open(listener.ids[i], {static_cast<std::uint32_t>(i + 1)}, nullptr);
    if (!open) continue;
    for (auto type : {platform::hid::ReportType::Output, platform::hid::ReportType::Feature}) {
      (void)(*open)->SetReport(type, report);
      std::uint8_t answer[64] = {};
      (void)(*open)->GetReport(type, answer);
    }
  }
  (*backend)->Stop();
  return 0;
}
