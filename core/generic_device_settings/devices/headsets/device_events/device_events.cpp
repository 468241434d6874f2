// The headsets' device-event converters: the transmitter template, instantiated for its five
// families, and the earbuds.
#include "core/generic_device_settings/devices/headsets/device_events/device_events.h"

#include <string_view>

#include "core/generic_device_settings/devices/event_decoder.h"
#include "lib/base/format.h"
#include "lib/base/log.h"

namespace core::generic_device_settings::devices::headsets::device_events {

namespace gds = ::generic_device_settings;

namespace {

// The link statuses a transmitter's 2.4 GHz link and an earbud report.
constexpr std::string_view kPairedConnected = "PAIRED_CONNECTED";
// These texts count as a lost link for the transmitter's 2.4 GHz link and for an earbud alike. A
// false result does not mean connected: an empty or unlisted text gives false too, so callers test
// kPairedConnected separately.
bool linkNotConnected(std::string_view s) {
  return s == "NOT_PAIRED_SEARCHING" || s == "PAIRED_NOT_CONNECTED" || s == "NOT_PAIRED_NOT_SEARCHING";
}
// Pairing and a busy link count as not connected as well, so only BLUETOOTH_LINK_READY, which the
// caller tests first, gives connected. A text outside both sets is left to the caller to log.
bool bluetoothNotConnected(std::string_view s) {
  return s == "BLUETOOTH_OFF" || s == "BLUETOOTH_PAIRING" || s == "BLUETOOTH_LINK_BUSY" || s == "BLUETOOTH_LINK_LOST" ||
         s == "BLUETOOTH_LINK_ERROR";
}
constexpr std::string_view kDischarging = "DISCHARGING";
constexpr std::string_view kPluggedInNotCharging = "PLUGGED_IN_NOT_CHARGING";
constexpr std::string_view kPluggedInCharging = "PLUGGED_IN_CHARGING";
constexpr std::string_view kHeadsetNotConnected = "UNKNOWN_OR_HEADSET_NOT_CONNECTED";

// Both ends are inclusive. With lo 0 a zero is a real reading; with lo 1, used for earbuds, zero
// is refused and 100 still passes.
bool inPercentRange(std::int64_t p, std::int64_t lo) { return p >= lo && p <= 100; }

// The battery record's type picks the overload, so the template calls one name for every family. A
// percentage such as 101 or -1 leaves the record and its flag as they were.
void convertBatteryEvent(std::int64_t p, ConvertedStatus<SingleBattery, TwoFourBTWired>& status) {
  if (!inPercentRange(p, 0)) return;
  status.Battery.StatusKnown = true;
  status.Battery.Percent = p;
  // The flag says that the record was written, not that a value differs: 50 over a stored 50 still
  // sets it.
  status.BatteryChanged = true;
}
// A primary battery at 0 % is one the transmitter cannot see.
void convertBatteryEvent(std::int64_t p, ConvertedStatus<PrimaryAndBackupBattery, TwoFourBTWired>& status) {
  if (!inPercentRange(p, 0)) return;
  // The level is stored at 0 too: 0 gives an unknown primary with level 0, and 1 gives a known one
  // with level 1.
  status.Battery.PrimaryStatusKnown = p != 0;
  status.Battery.Percent = p;
  status.BatteryChanged = true;
}

// The caller must have checked that q lies within 0 to 100, since nothing here refuses other
// values.
void convertChargerBatteryEvent(std::int64_t q, PrimaryAndBackupBattery& battery) {
  battery.BackupPercent = q;
  // The event has no charging text for the backup battery, so its charging state is derived from
  // the level: 37 counts as charging, 0 and 100 do not.
  battery.BackupCharging = q > 0 && q < 100;
}

// The charging step's changes of a single battery (C1, D1, B1).
void applyCharging(ChargingRules rules, std::string_view s, SingleBattery& battery) {
  if (s == kDischarging) {
    // Percent is read as the battery step left it. An event with 0 % and DISCHARGING therefore
    // ends unknown under kC1, and known at 0 % under the other rule.
    battery.StatusKnown = rules == ChargingRules::kC1 ? battery.Percent != 0 : true;
    battery.Charging = false;
  } else if (s == kHeadsetNotConnected) {
    // Percent is kept, so the last level stays in the record although it no longer counts as
    // known.
    battery.StatusKnown = false;
    battery.Charging = false;
  } else {
    // Only the two plugged-in texts may arrive here, because convertChargingEvent has already
    // turned away the unknown ones. Any further text let through there would be taken as known and
    // not charging.
    battery.StatusKnown = true;
    battery.Charging = s == kPluggedInCharging;
  }
}
// The same of a primary battery (A1, F1): the primary flag changes only when the headset is gone.
void applyCharging(ChargingRules, std::string_view s, PrimaryAndBackupBattery& battery) {
  if (s == kHeadsetNotConnected) {
    // Charging keeps its earlier value here, whereas a single battery has it cleared.
    battery.PrimaryStatusKnown = false;
  } else {
    // DISCHARGING takes this branch as well and clears Charging. A primary that the battery step
    // has just marked unknown at 0 % stays unknown.
    battery.Charging = s == kPluggedInCharging;
  }
}

}  // namespace

template <class N>
base::JsonFields transmitterDeviceEvent<N>::JsonDecl() {
  using T = transmitterDeviceEvent;
  // This branch also lists the Bluetooth key without asking N::kHasBluetooth, so a family with a
  // charger battery is expected to have Bluetooth too, as A1 and F1 do.
  if constexpr (N::kHasChargerBattery) {
    return {N::kEvent,
            {base::JsonField<&T::BatteryEvent>("batteryEvent"), base::JsonField<&T::ChargerBatteryEvent>("chargerBatteryEvent"),
             base::JsonField<&T::ChargingEvent>("chargingEvent"), base::JsonField<&T::ConnectionEvent>("connectionEvent"),
             base::JsonField<&T::BTConnectionEvent>("btConnectionEvent")}};
  } else if constexpr (N::kHasBluetooth) {
    return {N::kEvent,
            {base::JsonField<&T::BatteryEvent>("batteryEvent"), base::JsonField<&T::ChargingEvent>("chargingEvent"),
             base::JsonField<&T::ConnectionEvent>("connectionEvent"),
             base::JsonField<&T::BTConnectionEvent>("btConnectionEvent")}};
  } else {
    return {N::kEvent,
            {base::JsonField<&T::BatteryEvent>("batteryEvent"), base::JsonField<&T::ChargingEvent>("chargingEvent"),
             base::JsonField<&T::ConnectionEvent>("connectionEvent")}};
  }
}

template <class N>
auto transmitterDeviceEventConverter<N>::ConvertDeviceEventToStatusGenericDeviceProperties(
    const JSONMap& event, Battery battery, TwoFourBTWired connection) const -> base::Result<Status> {
  // The whole event is decoded before a step runs, so one part of the wrong type fails the
  // conversion even when the other parts are readable.
  auto decoded = DecodeEventRecord<transmitterDeviceEvent<N>>(event);
  if (!decoded) return base::Fail(base::Errorf("Error decoding device event data: %w", decoded.error()));
  // The records came by value and are moved in, so the steps work on this call's own copies. An
  // event without a usable part returns them unchanged with both flags false.
  Status status{std::move(battery), false, std::move(connection), false};
  if (decoded->BatteryEvent) convertBatteryEvent(decoded->BatteryEvent->BatteryPercent, status);
  if constexpr (N::kHasChargerBattery) {
    // The range is tested here because the helper does not test it: 101 changes neither the backup
    // level nor its charging state nor the flag.
    if (decoded->ChargerBatteryEvent && inPercentRange(decoded->ChargerBatteryEvent->BatteryPercent, 0)) {
      convertChargerBatteryEvent(decoded->ChargerBatteryEvent->BatteryPercent, status.Battery);
      status.BatteryChanged = true;
    }
  }
  // This has to follow the battery step, whose percentage the C1 rule reads, and precede the link
  // step, so that a lost link has the last word: PLUGGED_IN_CHARGING marks a single battery known,
  // and NOT_PAIRED_SEARCHING in the same event clears that again.
  if (decoded->ChargingEvent) convertChargingEvent(*decoded->ChargingEvent, status);
  if (decoded->ConnectionEvent) {
    const std::string& s = decoded->ConnectionEvent->ConnectionStatus;
    if (s == kPairedConnected) {
      // A restored link does not mark the battery known; that waits for a battery or charging
      // part.
      status.Connection.Status24G = gds::ConnectionStatusConnected;
      status.ConnectionChanged = true;
    } else if (linkNotConnected(s)) {
      status.Connection.Status24G = gds::ConnectionStatusNotConnected;
      // This is set before the Bluetooth step, so a btConnectionEvent in the same event can still
      // replace the unknown with a definite status. The other families keep the Bluetooth status
      // they had.
      if constexpr (N::kLostLinkBluetoothUnknown) status.Connection.StatusBluetooth = gds::ConnectionStatusUnknown;
      // Only the known flag goes. A level of 50 read from this same event stays in the record as
      // an unknown 50.
      clearStatusKnown(status.Battery);
      status.ConnectionChanged = true;
      status.BatteryChanged = true;
    }
  }
  if constexpr (N::kHasBluetooth) {
    if (decoded->BTConnectionEvent) convertBluetoothConnectionStatusEvent(*decoded->BTConnectionEvent, status);
  }
  return status;
}

template <class N>
void transmitterDeviceEventConverter<N>::convertChargingEvent(const transmitterChargingEvent<N>& event, Status& status) {
  const std::string& s = event.ChargingStatus;
  // A chargingEvent without its text arrives as an empty string and is dropped without a log line.
  if (s.empty()) return;
  // The filter comes before applyCharging, which has no branch for unknown texts and would treat
  // one as a plugged-in state.
  if (s != kDischarging && s != kHeadsetNotConnected && s != kPluggedInNotCharging && s != kPluggedInCharging) {
    base::LogDebug(N::kChargingMessage, s);
    return;
  }
  applyCharging(N::kChargingRules, s, status.Battery);
  const bool plugged = s == kPluggedInNotCharging || s == kPluggedInCharging;
  // The wired link is derived from the charger: either plugged-in text means connected, charging
  // or not. DISCHARGING and a headset that is gone both mean not connected.
  status.Connection.StatusWired = plugged ? gds::ConnectionStatusConnected : gds::ConnectionStatusNotConnected;
  status.BatteryChanged = true;
  status.ConnectionChanged = true;
}

template <class N>
void transmitterDeviceEventConverter<N>::convertBluetoothConnectionStatusEvent(
    const transmitterBTConnectionStatusEvent<N>& event, Status& status) {
  const std::string& s = event.BTConnectionStatus;
  if (s.empty()) return;
  if (s == "BLUETOOTH_LINK_READY") {
    status.Connection.StatusBluetooth = gds::ConnectionStatusConnected;
  } else if (bluetoothNotConnected(s)) {
    status.Connection.StatusBluetooth = gds::ConnectionStatusNotConnected;
  } else {
    base::LogDebug(N::kBluetoothMessage, s);
    // Returning here keeps an unknown text from setting ConnectionChanged, and the earlier
    // Bluetooth status stands.
    return;
  }
  status.ConnectionChanged = true;
}

// The member bodies are defined only in this source file, so a new family needs its own line in
// both lists below, or its users will not link.
template struct transmitterDeviceEvent<halvernC1TxEvents>;
template struct transmitterDeviceEvent<halvernD1TxEvents>;
template struct transmitterDeviceEvent<halvernB1TxEvents>;
template struct transmitterDeviceEvent<halvernA1TxEvents>;
template struct transmitterDeviceEvent<halvernF1TxEvents>;
template class transmitterDeviceEventConverter<halvernC1TxEvents>;
template class transmitterDeviceEventConverter<halvernD1TxEvents>;
template class transmitterDeviceEventConverter<halvernB1TxEvents>;
template class transmitterDeviceEventConverter<halvernA1TxEvents>;
template class transmitterDeviceEventConverter<halvernF1TxEvents>;

// ---- The earbuds ----

base::JsonFields pipwickDongleBatteryEvent::JsonDecl() {
  using T = pipwickDongleBatteryEvent;
  return {"pipwickDongleBatteryEvent",
          {base::JsonField<&T::LeftBatteryPercent>("leftBatteryPercent"),
           base::JsonField<&T::RightBatteryPercent>("rightBatteryPercent")}};
}

base::JsonFields pipwickCaseBatteryEvent::JsonDecl() {
  using T = pipwickCaseBatteryEvent;
  return {"pipwickCaseBatteryEvent",
          {base::JsonField<&T::LeftBatteryPercent>("leftBatteryPercent"),
           base::JsonField<&T::RightBatteryPercent>("rightBatteryPercent"),
           base::JsonField<&T::CaseBatteryPercent>("caseBatteryPercent"),
           base::JsonField<&T::LeftChargingStatus>("leftChargingStatus"),
           base::JsonField<&T::RightChargingStatus>("rightChargingStatus"),
           base::JsonField<&T::CaseChargingStatus>("caseChargingStatus")}};
}

base::JsonFields pipwickDongleConnectionStatusEvent::JsonDecl() {
  using T = pipwickDongleConnectionStatusEvent;
  return {"pipwickDongleConnectionStatusEvent",
          {base::JsonField<&T::LeftConnectionStatus>("leftConnectionStatus"),
           base::JsonField<&T::RightConnectionStatus>("rightConnectionStatus")}};
}

base::JsonFields PipwickDeviceEvent::JsonDecl() {
  using T = PipwickDeviceEvent;
  // The key batteryEvent fills DongleBatteryEvent; the field's name differs from the key, so
  // renaming one does not rename the other.
  return {"PipwickDeviceEvent",
          {base::JsonField<&T::DongleBatteryEvent>("batteryEvent"), base::JsonField<&T::CaseBatteryEvent>("caseBatteryEvent"),
           base::JsonField<&T::ConnectionEvent>("connectionEvent")}};
}

namespace {

// One earbud's percentage: 1 to 100 count, 0 (an earbud out of reach) does not.
bool setEarbudPercent(std::int64_t p, bool& known, std::int64_t& percent) {
  // A refused value leaves the earlier level and its flag alone: a known 20 % stays known when 0
  // arrives. Losing the link is what clears the flag.
  if (!inPercentRange(p, 1)) return false;
  known = true;
  percent = p;
  return true;
}

// One earbud's charging status; false (and a debug line) for any other text.
bool setEarbudCharging(const std::string& s, bool& known, bool& charging, const char* side) {
  if (s == kDischarging || s == kPluggedInNotCharging || s == kPluggedInCharging) {
    // A charging text alone makes the earbud known, whatever level the record holds, even an
    // earlier 0.
    known = true;
    charging = s == kPluggedInCharging;
    return true;
  }
  base::LogDebug("Unknown charging status %s for %s earbud", s, side);
  return false;
}

// One earbud's link; false (and no change) for any other text.
bool setEarbudLink(const std::string& s, std::string& link, bool& known, bool& batteryChanged) {
  if (s == kPairedConnected) {
    link = gds::ConnectionStatusConnected;
    return true;
  }
  if (linkNotConnected(s)) {
    link = gds::ConnectionStatusNotConnected;
    known = false;
    // The return value speaks for the link only, so the battery change goes out through this
    // reference. It is only ever set to true, which preserves what earlier steps reported.
    batteryChanged = true;
    return true;
  }
  return false;
}

}  // namespace

auto PipwickDeviceEventConverter::ConvertDeviceEventToStatusGenericDeviceProperties(
    const JSONMap& event, LeftRightCaseBattery battery, LeftRightCaseConnection connection) const -> base::Result<Status> {
  auto decoded = DecodeEventRecord<PipwickDeviceEvent>(event);
  if (!decoded) return base::Fail(base::Errorf("Error decoding device event data: %w", decoded.error()));
  Status status{std::move(battery), false, std::move(connection), false};
  if (decoded->DongleBatteryEvent) {
    LeftRightCaseBattery& b = status.Battery;
    // Each side is judged separately, so a refused left value does not hold back the right: 0 and
    // 55 record just the right earbud.
    if (setEarbudPercent(decoded->DongleBatteryEvent->LeftBatteryPercent, b.LeftStatusKnown, b.LeftPercent)) {
      status.BatteryChanged = true;
    }
    if (setEarbudPercent(decoded->DongleBatteryEvent->RightBatteryPercent, b.RightStatusKnown, b.RightPercent)) {
      status.BatteryChanged = true;
    }
  }
  // An in-range earbud percentage here replaces the one that batteryEvent has just stored.
  if (decoded->CaseBatteryEvent) convertCaseBatteryEvent(*decoded->CaseBatteryEvent, status);
  // The links come last, so an earbud reported lost ends unknown even if this event also gave its
  // level or charging state.
  if (decoded->ConnectionEvent) convertConnectionEvent(*decoded->ConnectionEvent, status);
  return status;
}

void PipwickDeviceEventConverter::convertCaseBatteryEvent(const pipwickCaseBatteryEvent& event, Status& status) {
  LeftRightCaseBattery& b = status.Battery;
  if (setEarbudPercent(event.LeftBatteryPercent, b.LeftStatusKnown, b.LeftPercent)) status.BatteryChanged = true;
  if (setEarbudPercent(event.RightBatteryPercent, b.RightStatusKnown, b.RightPercent)) status.BatteryChanged = true;
  // The case reports 0 % when empty: a known level, unlike an earbud's.
  if (inPercentRange(event.CaseBatteryPercent, 0)) {
    b.CaseStatusKnown = true;
    b.CasePercent = event.CaseBatteryPercent;
    status.BatteryChanged = true;
  }
  // An absent text is empty and is logged as unknown, unlike in the transmitters' charging step,
  // so a case event with percentages only writes three debug lines.
  if (setEarbudCharging(event.LeftChargingStatus, b.LeftStatusKnown, b.LeftCharging, "left")) status.BatteryChanged = true;
  if (setEarbudCharging(event.RightChargingStatus, b.RightStatusKnown, b.RightCharging, "right")) {
    status.BatteryChanged = true;
  }
  const std::string& s = event.CaseChargingStatus;
  if (s == kDischarging || s == kPluggedInNotCharging || s == kPluggedInCharging) {
    // The charging text marks the case known even if its percentage was refused: 101 with
    // DISCHARGING keeps a stored 50 and makes it known.
    b.CaseStatusKnown = true;
    b.CaseCharging = s == kPluggedInCharging;
    // The case link follows the case's charger.
    status.Connection.CaseStatus = s == kDischarging ? gds::ConnectionStatusNotConnected : gds::ConnectionStatusConnected;
    status.BatteryChanged = true;
    status.ConnectionChanged = true;
  } else {
    base::LogDebug("Unknown charging status %s for case", s);
  }
}

void PipwickDeviceEventConverter::convertConnectionEvent(const pipwickDongleConnectionStatusEvent& event, Status& status) {
  LeftRightCaseBattery& b = status.Battery;
  LeftRightCaseConnection& c = status.Connection;
  // A side missing from the event arrives as an empty text, so it changes nothing but does write
  // the debug line below.
  if (setEarbudLink(event.LeftConnectionStatus, c.LeftStatus, b.LeftStatusKnown, status.BatteryChanged)) {
    status.ConnectionChanged = true;
  } else {
    base::LogDebug("Unknown connection status %s for left earbud", event.LeftConnectionStatus);
  }
  if (setEarbudLink(event.RightConnectionStatus, c.RightStatus, b.RightStatusKnown, status.BatteryChanged)) {
    status.ConnectionChanged = true;
  } else {
    base::LogDebug("Unknown connection status %s for right earbud", event.RightConnectionStatus);
  }
}

}  // namespace core::generic_device_settings::devices::headsets::device_events
