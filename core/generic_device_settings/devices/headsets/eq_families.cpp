#include "core/generic_device_settings/devices/headsets/eq_families.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "lib/base/format.h"
#include "lib/base/json.h"

namespace core::generic_device_settings::devices::headsets {

base::Result<std::string> aliasBytes::MarshalJSON() const {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) out += (i ? "," : "") + std::to_string(bytes[i]);
  return out + "]";
}

namespace {
const char* jsonKind(const nlohmann::json& v) {
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "bool";
  if (v.is_object()) return "object";
  if (v.is_array()) return "array";
  return "number";
}
}  // namespace

base::Status aliasBytes::UnmarshalJSON(std::string_view text) {
  auto value = base::JsonParse(text, base::JsonNumbers::kExact);
  if (!value) return std::unexpected(value.error());
  if (value->is_null()) return {};
  if (!value->is_array()) return base::Fail(base::Sprintf("json: cannot unmarshal %s into Go value of type [6]uint8", jsonKind(*value)));
  std::array<std::uint8_t, 6> next{};
  for (std::size_t i = 0; i < value->size() && i < next.size(); ++i) {
    const nlohmann::json& e = (*value)[i];
    if (e.is_null()) continue;
    if (!e.is_number_integer() && !e.is_number_unsigned()) {
      if (e.is_number()) return base::Fail(base::Sprintf("json: cannot unmarshal number %s into Go value of type uint8", base::NlohmannDump(e)));
      return base::Fail(base::Sprintf("json: cannot unmarshal %s into Go value of type uint8", jsonKind(e)));
    }
    if (e.is_number_unsigned() ? e.get<std::uint64_t>() > 255 : (e.get<std::int64_t>() < 0 || e.get<std::int64_t>() > 255)) {
      return base::Fail(base::Sprintf("json: cannot unmarshal number %s into Go value of type uint8", base::NlohmannDump(e)));
    }
    next[i] = static_cast<std::uint8_t>(e.get<std::int64_t>());
  }
  bytes = next;
  return {};
}

std::string ShortNameFromAlias(const aliasBytes& alias) {
  const auto* begin = reinterpret_cast<const char*>(alias.bytes.data());
  auto zero = std::find(alias.bytes.begin(), alias.bytes.end(), 0);
  std::string name(begin, static_cast<std::size_t>(zero - alias.bytes.begin()));
  if (name.empty()) return std::string(begin, alias.bytes.size());
  return name;
}

aliasBytes AliasFromShortName(std::string_view shortName) {
  aliasBytes out;
  std::size_t n = std::min(shortName.size(), out.bytes.size());
  for (std::size_t i = 0; i < n; ++i) out.bytes[i] = static_cast<std::uint8_t>(shortName[i]);
  return out;
}

base::JsonFields halvernA1TxTenBandEQBand::JsonDecl() {
  return {"halvernA1TxTenBandEQBand", {base::JsonField<&halvernA1TxTenBandEQBand::Gain>("gain")}};
}

base::JsonFields halvernA1TxTenBandEQData::JsonDecl() {
  using T = halvernA1TxTenBandEQData;
  return {"halvernA1TxTenBandEQData",
          {base::JsonField<&T::EQBand1>("eq_band_1"), base::JsonField<&T::EQBand2>("eq_band_2"),
           base::JsonField<&T::EQBand3>("eq_band_3"), base::JsonField<&T::EQBand4>("eq_band_4"),
           base::JsonField<&T::EQBand5>("eq_band_5"), base::JsonField<&T::EQBand6>("eq_band_6"),
           base::JsonField<&T::EQBand7>("eq_band_7"), base::JsonField<&T::EQBand8>("eq_band_8"),
           base::JsonField<&T::EQBand9>("eq_band_9"), base::JsonField<&T::EQBand10>("eq_band_10")}};
}

base::JsonFields halvernA1TxTenBandEQSetting::JsonDecl() {
  using T = halvernA1TxTenBandEQSetting;
  return {"halvernA1TxTenBandEQSetting",
          {base::JsonField<&T::Name>("name"), base::JsonField<&T::PresetType>("preset_type"),
           base::JsonField<&T::AliasName>("alias_name"), base::JsonField<&T::EQData>("eq_data")}};
}

base::JsonFields halvernA1TxConfigData::JsonDecl() {
  using T = halvernA1TxConfigData;
  return {"halvernA1TxConfigData",
          {base::JsonField<&T::WirelessEQ>("parametric_eq"), base::JsonField<&T::BluetoothEQ>("ten_band_eq_bt"),
           base::JsonField<&T::MicrophoneEQ>("ten_band_eq_mic")}};
}

base::JsonFields halvernB1TxConfigData::JsonDecl() {
  using T = halvernB1TxConfigData;
  return {"halvernB1TxConfigData",
          {base::JsonField<&T::WirelessEQ>("parametric_eq"), base::JsonField<&T::BluetoothEQ>("parametric_eq_bt"),
           base::JsonField<&T::MicrophoneEQ>("parametric_eq_mic")}};
}

base::JsonFields halvernC1TxConfigData::JsonDecl() {
  using T = halvernC1TxConfigData;
  return {"halvernC1TxConfigData",
          {base::JsonField<&T::WirelessEQ>("parametric_eq"), base::JsonField<&T::BluetoothEQ>("parametric_eq_bt")}};
}

base::JsonFields halvernD1TxConfigData::JsonDecl() {
  using T = halvernD1TxConfigData;
  return {"halvernD1TxConfigData",
          {base::JsonField<&T::WirelessEQ>("parametric_eq"), base::JsonField<&T::BluetoothEQ>("parametric_eq_bt")}};
}

base::JsonFields pipwickDongleConfigData::JsonDecl() {
  using T = pipwickDongleConfigData;
  return {"pipwickDongleConfigData",
          {base::JsonField<&T::WirelessEQ>("parametric_eq"), base::JsonField<&T::BluetoothEQ>("parametric_eq_bt")}};
}

}  // namespace core::generic_device_settings::devices::headsets
