// The parameters of each command type, decoded from a stored command's `Params` JSON object:
// members not present keep their zero values, members not listed are ignored. Each record prints
// with %v, %+v and %#v for the executor's log lines; a text macro's typed text prints as its
// length only (it may be a password).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/base/json.h"

namespace base {
class FormatState;
}

namespace core::utils::commandbindings::binding_execution {

struct gameEventParams {
  std::string Game;
  std::string Event;
  std::int64_t Value = 0;
  static base::JsonFields JsonDecl();
};

struct prePostKeycodes {
  std::string Type;  // "key" for a keyboard key, anything else a mouse button
  std::uint16_t Code = 0;
  static base::JsonFields JsonDecl();
};

struct textMacroParams {
  std::string Text;
  std::uint32_t Delay = 0;  // milliseconds before and after the paste
  std::vector<prePostKeycodes> PreTextEvents;
  std::vector<prePostKeycodes> PostTextEvents;
  static base::JsonFields JsonDecl();
};

struct drevonAppToggleItem {
  std::string LaunchableAppId;
  std::string VyrelGameName;
  bool IsGlimSync = false;
  bool IsImageSync = false;
  static base::JsonFields JsonDecl();
};

struct toggleDrevonAppsParams {
  std::vector<drevonAppToggleItem> On;
  std::vector<drevonAppToggleItem> Off;
  std::vector<drevonAppToggleItem> Toggle;
  static base::JsonFields JsonDecl();
};

struct Color {
  std::uint8_t R = 0, G = 0, B = 0;
  static base::JsonFields JsonDecl();
};

struct cooldownTimerParams {
  Color ReadyColor;
  Color CooldownColor;
  std::int64_t Ms = 0;
  std::vector<std::uint8_t> Codes;  // an array of numbers or base64 text
  static base::JsonFields JsonDecl();
};

struct tactileCooldownTimerParams {
  std::int64_t Ms = 0;
  std::uint8_t PredefinedId = 0;  // "id": the predefined vibration
  bool AllowReset = false;
  std::int64_t TargetDeviceId = 0;
  static base::JsonFields JsonDecl();
};

struct recordMacroParams {
  std::int64_t DeviceId = 0;
  std::int64_t Hid = 0;  // the key to blink; 0: the whole device blinks
  bool BindKey = false;  // record a trigger key after stopping
  static base::JsonFields JsonDecl();
};

void FormatValue(base::FormatState& st, const gameEventParams& p);
void FormatValue(base::FormatState& st, const prePostKeycodes& p);
void FormatValue(base::FormatState& st, const textMacroParams& p);
void FormatValue(base::FormatState& st, const drevonAppToggleItem& p);
void FormatValue(base::FormatState& st, const toggleDrevonAppsParams& p);
void FormatValue(base::FormatState& st, const recordMacroParams& p);
std::string FormatTypeName(const prePostKeycodes*);
std::string FormatTypeName(const drevonAppToggleItem*);

}  // namespace core::utils::commandbindings::binding_execution
