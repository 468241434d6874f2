/*
 * Answers a chat-mix request in a chain: the endpoint id in the payload becomes a combined product
 * id, the device function is evaluated for it, and the checked pair goes out as one event. Each
 * step that fails logs its reason and ends the chain, so a requester sees no event rather than an
 * error.
 */
#include "core/chatmix/chatmix.h"

#include <cstdint>

#include "lib/base/log.h"
#include "shared/eventing/payloads.h"
#include "shared/maputils/maputils.h"

namespace core::chatmix {

chatmixService::chatmixService(std::shared_ptr<EventManagerI> eventManager, std::shared_ptr<MMDeviceInfoI> mmDeviceInfoService,
                               std::shared_ptr<device::IDeviceHandler> handler)
    : eventManager_(std::move(eventManager)),
      mmDeviceInfoService_(std::move(mmDeviceInfoService)),
      handler_(handler ? std::move(handler) : device::DeviceHandlerInstance()) {}

void chatmixService::Initialize() {
  // The callback holds a bare this, so the service must outlive its registration.
  eventManager_->Register(std::string(kEventDeviceFetchChatmix), [this](const nlohmann::json& data) { fetchChatmixHandler(data); });
}

void chatmixService::SetDeviceChatmixStatus(bool, std::int64_t) {}

void chatmixService::fetchChatmixHandler(const nlohmann::json& data) {
  fetchChatmixPayload payload;
  if (auto st = maputils::DecodeWithTimeFields(data, payload); !st) {
    base::LogError("Error decoding fetch chatmix payload: %v", st.error());
    return;
  }
  auto pid = mmDeviceInfoService_->GetDrevonPhysicalDeviceFromMMDevice(payload.Device);
  if (!pid) {
    base::LogError("Error getting drevon device from %v: %v", payload.Device, pid.error());
    return;
  }
  getCurrentChatmixValuesForDevice(*pid);
}

void chatmixService::getCurrentChatmixValuesForDevice(std::uint32_t combinedProductId) {
  auto [value, err] = handler_->EvalDeviceFunction(combinedProductId, "get-chatmix-values");
  if (err) {
    base::LogError("Error getting chatmix from %v: %v", combinedProductId, *err);
    return;
  }
  // A missing or null result counts as a device without this function, hence the info level
  // instead of an error.
  if (!value || value->is_null()) {
    base::LogInfo("get-chatmix-values not implemented for %v", combinedProductId);
    return;
  }
  if (!value->is_array()) {
    base::LogError("Wrong values returned from get-chatmix-values on %v", combinedProductId);
    return;
  }
  // Must come before the indexing below, since operator[] on a const JSON array does not check its
  // bounds.
  if (value->size() != 2) {
    base::LogError("List returned from get-chatmix-values wrong length for on %v", combinedProductId);
    return;
  }
  const auto& game = (*value)[0];
  const auto& chat = (*value)[1];
  // is_number_integer also accepts unsigned values but refuses floats such as 5.0. The upper bound
  // keeps the later conversion to int64 from wrapping: 9223372036854775808 would turn into a
  // negative number.
  if (!game.is_number_integer() || (game.is_number_unsigned() && game.get<std::uint64_t>() > INT64_MAX)) {
    base::LogError("Game value is not a number from %v", combinedProductId);
    return;
  }
  if (!chat.is_number_integer() || (chat.is_number_unsigned() && chat.get<std::uint64_t>() > INT64_MAX)) {
    base::LogError("Chat value is not a number from %v", combinedProductId);
    return;
  }
  BroadcastChatmix(combinedProductId, game.get<std::int64_t>(), chat.get<std::int64_t>());
}

// Looks the endpoints up afresh from the product id, so callers need no endpoint, and one event
// carries the whole list, not just the endpoint a request named.
void chatmixService::BroadcastChatmix(std::uint32_t combinedProductId, std::int64_t gameAttenuation, std::int64_t chatAttenuation) {
  auto endpoints = mmDeviceInfoService_->GetMMDevicesFromDrevonPhysicalDevice(combinedProductId);
  if (!endpoints) {
    base::LogError("Error getting MM devices from %v: %v", combinedProductId, endpoints.error());
    return;
  }
  eventing::ChatMixData data;
  data.Devices = std::move(*endpoints);
  data.ChangeType = "absolute";
  data.AbsoluteGameAttenuation = gameAttenuation;
  data.AbsoluteChatAttenuation = chatAttenuation;
  // Stays 0 because the change is absolute: a result of [40, 100] is sent as game 40, chat 100.
  data.RelativeChange = 0;
  if (auto st = eventManager_->BroadcastEvent(kEventDeviceChatmix, base::JsonAny(data)); !st) {
    base::LogError("Error broadcasting %s: %v", kEventDeviceChatmix, st.error());
  }
}

}  // namespace core::chatmix
