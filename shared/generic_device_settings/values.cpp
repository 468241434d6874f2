// Field tables of the value records and the JSON form of a property value.
#include "shared/generic_device_settings/values.h"

namespace generic_device_settings {

using base::JsonField;

base::JsonFields ParametricEQBand::JsonDecl() {
  using T = ParametricEQBand;
  return {"ParametricEQBand",
          {JsonField<&T::Enabled>("enabled"), JsonField<&T::QFactor>("qFactor"), JsonField<&T::Frequency>("frequency"),
           JsonField<&T::Gain>("gain"), JsonField<&T::FilterType>("type")}};
}

base::JsonFields ParametricEQData::JsonDecl() {
  using T = ParametricEQData;
  return {"ParametricEQData",
          {JsonField<&T::Filter1>("filter1"), JsonField<&T::Filter2>("filter2"), JsonField<&T::Filter3>("filter3"),
           JsonField<&T::Filter4>("filter4"), JsonField<&T::Filter5>("filter5"), JsonField<&T::Filter6>("filter6"),
           JsonField<&T::Filter7>("filter7"), JsonField<&T::Filter8>("filter8"), JsonField<&T::Filter9>("filter9"),
           JsonField<&T::Filter10>("filter10")}};
}

base::JsonFields ParametricEQMetadata::JsonDecl() {
  using T = ParametricEQMetadata;
  return {"ParametricEQMetadata",
          {JsonField<&T::VirtualAudioDevice>("virtualAudioDevice"), JsonField<&T::ShortName>("shortName"),
           JsonField<&T::SchemaVersion>("schemaVersion"), JsonField<&T::IsKelvaraPreset>("isKelvaraPreset")}};
}

base::JsonFields ParametricEQ::JsonDecl() {
  using T = ParametricEQ;
  return {"ParametricEQ",
          {JsonField<&T::EQType>("type"), JsonField<&T::Name>("name"), JsonField<&T::Data>("data"),
           JsonField<&T::Metadata>("metadata")}};
}

base::JsonFields EqualizerName::JsonDecl() {
  using T = EqualizerName;
  return {"EqualizerName", {JsonField<&T::EQType>("type"), JsonField<&T::Name>("name")}};
}

base::JsonFields EQSetPreset::JsonDecl() {
  using T = EQSetPreset;
  return {"EQSetPreset", {JsonField<&T::EQType>("type"), JsonField<&T::ID>("id")}};
}

base::JsonFields SingleCPI::JsonDecl() {
  using T = SingleCPI;
  return {"SingleCPI",
          {JsonField<&T::CPIType>("type"), JsonField<&T::Current>("current"), JsonField<&T::Step>("step"),
           JsonField<&T::Min>("min"), JsonField<&T::Max>("max"), JsonField<&T::MinOnboardLength>("minOnboardLength"),
           JsonField<&T::MaxOnboardLength>("maxOnboardLength"), JsonField<&T::Onboard>("onboard"),
           JsonField<&T::OnboardIndex>("index")}};
}

base::JsonFields XYCPIValue::JsonDecl() {
  using T = XYCPIValue;
  return {"XYCPIValue", {JsonField<&T::XCPI>("xCPI"), JsonField<&T::YCPI>("yCPI")}};
}

base::JsonFields XYCPI::JsonDecl() {
  using T = XYCPI;
  return {"XYCPI",
          {JsonField<&T::CPIType>("type"), JsonField<&T::Current>("current"), JsonField<&T::Step>("step"),
           JsonField<&T::Min>("min"), JsonField<&T::Max>("max"), JsonField<&T::MinOnboardLength>("minOnboardLength"),
           JsonField<&T::MaxOnboardLength>("maxOnboardLength"), JsonField<&T::Onboard>("onboard"),
           JsonField<&T::OnboardIndex>("index")}};
}

base::JsonFields HeadphoneOut::JsonDecl() {
  using T = HeadphoneOut;
  return {"HeadphoneOut",
          {JsonField<&T::HOType>("type"), JsonField<&T::Mute>("mute,omitempty"), JsonField<&T::Volume>("volume,omitempty"),
           JsonField<&T::Step>("step,omitempty"), JsonField<&T::Min>("min,omitempty"),
           JsonField<&T::Max>("max,omitempty")}};
}

base::JsonFields LineOut::JsonDecl() {
  using T = LineOut;
  return {"LineOut",
          {JsonField<&T::LOType>("type"), JsonField<&T::Mute>("mute,omitempty"), JsonField<&T::Volume>("volume,omitempty"),
           JsonField<&T::Step>("step,omitempty"), JsonField<&T::Min>("min,omitempty"),
           JsonField<&T::Max>("max,omitempty")}};
}

base::JsonFields AudioPath::JsonDecl() {
  using T = AudioPath;
  return {"AudioPath",
          {JsonField<&T::APType>("type"), JsonField<&T::Current>("current"), JsonField<&T::Options>("options")}};
}

base::JsonFields SingleBatteryStatus::JsonDecl() {
  using T = SingleBatteryStatus;
  return {"SingleBatteryStatus",
          {JsonField<&T::Type>("type"), JsonField<&T::StatusKnown>("statusKnown"), JsonField<&T::Percent>("percent"),
           JsonField<&T::Charging>("charging")}};
}

base::JsonFields PrimaryAndBackupBatteryStatus::JsonDecl() {
  using T = PrimaryAndBackupBatteryStatus;
  return {"PrimaryAndBackupBatteryStatus",
          {JsonField<&T::Type>("type"), JsonField<&T::PrimaryStatusKnown>("primaryStatusKnown"),
           JsonField<&T::Percent>("percent"), JsonField<&T::Charging>("charging"),
           JsonField<&T::BackupPercent>("backupPercent"), JsonField<&T::BackupCharging>("backupCharging")}};
}

base::JsonFields LeftRightCaseBatteryStatus::JsonDecl() {
  using T = LeftRightCaseBatteryStatus;
  return {"LeftRightCaseBatteryStatus",
          {JsonField<&T::Type>("type"), JsonField<&T::LeftStatusKnown>("leftStatusKnown"),
           JsonField<&T::LeftPercent>("leftPercent"), JsonField<&T::LeftCharging>("leftCharging"),
           JsonField<&T::RightStatusKnown>("rightStatusKnown"), JsonField<&T::RightPercent>("rightPercent"),
           JsonField<&T::RightCharging>("rightCharging"), JsonField<&T::CaseStatusKnown>("caseStatusKnown"),
           JsonField<&T::CasePercent>("casePercent"), JsonField<&T::CaseCharging>("caseCharging")}};
}

base::JsonFields TwoFourBTWiredStatus::JsonDecl() {
  using T = TwoFourBTWiredStatus;
  return {"TwoFourBTWiredStatus",
          {JsonField<&T::WirelessConnectionType>("type"), JsonField<&T::Status24G>("twoFourGHZStatus"),
           JsonField<&T::StatusBluetooth>("btStatus"), JsonField<&T::StatusWired>("wiredStatus")}};
}

base::JsonFields LeftRightCaseConnectionStatus::JsonDecl() {
  using T = LeftRightCaseConnectionStatus;
  return {"LeftRightCaseConnectionStatus",
          {JsonField<&T::WirelessConnectionType>("type"), JsonField<&T::LeftStatus>("leftStatus"),
           JsonField<&T::RightStatus>("rightStatus"), JsonField<&T::CaseStatus>("caseStatus")}};
}

base::Result<std::string> GenericDevicePropertyValue::MarshalJSON() const {
  return std::visit([](const auto& held) { return base::JsonMarshal(held); }, AsVariant());
}

base::Status GenericDevicePropertyValue::UnmarshalJSON(std::string_view text) {
  nlohmann::json value;
  if (base::Status read = base::JsonUnmarshal(text, value); !read) return read;
  *this = std::move(value);
  return {};
}

base::Result<nlohmann::json> PropertyValueToJSON(const GenericDevicePropertyValue& value) {
  base::Result<std::string> text = value.MarshalJSON();
  if (!text) return std::unexpected(text.error());
  return base::JsonParse(*text, base::JsonNumbers::kExact);
}

}  // namespace generic_device_settings
