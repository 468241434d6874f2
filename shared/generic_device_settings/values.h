// The values of generic device properties: plain records with their JSON keys, the string
// enumerations they use, and the property value that is either one of the records or a generic
// JSON object with the same keys (as values arrive from the client or the hub event socket).
//
// Fields are declared in the order of their JSON keys. Optional fields are std::optional and
// left out of the JSON form while unset. Two property values are equal when they hold the same
// alternative with equal fields (lists element by element); a record and a generic object with
// the same content are not equal.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "shared/generic_device_settings/properties.h"

namespace generic_device_settings {

// ---- String enumerations --------------------------------------------------------------------

// Which EQ record a value is.
using EQType = std::string;
inline constexpr char EQTypeParametricEQ[] = "parametric_eq";             // ParametricEQ
inline constexpr char EQTypeEQName[] = "eq_name";                         // EqualizerName
inline constexpr char EQTypeEQSetPresetWrite[] = "eq_set_preset_write";   // EQSetPreset

// Read form of SingleCPI or XYCPI, or a write of the current CPI or of the onboard slots.
using CPIType = std::string;
inline constexpr char CPITypeSingleCPI[] = "single_cpi";
inline constexpr char CPITypeSingleCPIWriteCurrent[] = "single_cpi_write_current";
inline constexpr char CPITypeSingleCPIWriteOnboard[] = "single_cpi_write_onboard";
inline constexpr char CPITypeXYCPI[] = "x_y_cpi";
inline constexpr char CPITypeXYCPIWriteCurrent[] = "x_y_cpi_write_current";
inline constexpr char CPITypeXYCPIWriteOnboard[] = "x_y_cpi_write_onboard";

using HeadphoneOutType = std::string;
inline constexpr char HeadphoneOutTypeRead[] = "headphone_out";
inline constexpr char HeadphoneOutTypeWrite[] = "headphone_out_write";

using LineOutType = std::string;
inline constexpr char LineOutTypeRead[] = "line_out";
inline constexpr char LineOutTypeWrite[] = "line_out_write";

using AudioPathType = std::string;
inline constexpr char AudioPathTypeRead[] = "audio_path";
inline constexpr char AudioPathTypeWrite[] = "audio_path_write";

// An output an audio path can select.
using AudioPathOptions = std::string;
inline constexpr char AudioPathOptionHeadphoneOut[] = "headphone_out";
inline constexpr char AudioPathOptionLineOut[] = "line_out";

// Which battery record a batteryLevels value is.
using BatteryLevelsType = std::string;
inline constexpr char BatteryLevelsTypeSingle[] = "single_battery";
inline constexpr char BatteryLevelsTypePrimaryAndBackup[] = "primary_and_backup_battery";
inline constexpr char BatteryLevelsTypeLeftRightCase[] = "left_right_case_battery";

// Which connection record a wirelessConnection value is.
using WirelessConnectionType = std::string;
inline constexpr char WirelessConnectionTypeTwoFourBTWired[] = "twoFour_bt_wired";
inline constexpr char WirelessConnectionTypeLeftRightCase[] = "left_right_case";

// State of one link; unknown while it has not been determined.
using ConnectionStatus = std::string;
inline constexpr char ConnectionStatusConnected[] = "connected";
inline constexpr char ConnectionStatusNotConnected[] = "not_connected";
inline constexpr char ConnectionStatusUnknown[] = "unknown";

// ---- EQ records -----------------------------------------------------------------------------

// One filter of a parametric EQ; FilterType names the filter kind ("peakingEQ", "lowPass" ...).
struct ParametricEQBand {
  bool Enabled = false;
  double QFactor = 0;
  double Frequency = 0;
  double Gain = 0;
  std::string FilterType;
  bool operator==(const ParametricEQBand&) const = default;
  static base::JsonFields JsonDecl();
};

// The ten filters; all ten are always written, disabled ones too.
struct ParametricEQData {
  ParametricEQBand Filter1, Filter2, Filter3, Filter4, Filter5, Filter6, Filter7, Filter8, Filter9, Filter10;
  bool operator==(const ParametricEQData&) const = default;
  static base::JsonFields JsonDecl();
};

struct ParametricEQMetadata {
  std::string VirtualAudioDevice;  // of a stored game preset; empty otherwise
  std::string ShortName;
  std::int64_t SchemaVersion = 0;  // of a stored game preset; 0 otherwise
  bool IsKelvaraPreset = false;    // one of the maker's presets, not a user's custom one
  bool operator==(const ParametricEQMetadata&) const = default;
  static base::JsonFields JsonDecl();
};

// Read form of a parametric EQ.
struct ParametricEQ {
  generic_device_settings::EQType EQType;
  std::string Name;  // the EQ preset the EQ comes from
  ParametricEQData Data;
  ParametricEQMetadata Metadata;
  bool operator==(const ParametricEQ&) const = default;
  static base::JsonFields JsonDecl();
};

// Read form of an EQ known only by its name; Name is empty when the configuration has none.
struct EqualizerName {
  generic_device_settings::EQType EQType;
  std::string Name;
  bool operator==(const EqualizerName&) const = default;
  static base::JsonFields JsonDecl();
};

// Write form of an EQ property: select the stored EQ preset ID.
struct EQSetPreset {
  generic_device_settings::EQType EQType;
  std::string ID;
  bool operator==(const EQSetPreset&) const = default;
  static base::JsonFields JsonDecl();
};

// ---- CPI records ----------------------------------------------------------------------------

// One CPI value for both axes.
struct SingleCPI {
  generic_device_settings::CPIType CPIType;
  std::int64_t Current = 0;
  std::int64_t Step = 0;
  std::int64_t Min = 0;
  std::int64_t Max = 0;
  std::int64_t MinOnboardLength = 0;
  std::int64_t MaxOnboardLength = 0;
  std::vector<std::int64_t> Onboard;  // CPI of each onboard slot
  std::int64_t OnboardIndex = 0;      // the active onboard slot
  bool operator==(const SingleCPI&) const = default;
  static base::JsonFields JsonDecl();
};

struct XYCPIValue {
  std::int64_t XCPI = 0;
  std::int64_t YCPI = 0;
  bool operator==(const XYCPIValue&) const = default;
  static base::JsonFields JsonDecl();
};

// Separate CPI values per axis; the fields and keys of SingleCPI.
struct XYCPI {
  generic_device_settings::CPIType CPIType;
  XYCPIValue Current;
  std::int64_t Step = 0;
  std::int64_t Min = 0;
  std::int64_t Max = 0;
  std::int64_t MinOnboardLength = 0;
  std::int64_t MaxOnboardLength = 0;
  std::vector<XYCPIValue> Onboard;
  std::int64_t OnboardIndex = 0;
  bool operator==(const XYCPI&) const = default;
  static base::JsonFields JsonDecl();
};

// ---- Audio output records -------------------------------------------------------------------

// A read value carries every field; a write value the type and only the fields to change.
struct HeadphoneOut {
  HeadphoneOutType HOType;
  std::optional<bool> Mute;
  std::optional<double> Volume;
  std::optional<std::int64_t> Step;
  std::optional<std::int64_t> Min;
  std::optional<std::int64_t> Max;
  bool operator==(const HeadphoneOut&) const = default;
  static base::JsonFields JsonDecl();
};

struct LineOut {
  LineOutType LOType;
  std::optional<bool> Mute;
  std::optional<double> Volume;
  std::optional<std::int64_t> Step;
  std::optional<std::int64_t> Min;
  std::optional<std::int64_t> Max;
  bool operator==(const LineOut&) const = default;
  static base::JsonFields JsonDecl();
};

// Current is one of Options; Options lists the selectable outputs ("headphone_out",
// "line_out" in that order) and is empty in a write value.
struct AudioPath {
  AudioPathType APType;
  std::string Current;
  std::vector<AudioPathOptions> Options;
  bool operator==(const AudioPath&) const = default;
  static base::JsonFields JsonDecl();
};

// ---- Status records -------------------------------------------------------------------------

// The other fields mean something only while StatusKnown.
struct SingleBatteryStatus {
  BatteryLevelsType Type;
  bool StatusKnown = false;
  std::int64_t Percent = 0;
  bool Charging = false;
  bool operator==(const SingleBatteryStatus&) const = default;
  static base::JsonFields JsonDecl();
};

struct PrimaryAndBackupBatteryStatus {
  BatteryLevelsType Type;
  bool PrimaryStatusKnown = false;
  std::int64_t Percent = 0;
  bool Charging = false;
  std::int64_t BackupPercent = 0;
  bool BackupCharging = false;
  bool operator==(const PrimaryAndBackupBatteryStatus&) const = default;
  static base::JsonFields JsonDecl();
};

// Earbuds and their charging case.
struct LeftRightCaseBatteryStatus {
  BatteryLevelsType Type;
  bool LeftStatusKnown = false;
  std::int64_t LeftPercent = 0;
  bool LeftCharging = false;
  bool RightStatusKnown = false;
  std::int64_t RightPercent = 0;
  bool RightCharging = false;
  bool CaseStatusKnown = false;
  std::int64_t CasePercent = 0;
  bool CaseCharging = false;
  bool operator==(const LeftRightCaseBatteryStatus&) const = default;
  static base::JsonFields JsonDecl();
};

struct TwoFourBTWiredStatus {
  generic_device_settings::WirelessConnectionType WirelessConnectionType;
  ConnectionStatus Status24G;
  ConnectionStatus StatusBluetooth;
  ConnectionStatus StatusWired;
  bool operator==(const TwoFourBTWiredStatus&) const = default;
  static base::JsonFields JsonDecl();
};

struct LeftRightCaseConnectionStatus {
  generic_device_settings::WirelessConnectionType WirelessConnectionType;
  ConnectionStatus LeftStatus;
  ConnectionStatus RightStatus;
  ConnectionStatus CaseStatus;
  bool operator==(const LeftRightCaseConnectionStatus&) const = default;
  static base::JsonFields JsonDecl();
};

// ---- Property values ------------------------------------------------------------------------

// One property's value: a record, or a generic JSON value (normally an object keyed like the
// record) as it arrived from outside. Models always produce records and read either form by key
// (DecodePropertyValue). A std::variant with a JSON form of its own: the held record or value
// is written as it stands, and reading gives the generic alternative.
struct GenericDevicePropertyValue
    : std::variant<nlohmann::json, ParametricEQ, EqualizerName, EQSetPreset, SingleCPI, XYCPI, HeadphoneOut, LineOut,
                   AudioPath, SingleBatteryStatus, PrimaryAndBackupBatteryStatus, LeftRightCaseBatteryStatus,
                   TwoFourBTWiredStatus, LeftRightCaseConnectionStatus> {
  using variant::variant;
  using variant::operator=;

  const variant& AsVariant() const { return *this; }
  bool operator==(const GenericDevicePropertyValue& other) const { return AsVariant() == other.AsVariant(); }

  // The held record's or value's canonical JSON text.
  base::Result<std::string> MarshalJSON() const;
  // Stores the text's value as the generic alternative.
  base::Status UnmarshalJSON(std::string_view text);
};

// Property name to value; a status map holds status properties only.
using PropertyMap = std::map<GenericDeviceProperty, GenericDevicePropertyValue>;

// The value as a JSON value tree (integers kept exact), for payloads that carry generic values.
base::Result<nlohmann::json> PropertyValueToJSON(const GenericDevicePropertyValue& value);

// Reads `value` into the record `out`: a copy when it already holds that record, otherwise by
// the JSON keys of its content (a generic object, or another record). Fields the content lacks
// keep their values in `out`; a wrong-typed field is reported while the others still fill.
template <class T>
base::Status DecodePropertyValue(const GenericDevicePropertyValue& value, T& out) {
  if (const T* same = std::get_if<T>(&value.AsVariant())) {
    out = *same;
    return {};
  }
  base::Result<std::string> text = value.MarshalJSON();
  if (!text) return std::unexpected(text.error());
  return base::JsonUnmarshal(*text, out);
}

}  // namespace generic_device_settings
