#include "shared/eventing/payloads.h"

namespace eventing {

void FormatValue(base::FormatState& st, const WirelessDevConnStatusData& d) {
  base::FormatRecord(st, "types.WirelessDevConnStatusData", "DeviceId", d.DeviceId, "ProductId", d.ProductId, "DeviceName",
                     d.DeviceName, "MMDevices", d.MMDevices, "IsConnected", d.IsConnected);
}

base::Result<WirelessDevConnStatusData> DecodeWirelessDevConnStatusData(const nlohmann::json& data) {
  WirelessDevConnStatusData out;
  if (data.is_null()) return out;
  if (!data.is_object()) return base::Fail("json: cannot unmarshal into Go value of type WirelessDevConnStatusData");
  auto number = [&](const char* key, int64_t& field) -> base::Status {
    auto it = data.find(key);
    if (it == data.end() || it->is_null()) return {};
    if (!it->is_number()) return base::Fail(std::string("wrong type for key ") + key);
    field = it->is_number_float() ? int64_t(it->get<double>()) : it->get<int64_t>();  // the fraction is dropped
    return {};
  };
  if (auto st = number("device_id", out.DeviceId); !st) return base::Fail(st.error());
  if (auto st = number("product_id", out.ProductId); !st) return base::Fail(st.error());
  if (auto it = data.find("deviceName"); it != data.end() && it->is_string()) out.DeviceName = it->get<std::string>();
  if (auto it = data.find("Devices"); it != data.end() && it->is_null()) out.MMDevices.reset();
  if (auto it = data.find("Devices"); it != data.end() && it->is_array()) {
    out.MMDevices.emplace();
    for (const auto& d : *it)
      if (d.is_string()) out.MMDevices->push_back(d.get<std::string>());
  }
  if (auto it = data.find("IsConnected"); it != data.end() && it->is_boolean()) out.IsConnected = it->get<bool>();
  return out;
}

}  // namespace eventing
