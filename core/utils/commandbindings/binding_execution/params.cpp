#include "core/utils/commandbindings/binding_execution/params.h"

#include "lib/base/format.h"

namespace core::utils::commandbindings::binding_execution {

namespace {
constexpr const char* kPackage = "binding_execution.";
std::string TypeName(const char* name) { return std::string(kPackage) + name; }
}  // namespace

base::JsonFields gameEventParams::JsonDecl() {
  return {"gameEventParams",
          {base::JsonField<&gameEventParams::Game>("game"), base::JsonField<&gameEventParams::Event>("event"),
           base::JsonField<&gameEventParams::Value>("value")}};
}
base::JsonFields prePostKeycodes::JsonDecl() {
  return {"prePostKeycodes",
          {base::JsonField<&prePostKeycodes::Type>("type"), base::JsonField<&prePostKeycodes::Code>("code")}};
}
base::JsonFields textMacroParams::JsonDecl() {
  return {"textMacroParams",
          {base::JsonField<&textMacroParams::Text>("text"), base::JsonField<&textMacroParams::Delay>("delay"),
           base::JsonField<&textMacroParams::PreTextEvents>("preTextEvents"),
           base::JsonField<&textMacroParams::PostTextEvents>("postTextEvents")}};
}
base::JsonFields drevonAppToggleItem::JsonDecl() {
  return {"drevonAppToggleItem",
          {base::JsonField<&drevonAppToggleItem::LaunchableAppId>("launchable_app_id"),
           base::JsonField<&drevonAppToggleItem::VyrelGameName>("vyrel_game_name"),
           base::JsonField<&drevonAppToggleItem::IsGlimSync>("is_glim_sync"),
           base::JsonField<&drevonAppToggleItem::IsImageSync>("is_image_sync")}};
}
base::JsonFields toggleDrevonAppsParams::JsonDecl() {
  return {"toggleDrevonAppsParams",
          {base::JsonField<&toggleDrevonAppsParams::On>("on"), base::JsonField<&toggleDrevonAppsParams::Off>("off"),
           base::JsonField<&toggleDrevonAppsParams::Toggle>("toggle")}};
}
base::JsonFields Color::JsonDecl() {
  return {"Color", {base::JsonField<&Color::R>("r"), base::JsonField<&Color::G>("g"), base::JsonField<&Color::B>("b")}};
}
base::JsonFields cooldownTimerParams::JsonDecl() {
  return {"cooldownTimerParams",
          {base::JsonField<&cooldownTimerParams::ReadyColor>("readyColor"),
           base::JsonField<&cooldownTimerParams::CooldownColor>("cooldownColor"),
           base::JsonField<&cooldownTimerParams::Ms>("ms"), base::JsonField<&cooldownTimerParams::Codes>("codes")}};
}
base::JsonFields tactileCooldownTimerParams::JsonDecl() {
  return {"tactileCooldownTimerParams",
          {base::JsonField<&tactileCooldownTimerParams::Ms>("ms"),
           base::JsonField<&tactileCooldownTimerParams::PredefinedId>("id"),
           base::JsonField<&tactileCooldownTimerParams::AllowReset>("allow_reset"),
           base::JsonField<&tactileCooldownTimerParams::TargetDeviceId>("target_device_id")}};
}
base::JsonFields recordMacroParams::JsonDecl() {
  return {"recordMacroParams",
          {base::JsonField<&recordMacroParams::DeviceId>("device_id"), base::JsonField<&recordMacroParams::Hid>("hid"),
           base::JsonField<&recordMacroParams::BindKey>("bind_key")}};
}

std::string FormatTypeName(const prePostKeycodes*) { return TypeName("prePostKeycodes"); }
std::string FormatTypeName(const drevonAppToggleItem*) { return TypeName("drevonAppToggleItem"); }

void FormatValue(base::FormatState& st, const gameEventParams& p) {
  base::FormatRecord(st, TypeName("gameEventParams"), "Game", p.Game, "Event", p.Event, "Value", p.Value);
}
void FormatValue(base::FormatState& st, const prePostKeycodes& p) {
  base::FormatRecord(st, TypeName("prePostKeycodes"), "Type", p.Type, "Code", p.Code);
}
void FormatValue(base::FormatState& st, const textMacroParams& p) {
  // The typed text may be a password: only its length is shown, and of the keys around it only
  // how many there are.
  base::FormatRecord(st, TypeName("textMacroParams"), "TextLength", p.Text.size(), "Delay", p.Delay, "PreTextEvents",
                     p.PreTextEvents.size(), "PostTextEvents", p.PostTextEvents.size());
}
void FormatValue(base::FormatState& st, const drevonAppToggleItem& p) {
  base::FormatRecord(st, TypeName("drevonAppToggleItem"), "LaunchableAppId", p.LaunchableAppId, "VyrelGameName",
                     p.VyrelGameName, "IsGlimSync", p.IsGlimSync, "IsImageSync", p.IsImageSync);
}
void FormatValue(base::FormatState& st, const toggleDrevonAppsParams& p) {
  base::FormatRecord(st, TypeName("toggleDrevonAppsParams"), "On", p.On, "Off", p.Off, "Toggle", p.Toggle);
}
void FormatValue(base::FormatState& st, const recordMacroParams& p) {
  base::FormatRecord(st, TypeName("recordMacroParams"), "DeviceId", p.DeviceId, "Hid", p.Hid, "BindKey", p.BindKey);
}

}  // namespace core::utils::commandbindings::binding_execution
