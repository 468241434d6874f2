// Headset game/chat mix on the hub's event socket: a request "EVENT_DEVICE_FETCH_CHATMIX" names
// an audio endpoint, whose device's "get-chatmix-values" is evaluated under the device's lock;
// two whole numbers are broadcast as "EVENT_DEVICE_CHATMIX" with the device's endpoint ids. The
// device-event processor broadcasts a device's new mix values the same way.
//
// The service keeps no state: the request handler runs on the event socket's handler tasks and
// may run beside broadcasts from device tasks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/device/handler.h"
#include "core/murmel/status/status.h"
#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/json_any.h"
#include "shared/eventing/local_event_manager.h"

namespace core::chatmix {

inline constexpr std::string_view kEventDeviceFetchChatmix = "EVENT_DEVICE_FETCH_CHATMIX";
inline constexpr std::string_view kEventDeviceChatmix = "EVENT_DEVICE_CHATMIX";

// The hub event socket, as far as chat-mix uses it.
class EventManagerI {
 public:
  virtual ~EventManagerI() = default;
  virtual std::string Register(std::string event, eventing::HandlerFunc handler) = 0;
  virtual base::Status BroadcastEvent(std::string_view event, const base::JsonAny& data) = 0;
};

// The audio-endpoint information, as far as chat-mix uses it.
class MMDeviceInfoI {
 public:
  virtual ~MMDeviceInfoI() = default;
  virtual base::Result<std::uint32_t> GetDrevonPhysicalDeviceFromMMDevice(const std::string& endpointId) = 0;
  virtual base::Result<std::vector<std::string>> GetMMDevicesFromDrevonPhysicalDevice(std::uint32_t combinedId) = 0;
};

// The data of EVENT_DEVICE_FETCH_CHATMIX: one audio-endpoint id.
struct fetchChatmixPayload {
  std::string Device;
  static base::JsonFields JsonDecl() { return {"fetchChatmixPayload", {base::JsonField<&fetchChatmixPayload::Device>("device")}}; }
};

class chatmixService final : public murmel::status::ChatmixService {
 public:
  // `handler` evaluates device functions under the device's lock (the process-wide facade when
  // null).
  chatmixService(std::shared_ptr<EventManagerI> eventManager, std::shared_ptr<MMDeviceInfoI> mmDeviceInfoService,
                 std::shared_ptr<device::IDeviceHandler> handler = nullptr);

  // Registers the fetch handler on the event manager. Once, at start-up.
  void Initialize();
  // Broadcasts the mix of the device's audio endpoints; nothing when they cannot be found.
  void BroadcastChatmix(std::uint32_t combinedProductId, std::int64_t gameAttenuation, std::int64_t chatAttenuation);
  // Forwarded by the audio mixer's status record; nothing to do here.
  void SetDeviceChatmixStatus(bool enabled, std::int64_t productId) override;

  void fetchChatmixHandler(const nlohmann::json& data);
  void getCurrentChatmixValuesForDevice(std::uint32_t combinedProductId);

 private:
  std::shared_ptr<EventManagerI> eventManager_;
  std::shared_ptr<MMDeviceInfoI> mmDeviceInfoService_;
  std::shared_ptr<device::IDeviceHandler> handler_;
};

}  // namespace core::chatmix
