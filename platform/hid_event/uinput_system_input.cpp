// The uinput sink: drivers' events and virtual-keyboard reports as input_event frames.
#include "platform/hid_event/uinput_system_input.h"

#include <algorithm>

#include "platform/hid/usage_table.h"

namespace platform::hid_event {

namespace {

constexpr unsigned kButtons = 16;

input_event Rec(uint16_t type, uint16_t code, int32_t value) {
  return input_event{.time = {}, .type = type, .code = code, .value = value};
}

void AddKey(std::vector<input_event>& out, uint16_t code, bool down) {
  if (code != 0) out.push_back(Rec(EV_KEY, code, down ? 1 : 0));
}

bool Holds(std::span<const uint8_t> slots, uint8_t usage) {
  return std::find(slots.begin(), slots.end(), usage) != slots.end();
}

}  // namespace

evdev::UinputSetup UinputSystemInput::SetupFor(const evdev::NodeId& id, const std::string& name) {
  evdev::UinputSetup s{.id = id, .name = name, .keys = {}, .relative = {REL_X, REL_Y, REL_WHEEL, REL_HWHEEL},
                       .leds = {LED_NUML, LED_CAPSL, LED_SCROLLL, LED_COMPOSE, LED_KANA}};
  for (uint16_t usage = 0; usage < 256; ++usage) {
    if (uint16_t code = hid::KeyCodeFromHidUsage(usage)) s.keys.push_back(code);
  }
  for (uint16_t usage = 0; usage < 0x400; ++usage) {
    if (uint16_t code = hid::KeyCodeFromConsumerUsage(usage)) s.keys.push_back(code);
  }
  for (unsigned b = 0; b < kButtons; ++b) s.keys.push_back(static_cast<uint16_t>(BTN_LEFT + b));
  std::sort(s.keys.begin(), s.keys.end());
  s.keys.erase(std::unique(s.keys.begin(), s.keys.end()), s.keys.end());
  return s;
}

base::Result<std::shared_ptr<UinputSystemInput>> UinputSystemInput::Create(const evdev::NodeId& id,
                                                                           const std::string& name,
                                                                           const evdev::UinputSystem& system) {
  auto device = evdev::UinputDevice::Create(SetupFor(id, name), system);
  if (!device) return std::unexpected(device.error());
  return std::shared_ptr<UinputSystemInput>(new UinputSystemInput(std::move(*device)));
}

void UinputSystemInput::SetFailureHandler(std::function<void()> handler) {
  std::lock_guard lock(mu_);
  onFailure_ = std::move(handler);
}

void UinputSystemInput::Write(const std::vector<input_event>& records) {
  if (records.empty() || failed_.load()) return;
  if (device_->WriteFrame(records)) return;
  failed_.store(true);
  if (auto fn = std::exchange(onFailure_, nullptr)) fn();
}

void UinputSystemInput::DeliverEvent(std::string_view, const Event& event, uint32_t) {
  std::vector<input_event> out;
  std::lock_guard lock(mu_);
  switch (event.Type()) {
    case kEventTypeKeyboard: {
      const auto page = static_cast<uint32_t>(event.IntegerValue(kFieldKeyboardUsagePage));
      const auto usage = static_cast<uint16_t>(event.IntegerValue(kFieldKeyboardUsage));
      uint16_t code = 0;
      if (page == hid::kKeyboardUsagePage) code = hid::KeyCodeFromHidUsage(usage);
      else if (page == hid::kConsumerUsagePage) code = hid::KeyCodeFromConsumerUsage(usage);
      AddKey(out, code, event.IntegerValue(kFieldKeyboardDown) != 0);
      break;
    }
    case kEventTypePointer: {
      if (auto dx = static_cast<int32_t>(event.IntegerValue(kFieldPointerX))) out.push_back(Rec(EV_REL, REL_X, dx));
      if (auto dy = static_cast<int32_t>(event.IntegerValue(kFieldPointerY))) out.push_back(Rec(EV_REL, REL_Y, dy));
      const auto buttons = static_cast<uint32_t>(event.IntegerValue(kFieldPointerButtonMask));
      for (unsigned b = 0; b < kButtons; ++b) {
        const uint32_t bit = uint32_t{1} << b;
        if ((buttons ^ buttons_) & bit) AddKey(out, static_cast<uint16_t>(BTN_LEFT + b), buttons & bit);
      }
      buttons_ = buttons & ((uint32_t{1} << kButtons) - 1);
      break;
    }
    case kEventTypeScroll: {
      if (auto v = static_cast<int32_t>(event.IntegerValue(kFieldScrollY))) out.push_back(Rec(EV_REL, REL_WHEEL, v));
      if (auto h = static_cast<int32_t>(event.IntegerValue(kFieldScrollX))) out.push_back(Rec(EV_REL, REL_HWHEEL, h));
      break;
    }
    default:
      break;
  }
  Write(out);
}

void UinputSystemInput::DeliverReport(std::string_view, std::span<const uint8_t> report) {
  std::vector<input_event> out;
  std::lock_guard lock(mu_);
  if (report.size() >= 9 && report[0] == 1) {
    const std::span<const uint8_t> now = report.subspan(1, 8);
    const uint8_t modifiers = now[0] ^ keyboard_[0];
    for (unsigned i = 0; i < 8; ++i) {
      if (modifiers >> i & 1) AddKey(out, hid::KeyCodeFromHidUsage(static_cast<uint16_t>(0xE0 + i)), now[0] >> i & 1);
    }
    const std::span<const uint8_t> before = std::span<const uint8_t>(keyboard_).subspan(2), after = now.subspan(2);
    for (uint8_t u : before) {
      if (u != 0 && !Holds(after, u)) AddKey(out, hid::KeyCodeFromHidUsage(u), false);
    }
    for (uint8_t u : after) {
      if (u != 0 && !Holds(before, u)) AddKey(out, hid::KeyCodeFromHidUsage(u), true);
    }
    std::copy(now.begin(), now.end(), keyboard_.begin());
  } else if (report.size() >= 5 && report[0] == 2) {
    const auto usage = static_cast<uint16_t>(report[1] | report[2] << 8);
    if (usage != consumer_) {
      if (consumer_ != 0) AddKey(out, hid::KeyCodeFromConsumerUsage(consumer_), false);
      if (usage != 0) AddKey(out, hid::KeyCodeFromConsumerUsage(usage), true);
      consumer_ = usage;
    }
  }
  Write(out);
}

}  // namespace platform::hid_event
