/*
 * Builds the refusal error once, on the first call, and hands every caller a reference to that
 * same object.
 */
#include "core/generic_device_settings/devices/audio_devices_shared/parametric_eq_headset.h"

namespace core::generic_device_settings::devices::audio_devices_shared {

const base::Error& ErrEqIsNotAPreset() {
  static const base::Error err = base::Error::New("eq is not a preset");
  return err;
}

}  // namespace core::generic_device_settings::devices::audio_devices_shared
