// The sound server's outputs as the lighting API lists them.
#include "glimSync/audiovisualizer/multimedia_devices/multimedia_devices.h"

namespace glimSync::audiovisualizer::multimedia_devices {

namespace {

std::vector<MultimediaDevice> Outputs(platform::audio::Connection& connection) {
  std::vector<MultimediaDevice> out;
  for (const auto& e : connection.Endpoints()) {
    if (e.direction != platform::audio::Direction::kRender) continue;
    // The endpoint has a single default flag, so it fills both default fields, plain and
    // communication; the braces fill MultimediaDevice by position, so the order of the values
    // matters.
    out.push_back({e.id, e.hardwareId, e.isDefault, e.isDefault, e.friendlyName});
  }
  return out;
}

}  // namespace

bool platformMmDevicesService::Initialized() { return !Outputs(*connection_).empty(); }

MultimediaDevices platformMmDevicesService::GetMultimediaDevices() {
  MultimediaDevices listed;
  auto outputs = Outputs(*connection_);
  if (outputs.empty()) return listed;
  // The count is read before the move, which leaves the vector without its elements; Err keeps its
  // default value.
  listed.Count = int64_t(outputs.size());
  listed.Devices = std::move(outputs);
  return listed;
}

}  // namespace glimSync::audiovisualizer::multimedia_devices
