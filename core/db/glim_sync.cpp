// Lighting-sync, image-sync and colour-sequence statements.
#include "core/db/glim_sync.h"

#include <limits>

#include "core/db/db.h"
#include "core/db/devices.h"
#include "lib/base/format.h"
#include "lib/base/json.h"

namespace core::db {

namespace {

std::string_view columnName(GlimSyncEffectColumn column) {
  switch (column) {
    case GlimSyncEffectColumn::kEffect: return "effect";
    case GlimSyncEffectColumn::kTriggeredEffect: return "triggered_effect";
    case GlimSyncEffectColumn::kIdleEffect: return "idle_effect";
  }
  return "effect";
}

base::Result<domains::ColorSequence> transformToColorSequence(SQLite::Statement& row) {
  return domains::ColorSequence{row.getColumn(0).getInt64(), row.getColumn(1).getString(), row.getColumn(2).getString(),
                                row.getColumn(3).getString()};
}

// One flag of a single-row table; `sql` selects it.
base::Result<bool> flagOf(std::string_view sql) {
  int64_t v = 0;
  auto st = QueryRow(sql, {}, {&v});
  if (!st) return base::Fail(st.error());
  return v != 0;
}

}  // namespace

base::Status GetGlimSync(domains::GlimSyncFullInfo& info) {
  info = {};
  int64_t f[12] = {};
  std::string effect, triggered, idleEffect;
  int64_t idleTime = 0;
  auto st = QueryRow(
      "select enabled, headsets_enabled, keyboards_enabled, mice_enabled, monitors_enabled, mousepads_enabled, "
      "motherboards_enabled, speakers_enabled, other_rgb_enabled, mouse_triggers_enabled, keyboard_triggers_enabled, "
      "inactive_mode_enabled, effect, triggered_effect, idle_time_ms, idle_effect from glim_sync limit 1",
      {}, {&f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7], &f[8], &f[9], &f[10], &f[11], &effect, &triggered, &idleTime,
           &idleEffect});
  if (!st) return st;
  // A stored idle time outside 32 bits is not cut to another time.
  if (idleTime < 0 || idleTime > std::numeric_limits<uint32_t>::max()) {
    return base::Fail(base::Sprintf("glim_sync idle_time_ms %d is outside 0 to 4294967295", idleTime));
  }
  info.Enabled = f[0] != 0;
  // Column and record orders differ: each class by its name.
  info.EnabledDevices.Headset = f[1] != 0;
  info.EnabledDevices.Keyboard = f[2] != 0;
  info.EnabledDevices.Mouse = f[3] != 0;
  info.EnabledDevices.Monitor = f[4] != 0;
  info.EnabledDevices.Mousepad = f[5] != 0;
  info.EnabledDevices.Motherboard = f[6] != 0;
  info.EnabledDevices.Speakers = f[7] != 0;
  info.EnabledDevices.OtherRGB = f[8] != 0;
  info.TriggerModes.MouseInput = f[9] != 0;
  info.TriggerModes.KeyboardInput = f[10] != 0;
  info.InactiveMode.Enabled = f[11] != 0;
  info.IdleInfo.Time = static_cast<uint32_t>(idleTime);
  if (auto d = base::JsonUnmarshal(effect, info.BaseEffect); !d) return d;
  if (auto d = base::JsonUnmarshal(triggered, info.TriggeredEffect); !d) return d;
  return base::JsonUnmarshal(idleEffect, info.IdleInfo.Effect);
}

base::Result<domains::GlimSyncEnabledDeviceTypes> GetGlimSyncEnabledDeviceInfo() {
  domains::GlimSyncEnabledDeviceTypes t;
  auto st = QueryRow(
      "select headsets_enabled, keyboards_enabled, monitors_enabled, mice_enabled, mousepads_enabled, motherboards_enabled, "
      "speakers_enabled, other_rgb_enabled from glim_sync limit 1",
      {}, {&t.Headset, &t.Keyboard, &t.Monitor, &t.Mouse, &t.Mousepad, &t.Motherboard, &t.Speakers, &t.OtherRGB});
  if (!st) return base::Fail(st.error());
  return t;
}

