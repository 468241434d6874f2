// The device-event converters of the headsets: each turns one device event into the new battery
// and connection records of its model's wireless status cache (wireless_status.h).
//
// Five transmitter families (C1, D1, B1, A1, F1) read
//   {"batteryEvent": {"batteryPercent"}, "chargerBatteryEvent": {"chargerBatteryPercent"},
//    "chargingEvent": {"chargingStatus"}, "connectionEvent": {"connectionStatus"},
//    "btConnectionEvent": {"btConnectionStatus"}}
// (the charger battery only on A1 and F1, Bluetooth only on B1, A1 and F1; a key a family does
// not read is ignored), and the earbuds read
//   {"batteryEvent": {"leftBatteryPercent", "rightBatteryPercent"},
//    "caseBatteryEvent": {... percentages ..., "leftChargingStatus", "rightChargingStatus",
//                         "caseChargingStatus"},
//    "connectionEvent": {"leftConnectionStatus", "rightConnectionStatus"}}
// every part optional, with the strict event reader (event_decoder.h). The steps run in the
// order of these keys, each on the records as the steps before it left them; the flags say
// which record any step touched. Status texts are matched exactly. Unknown charging and
// Bluetooth texts are logged at debug level (the family's first model named in the message);
// unknown transmitter link texts are ignored silently.
//
// The only error is an event that cannot be read: "Error decoding device event data: <reader's
// text>", the records then unchanged. Converters hold no state; one instance serves every model
// of its family, called under that model's cache lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/generic_device_settings/devices/wireless_status.h"
#include "lib/base/json.h"
#include "shared/generic_device_settings/values.h"

