// The certified-device report to the local Discord client: the user's connected devices whose
// description declares Discord support, each declared audio function with the system audio
// endpoint the device library finds for it, posted to the client's local RPC port as
// "SET_CERTIFIED_DEVICES".
//
// One sender task ("discord certified sender") does all the work; a request only enters its
// queue (capacity 0) from a short task of its own, so callers never wait. The sender takes every
// request already waiting before it builds a report, so a burst gives one report. The port that
// last answered 200 is tried first next time; only the sender task touches it.
//
// Every peer is plain HTTP on 127.0.0.1. A peer that accepts and never answers costs at most the
// connect time-out and the per-port time-out before the next port is tried.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/domains/device.h"
#include "lib/base/channel.h"
#include "lib/base/error.h"
#include "lib/base/task.h"
#include "lib/base/task_set.h"
#include "lib/base/time.h"

namespace core::device {
class IDeviceHandler;
}
namespace core::device::driver {
class Driver;
}
namespace core::models::user {
class ServiceInterface;
}
namespace web {
class HttpClient;
}

namespace core::utils::discord_devices {

// The one operation by which the foreground detector and the device events ask for a report.
class CertifiedDeviceData {
 public:
  virtual ~CertifiedDeviceData() = default;
  virtual void SendCertifiedDeviceData() = 0;
};

// The Discord client's local RPC ports, 6463 to 6472.
std::vector<int> DefaultPorts();

struct Options {
  std::vector<int> ports = DefaultPorts();
  // The maker's web address (the entries' vendor url) and the certified-device application id
  // of the Discord client; without an id nothing is posted.
  std::string website;
  std::string clientId;
  base::Duration connectTimeout = 2 * base::kSecond;
  base::Duration portTimeout = 10 * base::kSecond;
};

struct Services {
  std::shared_ptr<core::models::user::ServiceInterface> users;
  // The user's devices (the device service's UserDevices).
  std::function<base::Result<std::vector<domains::Device>>(std::int64_t userId)> userDevices;
  // Runs the description's functions by name with the connected product id.
  std::shared_ptr<core::device::IDeviceHandler> handler;
  // Answers the audio-endpoint query.
  std::shared_ptr<core::device::driver::Driver> driver;
};

// The device library's audio-endpoint query for one audio function: command 1, payload length
// 140, vid, pid and type (32-bit little-endian each), then the name cut to 127 bytes, zero
// padded to 148 bytes in all.
std::vector<std::uint8_t> EndpointQuery(std::uint32_t vid, std::uint32_t pid, std::uint32_t type, const std::string& name);

// The device library's code for a function that has no endpoint: skipped without a log line.
inline constexpr std::uint32_t kNoEndpoint = 0x0DE90F9D;

class service final : public CertifiedDeviceData {
 public:
  // Starts the sender task.
  service(Services services, Options options);
  // Stops the sender (between ports of a report under way) and the request tasks.
  ~service() override;
  service(const service&) = delete;
  service& operator=(const service&) = delete;

  void SendCertifiedDeviceData() override;

  // The devices list of the payload, or nothing to send; on the caller's task.
  std::vector<std::string> buildEntries();
  // The port that answered 200 last, 0 when none did.
  int RememberedPort() const { return rememberedPort_.load(); }

 private:
  void senderLoop(std::stop_token stop);
  void sendReport(std::stop_token stop);

  Services services_;
  Options options_;
  std::shared_ptr<web::HttpClient> client_;
  base::Channel<bool> requests_{0};
  std::atomic<int> rememberedPort_{0};  // written by the sender task only
  base::TaskSet requestTasks_;
  base::Task sender_;
};

}  // namespace core::utils::discord_devices