base::Status SetGlimSyncEnabled(bool enabled) { return UpdateQuery("update glim_sync set enabled = ?", Params(enabled)); }

base::Status UpdateDevices(const domains::GlimSyncEnabledDeviceTypes& d) {
  return UpdateQuery(
      "update glim_sync set headsets_enabled = ?, keyboards_enabled = ?, mice_enabled = ?, monitors_enabled = ?, "
      "mousepads_enabled = ?, motherboards_enabled = ?, speakers_enabled = ?, other_rgb_enabled = ?",
      Params(d.Headset, d.Keyboard, d.Mouse, d.Monitor, d.Mousepad, d.Motherboard, d.Speakers, d.OtherRGB));
}

base::Status UpdateTriggerModes(const domains::GlimSyncTriggerModes& modes) {
  return UpdateQuery("update glim_sync set mouse_triggers_enabled = ?, keyboard_triggers_enabled = ?",
                     Params(modes.MouseInput, modes.KeyboardInput));
}

base::Status UpdateInactiveMode(const domains::GlimSyncInactiveMode& mode) {
  return UpdateQuery("update glim_sync set inactive_mode_enabled = ?", Params(mode.Enabled));
}

base::Status UpdateIdleTimeAndEffect(const domains::GlimSyncIdleInfo& idle) {
  if (auto st = UpdateQuery("update glim_sync set idle_time_ms = ?", Params(idle.Time)); !st) return st;
  return updateEffectField(idle.Effect, GlimSyncEffectColumn::kIdleEffect);
}

base::Status updateEffectField(const domains::GlimSyncEffect& effect, GlimSyncEffectColumn column) {
  auto text = base::JsonMarshal(effect);
  if (!text) return base::Fail(text.error());
  return UpdateQuery("update glim_sync set " + std::string(columnName(column)) + " = ?", Params(*text));
}

base::Result<bool> IsGlimSyncEnabled() { return flagOf("select enabled from glim_sync limit 1"); }
base::Result<bool> IsGlimSyncLeftHanded() { return flagOf("select left_handed from glim_sync limit 1"); }
base::Status UpdateLeftHanded(bool leftHanded) { return UpdateQuery("update glim_sync set left_handed = ?", Params(leftHanded)); }

base::Result<std::vector<domains::LightingTemplate>> GetGlimSyncLightingTemplates() {
  return QueryRows<domains::LightingTemplate>(
      "select id, englishLabel, localeSubkey, settings from lighting_templates where for_glim_sync = 1", {},
      transformToLightingTemplate);
}

base::Result<domains::ImageSync> GetImageSync() {
  int64_t enabled = 0;
  std::string gif;
  if (auto st = QueryRow("select enabled, gif_data from image_sync limit 1", {}, {&enabled, &gif}); !st) {
    return base::Fail(st.error());
  }
  domains::ImageSync out;
  if (auto d = base::JsonUnmarshal(gif, out.Gif); !d) return base::Fail(d.error());
  out.Enabled = enabled != 0;
  return out;
}

base::Status UpdateGif(const std::vector<domains::ImageSyncFrame>& frames) {
  auto text = base::JsonMarshal(domains::ImageSyncGif{frames});
  if (!text) return base::Fail(text.error());
  return UpdateQuery("update image_sync set gif_data = ?", Params(*text));
}

base::Status EnableImageSync() { return UpdateQuery("update image_sync set enabled = 1", {}); }
base::Status DisableImageSync() { return UpdateQuery("update image_sync set enabled = 0", {}); }
base::Result<bool> IsImageSyncEnabled() { return flagOf("select enabled from image_sync limit 1"); }

base::Result<std::vector<domains::ColorSequence>> GetColorSequencesOfType(std::string_view type) {
  return QueryRows<domains::ColorSequence>(
      "select sequence_id, background_image, data, custom_gradient_data from color_sequences where type = ? order by "
      "sequence_id",
      Params(type), transformToColorSequence);
}

}  // namespace core::db