namespace core::generic_device_settings::devices::headsets::device_events {

using TwoFourBTWired = ::generic_device_settings::TwoFourBTWiredStatus;
using SingleBattery = ::generic_device_settings::SingleBatteryStatus;
using PrimaryAndBackupBattery = ::generic_device_settings::PrimaryAndBackupBatteryStatus;
using LeftRightCaseBattery = ::generic_device_settings::LeftRightCaseBatteryStatus;
using LeftRightCaseConnection = ::generic_device_settings::LeftRightCaseConnectionStatus;

// The battery record's status-known flag (the primary one of a primary-and-backup battery).
inline void clearStatusKnown(SingleBattery& battery) { battery.StatusKnown = false; }
inline void clearStatusKnown(PrimaryAndBackupBattery& battery) { battery.PrimaryStatusKnown = false; }

// How the charging step treats the battery record: the C1 family takes a discharging battery at
// 0 % as unknown, D1 and B1 as known; A1 and F1 keep a separate primary flag.
enum class ChargingRules { kC1, kD1B1, kA1F1 };

// ---- Transmitter event records (sub-record names per family, for the reader's error texts) ----

template <class N>
struct transmitterBatteryEvent {
  std::int64_t BatteryPercent = 0;
  static base::JsonFields JsonDecl() {
    return {N::kBattery, {base::JsonField<&transmitterBatteryEvent::BatteryPercent>("batteryPercent")}};
  }
};
template <class N>
struct transmitterChargerBatteryEvent {
  std::int64_t BatteryPercent = 0;
  static base::JsonFields JsonDecl() {
    return {N::kChargerBattery, {base::JsonField<&transmitterChargerBatteryEvent::BatteryPercent>("chargerBatteryPercent")}};
  }
};
template <class N>
struct transmitterChargingEvent {
  std::string ChargingStatus;
  static base::JsonFields JsonDecl() {
    return {N::kCharging, {base::JsonField<&transmitterChargingEvent::ChargingStatus>("chargingStatus")}};
  }
};
template <class N>
struct transmitterConnectionStatusEvent {
  std::string ConnectionStatus;
  static base::JsonFields JsonDecl() {
    return {N::kConnection, {base::JsonField<&transmitterConnectionStatusEvent::ConnectionStatus>("connectionStatus")}};
  }
};
template <class N>
struct transmitterBTConnectionStatusEvent {
  std::string BTConnectionStatus;
  static base::JsonFields JsonDecl() {
    return {N::kBTConnection, {base::JsonField<&transmitterBTConnectionStatusEvent::BTConnectionStatus>("btConnectionStatus")}};
  }
};

template <class N>
struct transmitterDeviceEvent {
  std::optional<transmitterBatteryEvent<N>> BatteryEvent;
  std::optional<transmitterChargerBatteryEvent<N>> ChargerBatteryEvent;  // read where N::kHasChargerBattery
  std::optional<transmitterChargingEvent<N>> ChargingEvent;
  std::optional<transmitterConnectionStatusEvent<N>> ConnectionEvent;
  std::optional<transmitterBTConnectionStatusEvent<N>> BTConnectionEvent;  // read where N::kHasBluetooth
  static base::JsonFields JsonDecl();
};

// ---- The five transmitter families ----

struct halvernC1TxEvents {
  using Battery = SingleBattery;
  static constexpr ChargingRules kChargingRules = ChargingRules::kC1;
  static constexpr bool kHasChargerBattery = false, kHasBluetooth = false, kLostLinkBluetoothUnknown = false;
  static constexpr char kEvent[] = "HalvernC1TxDeviceEvent", kBattery[] = "halvernC1TxBatteryEvent",
                        kChargerBattery[] = "", kCharging[] = "halvernC1TxChargingEvent",
                        kConnection[] = "halvernC1TxConnectionStatusEvent", kBTConnection[] = "";
  static constexpr char kChargingMessage[] = "Unknown charging status received for halvern_c1_tx: %s";
  static constexpr char kBluetoothMessage[] = "";
};
struct halvernD1TxEvents {
  using Battery = SingleBattery;
  static constexpr ChargingRules kChargingRules = ChargingRules::kD1B1;
  static constexpr bool kHasChargerBattery = false, kHasBluetooth = false, kLostLinkBluetoothUnknown = false;
  static constexpr char kEvent[] = "HalvernD1TxDeviceEvent", kBattery[] = "halvernD1TxBatteryEvent",
                        kChargerBattery[] = "", kCharging[] = "halvernD1TxChargingEvent",
                        kConnection[] = "halvernD1TxConnectionStatusEvent", kBTConnection[] = "";
  static constexpr char kChargingMessage[] = "Unknown charging status received for halvern_d1_tx: %s";
  static constexpr char kBluetoothMessage[] = "";
};
struct halvernB1TxEvents {
  using Battery = SingleBattery;
  static constexpr ChargingRules kChargingRules = ChargingRules::kD1B1;
  static constexpr bool kHasChargerBattery = false, kHasBluetooth = true, kLostLinkBluetoothUnknown = true;
  static constexpr char kEvent[] = "HalvernB1TxDeviceEvent", kBattery[] = "halvernB1TxBatteryEvent",
                        kChargerBattery[] = "", kCharging[] = "halvernB1TxChargingEvent",
                        kConnection[] = "halvernB1TxConnectionStatusEvent",
                        kBTConnection[] = "halvernB1TxBTConnectionStatusEvent";
  static constexpr char kChargingMessage[] = "Unknown charging status received for halvern_b1_tx: %s";
  static constexpr char kBluetoothMessage[] = "Unknown Bluetooth status received for halvern_b1_tx: %s";
};
// Also the converter of halvern_h1_tx, whose messages still name halvern_a1_tx.
struct halvernA1TxEvents {
  using Battery = PrimaryAndBackupBattery;
  static constexpr ChargingRules kChargingRules = ChargingRules::kA1F1;
  static constexpr bool kHasChargerBattery = true, kHasBluetooth = true, kLostLinkBluetoothUnknown = false;
  static constexpr char kEvent[] = "HalvernA1TxDeviceEvent", kBattery[] = "halvernA1TxBatteryEvent",
                        kChargerBattery[] = "halvernA1TxChargerBatteryEvent", kCharging[] = "halvernA1TxChargingEvent",
                        kConnection[] = "halvernA1TxConnectionStatusEvent",
                        kBTConnection[] = "halvernA1TxBTConnectionStatusEvent";
  static constexpr char kChargingMessage[] = "Unknown charging status received for halvern_a1_tx: %s";
  static constexpr char kBluetoothMessage[] = "Unknown Bluetooth status received for halvern_a1_tx: %s";
};
struct halvernF1TxEvents {
  using Battery = PrimaryAndBackupBattery;
  static constexpr ChargingRules kChargingRules = ChargingRules::kA1F1;
  static constexpr bool kHasChargerBattery = true, kHasBluetooth = true, kLostLinkBluetoothUnknown = false;
  static constexpr char kEvent[] = "HalvernF1TxDeviceEvent", kBattery[] = "headsetBatteryEvent",
                        kChargerBattery[] = "headsetChargerBatteryEvent", kCharging[] = "headsetChargingEvent",
                        kConnection[] = "headsetConnectionStatusEvent", kBTConnection[] = "headsetBTConnectionStatusEvent";
  static constexpr char kChargingMessage[] = "Unknown charging status received for halvern_f1_tx: %s";
  static constexpr char kBluetoothMessage[] = "Unknown Bluetooth status received for halvern_f1_tx: %s";
};

// Steps: battery, charger battery, charging, 2.4 GHz link, Bluetooth link (see the file comment).
template <class N>
class transmitterDeviceEventConverter final
    : public GenericWirelessDeviceEventConverter<typename N::Battery, TwoFourBTWired> {
 public:
  using Battery = typename N::Battery;
  using Status = ConvertedStatus<Battery, TwoFourBTWired>;

  base::Result<Status> ConvertDeviceEventToStatusGenericDeviceProperties(const JSONMap& event, Battery battery,
                                                                         TwoFourBTWired connection) const override;

 private:
  static void convertChargingEvent(const transmitterChargingEvent<N>& event, Status& status);
  static void convertBluetoothConnectionStatusEvent(const transmitterBTConnectionStatusEvent<N>& event, Status& status);
};

using HalvernC1TxDeviceEvent = transmitterDeviceEvent<halvernC1TxEvents>;
using HalvernD1TxDeviceEvent = transmitterDeviceEvent<halvernD1TxEvents>;
using HalvernB1TxDeviceEvent = transmitterDeviceEvent<halvernB1TxEvents>;
using HalvernA1TxDeviceEvent = transmitterDeviceEvent<halvernA1TxEvents>;
using HalvernF1TxDeviceEvent = transmitterDeviceEvent<halvernF1TxEvents>;
using HalvernC1TxDeviceEventConverter = transmitterDeviceEventConverter<halvernC1TxEvents>;
using HalvernD1TxDeviceEventConverter = transmitterDeviceEventConverter<halvernD1TxEvents>;
using HalvernB1TxDeviceEventConverter = transmitterDeviceEventConverter<halvernB1TxEvents>;
using HalvernA1TxDeviceEventConverter = transmitterDeviceEventConverter<halvernA1TxEvents>;
using halvernF1TxDeviceEventConverter = transmitterDeviceEventConverter<halvernF1TxEvents>;

// ---- The earbuds ----

struct pipwickDongleBatteryEvent {
  std::int64_t LeftBatteryPercent = 0;
  std::int64_t RightBatteryPercent = 0;
  static base::JsonFields JsonDecl();
};
struct pipwickCaseBatteryEvent {
  std::int64_t LeftBatteryPercent = 0;
  std::int64_t RightBatteryPercent = 0;
  std::int64_t CaseBatteryPercent = 0;
  std::string LeftChargingStatus;
  std::string RightChargingStatus;
  std::string CaseChargingStatus;
  static base::JsonFields JsonDecl();
};
struct pipwickDongleConnectionStatusEvent {
  std::string LeftConnectionStatus;
  std::string RightConnectionStatus;
  static base::JsonFields JsonDecl();
};
struct PipwickDeviceEvent {
  std::optional<pipwickDongleBatteryEvent> DongleBatteryEvent;
  std::optional<pipwickCaseBatteryEvent> CaseBatteryEvent;
  std::optional<pipwickDongleConnectionStatusEvent> ConnectionEvent;
  static base::JsonFields JsonDecl();
};

// Steps: earbud batteries (0 % ignored), the case's battery and charging (0 % recorded; the
// case's charging status also sets the case link), the earbud links, left before right.
class PipwickDeviceEventConverter final
    : public GenericWirelessDeviceEventConverter<LeftRightCaseBattery, LeftRightCaseConnection> {
 public:
  using Status = ConvertedStatus<LeftRightCaseBattery, LeftRightCaseConnection>;

  base::Result<Status> ConvertDeviceEventToStatusGenericDeviceProperties(const JSONMap& event,
                                                                         LeftRightCaseBattery battery,
                                                                         LeftRightCaseConnection connection) const override;

 private:
  static void convertCaseBatteryEvent(const pipwickCaseBatteryEvent& event, Status& status);
  static void convertConnectionEvent(const pipwickDongleConnectionStatusEvent& event, Status& status);
};

}  // namespace core::generic_device_settings::devices::headsets::device_events
