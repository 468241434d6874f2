// The lighting-feature stores of the core database: the single rows of `glim_sync` (lighting
// sync) and `image_sync`, and the `color_sequences` table.
//
// The single-row tables hold their row from installation on; nothing here inserts or deletes
// rows, reads take the first row and updates change every row. Flag columns are written 1 or 0
// and read true when not 0. Every function may be called from any task; each statement holds
// the database's connection for its own run only, so UpdateIdleTimeAndEffect's two statements
// can be seen half done.
#pragma once

#include <string_view>
#include <vector>

#include "core/domains/device.h"
#include "core/domains/glim_sync.h"
#include "lib/base/error.h"

namespace core::db {

// Fills `info` from the lighting-sync row: the flags, then the base, triggered and idle effects
// decoded in that order. The first effect that does not decode ends the read: `info` keeps what
// was filled before it and the decoding error is returned. A failed read leaves `info` empty.
// LeftHandled is not read and stays false; IsGlimSyncLeftHanded answers it.
base::Status GetGlimSync(domains::GlimSyncFullInfo& info);
base::Result<domains::GlimSyncEnabledDeviceTypes> GetGlimSyncEnabledDeviceInfo();
base::Status SetGlimSyncEnabled(bool enabled);
base::Status UpdateDevices(const domains::GlimSyncEnabledDeviceTypes& devices);
base::Status UpdateTriggerModes(const domains::GlimSyncTriggerModes& modes);
base::Status UpdateInactiveMode(const domains::GlimSyncInactiveMode& mode);
// The idle time, then the idle effect; a failure of the first leaves the effect unwritten.
base::Status UpdateIdleTimeAndEffect(const domains::GlimSyncIdleInfo& idle);

// The three effect columns.
enum class GlimSyncEffectColumn { kEffect, kTriggeredEffect, kIdleEffect };
// Stores the effect's JSON in the column; an effect that does not encode writes nothing.
base::Status updateEffectField(const domains::GlimSyncEffect& effect, GlimSyncEffectColumn column);

base::Result<bool> IsGlimSyncEnabled();
base::Result<bool> IsGlimSyncLeftHanded();
base::Status UpdateLeftHanded(bool leftHanded);
// The lighting templates offered for lighting sync.
base::Result<std::vector<domains::LightingTemplate>> GetGlimSyncLightingTemplates();

// The image-sync row: its frames and whether it is on. A `gif_data` that does not decode (the
// empty text included) is an error.
base::Result<domains::ImageSync> GetImageSync();
base::Status UpdateGif(const std::vector<domains::ImageSyncFrame>& frames);
base::Status EnableImageSync();
base::Status DisableImageSync();
base::Result<bool> IsImageSyncEnabled();

// The sequences of one type ("color_sequence", "breathe_sequence"), by ascending sequence_id.
base::Result<std::vector<domains::ColorSequence>> GetColorSequencesOfType(std::string_view type);

}  // namespace core::db
